#pragma once
// What the Wayland take tests read back after a take: the take log's last
// line, how often a text stands in the log, and the field's words and the
// clipboard as the person would find them.

#include <cstddef>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Children.h"
#include "tests/support/WaylandSession.h"

namespace lumra::testing {

inline std::string lastTakeLine(const std::string& log) {
    const auto at = log.rfind("dictation: take #");
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
}

inline std::size_t count(const std::string& all, const std::string& text) {
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

// The clipboard holds what it held before the first take.
inline void expectClipboardBack(WaylandSession& desk) {
    std::string clip;
    EXPECT_TRUE(eventually(
        [&] {
            clip.clear();
            desk.run({"wl-paste", "--no-newline"}, 10, &clip);
            return clip == "held before";
        },
        20))
        << "clipboard: " << clip;
}

// After `takes` takes of the recorded speech: the field holds its words that
// many times, and the clipboard holds what it held before the first.
inline void expectWordsInFieldAndClipboardBack(WaylandSession& desk, pid_t field, std::size_t takes,
                                               const std::filesystem::path& log) {
    std::string text;
    EXPECT_TRUE(eventually(
        [&] {
            text.clear();
            desk.run({desk.fieldTextTool().string(), std::to_string(field)}, 10, &text);
            return count(lower(text), "forward") == takes;
        },
        20))
        << "field: " << text << "\n" << slurp(log);
    expectClipboardBack(desk);
}

}  // namespace lumra::testing
