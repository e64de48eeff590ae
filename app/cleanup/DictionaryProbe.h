#pragma once
// Keeps the spelling rules of every dictionary word up to date in the
// background: hears new or changed words one at a time and drops the rules of
// words no longer in the list. It keeps out of a capture's way: before each
// step of a hearing it waits, in 2 s steps, while the app is busy, the
// transcription queue works, or the newest capture still waits for its
// transcript.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cleanup/WordHearing.h"
#include "app/cleanup/WordList.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace lumra {

class Transcriber;

class DictionaryProbe {
public:
    using Hear = std::function<void(const std::string& word, std::shared_ptr<Transcriber> engine,
                                    const std::string& locale, WordHearing::Gate proceed, WordHearing::Done done)>;

    // What the probe uses of the rest of the app. shared() wires the app's own;
    // an empty lexicon or hear takes the default (a new lexicon, WordHearing::hear).
    struct Environment {
        std::function<std::shared_ptr<Transcriber>()> engine;  // the engine in use, or null
        // The transcription locale from the setting and the engine's locales.
        std::function<std::string(const std::vector<std::string>& supported)> resolveLocale;
        std::function<std::filesystem::path()> library;  // the capture library folder
        std::function<std::shared_ptr<const WordHearing::Lexicon>()> lexicon;
        Hear hear;
    };

    static DictionaryProbe& shared();
    explicit DictionaryProbe(Environment environment);
    ~DictionaryProbe();
    DictionaryProbe(const DictionaryProbe&) = delete;
    DictionaryProbe& operator=(const DictionaryProbe&) = delete;

    // Main thread, once: keeps the busy test, observes the word list and the
    // transcription queue, and sweeps 20 s later.
    void start(std::function<bool()> busy);
    // Asks for a sweep (one more when one is under way).
    void kick();

    // The notification of the transcription queue's activity (payload: bool busy).
    static constexpr const char* transcriptionActivity = "app.lumra.Lumra.transcription";

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumra
