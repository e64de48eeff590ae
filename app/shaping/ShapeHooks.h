#pragma once
// What shaping needs of its neighbours: the dictionary words, the text
// cleanup, the spoken take-back cues, the app of a process or its focused
// page, and how the stop ends a sentence. Each has a working default; the app
// and tests may replace them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shaping/AppTarget.h"

namespace lumra {

struct ShapeHooks {
    // The spelling of every dictionary word, in stored order (empty when unreadable).
    std::function<std::vector<std::string>()> dictionary;
    // The cleaned text of Cleanup (fillers, spelling rules, take-backs) for a locale.
    std::function<std::string(const std::string& text, const std::optional<std::string>& locale)> clean;
    // The cleanup rules' spoken take-back cues, each a list of lower-case words.
    std::function<std::vector<std::vector<std::string>>()> takeBackCues;
    // The running app with this process id.
    std::function<std::optional<AppTarget>(int pid)> appForPid;
    // The focused element's app in that process, with the page's web host.
    std::function<std::optional<AppTarget>(int pid)> focusedIn;
    // The take's words so far as the stop would write them were it pressed
    // now: an open last sentence gets the mark the stop would end it with.
    // Empty by default: live shaping then waits for sentences the recognizer ended.
    std::function<std::string(const std::string& text)> endedAtStop;

    // One line of the app log ("shape: …").
    std::function<void(const std::string& line)> log;

    static ShapeHooks& shared();
    // Writes through the log hook.
    static void write(const std::string& line);
    // Restores every default.
    static void reset();
};

}  // namespace lumra
