#pragma once
// Hearing a dictionary word: speak it in four carrier sentences with four
// voices, transcribe the 16 clips, and read what stood where the word was
// spoken. The reading half (keys, slot alignment, variants, the entry) is
// pure; the hearing half runs on the caller's queue, asks an asynchronous
// gate before each step, and never runs on the main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cleanup/Lexicon.h"
#include "app/cleanup/WordRules.h"
#include "platform/dispatch/Queue.h"

namespace lumra::WordHearing {

// One clip to render.
struct Clip {
    std::string carrier;
    std::string voice;
    std::optional<int> rate;
    // The carrier with every "X" replaced by the word.
    std::string text(std::string_view word) const;
    bool operator==(const Clip&) const = default;
};

inline constexpr int clipCount = 16;

const std::vector<std::string>& carriers();
const std::vector<std::string>& voices();
const std::vector<std::optional<int>>& rates();
// Carrier-major: clip n says carrier n / 4 in voice n % 4.
std::vector<Clip> clips();

// ---- reading what was heard ----
std::string key(std::string_view text);
std::string surface(std::string_view text);
// The transcript's words that took the place of the carrier's "X".
std::string variant(std::string_view transcript, std::string_view carrier);
struct Trimmed {
    std::string key;
    std::string surface;
    bool operator==(const Trimmed&) const = default;
};
Trimmed trimmed(std::string_view heard, std::string_view spelling);
struct Summary {
    int right = 0;
    std::vector<WordRules::Variant> variants;
};
Summary summarise(std::string_view spelling, const std::vector<std::string>& heard, const Lexicon& lexicon);
WordRules::Entry entry(const std::string& spelling, const std::vector<std::string>& heard, const std::string& engine,
                       const std::string& locale, const Lexicon& lexicon, std::chrono::system_clock::time_point at);

// Whether the newest capture folder of the library still waits for its transcript.
bool takeInFlight(const std::filesystem::path& library, std::chrono::system_clock::time_point now);

// ---- hearing ----
// Asked before each batch and each transcription; answers through the callback.
using Gate = std::function<void(std::function<void(bool)> answer)>;
// nullopt: the gate said stop; otherwise one heard string per clip rendered and transcribed.
using Done = std::function<void(std::optional<std::vector<std::string>> heard)>;
// Transcribes one clip: the transcript's whole text, or nullopt when it failed.
using Transcribe = std::function<std::optional<std::string>(const std::filesystem::path& clip, const std::string& locale)>;
// Renders one clip's sentence into a file; true when the file was written.
using Render = std::function<bool(const Clip& clip, const std::string& sentence, const std::filesystem::path& out)>;

struct Options {
    Render render;             // empty: the speech synthesizer
    double timeout = 10;       // per render
    std::filesystem::path temporaryRoot;  // empty: Paths::privateTemp()
};

// Hears the word on `queue`; `done` is called on that queue exactly once.
// The clip folder is private (made exclusively, 0700) and removed on every return.
void hear(const std::string& word, Transcribe transcribe, const std::string& locale, Gate proceed, Done done,
          Queue queue, Options options = {});

}  // namespace lumra::WordHearing
