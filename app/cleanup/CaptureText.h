#pragma once
// What the app made of a capture's words, kept in the capture folder:
// delivered.json (the cleaned text with its edit trail) and shape.json (the
// shaping attempt), and the lenient reader of transcript.json.
//
// Writers replace the file atomically and report a failure as false with a
// reason; readers never fail (a missing or bad file gives nothing).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cleanup/Cleanup.h"

namespace lumra::Cleanup {

inline constexpr const char* deliveredFile = "delivered.json";
inline constexpr const char* shapeFile = "shape.json";
inline constexpr const char* olderShapeFile = "concise.json";

// One heard segment of transcript.json.
struct Segment {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const Segment&) const = default;
};

struct Heard {
    std::string text;
    std::vector<Segment> segments;
    std::optional<std::string> locale;
};

bool writeDelivered(const std::string& text, const std::filesystem::path& folder,
                    const std::optional<std::string>& locale, const std::optional<std::vector<Edit>>& edits,
                    bool cleanup, std::chrono::system_clock::time_point at = std::chrono::system_clock::now(),
                    std::string* why = nullptr);

bool writeShape(const std::optional<std::string>& text, const std::optional<std::string>& model, int64_t ms,
                bool accepted, const std::optional<std::string>& reason, const std::filesystem::path& folder,
                std::string* why = nullptr);

// delivered.json's "text" exactly as stored.
std::optional<std::string> readDelivered(const std::filesystem::path& folder);
// For a note the raw transcript; else delivered.json; else the transcript cleaned now.
std::string deliveredText(const std::filesystem::path& folder);
// The accepted shaped text (shape.json, or concise.json when there is no shape.json).
std::optional<std::string> shapedText(const std::filesystem::path& folder);
// The shaped text when there is one, else the delivered text.
std::string pastedText(const std::filesystem::path& folder);
// pastedText of a folder whose meta.json the caller has read and found a
// dictation (not a note), without reading meta.json again.
std::string dictationPastedText(const std::filesystem::path& folder);

// transcript.json read leniently.
std::optional<Heard> heard(const std::filesystem::path& folder);
// meta.json says "kind": "peer_note".
bool isNote(const std::filesystem::path& folder);

}  // namespace lumra::Cleanup
