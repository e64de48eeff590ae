#pragma once
// Timed rows: the delivered words put back on the clock of the heard
// segments, by a word-by-word alignment of the two texts.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cleanup/CaptureText.h"

namespace lumra::Cleanup {

struct Row {
    double start = 0;  // seconds from the start of the capture
    double end = 0;
    std::string text;
    bool operator==(const Row&) const = default;
};

// The rows of a capture folder; empty when it has no usable words.
std::vector<Row> rows(const std::filesystem::path& folder);
std::vector<Row> rows(const std::vector<Segment>& segments, const std::optional<std::string>& delivered,
                      const std::optional<std::string>& locale);
// Joins a row's words: a trailing ",", ";" or ":" becomes "." and the first letter is capitalised.
std::string mendRow(const std::vector<std::string>& words);

}  // namespace lumra::Cleanup
