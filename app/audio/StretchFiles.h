#pragma once
// The files of a paused take's stretches and the plan for them at finishing.
// A take paused and resumed is recorded in stretches: stretch n lies in
// "audio-<n>.m4a" (n from 1); an unreadable one is set aside as
// "audio-<n>-unfinished.m4a" (then "-unfinished-2" … "-99"); the joined file
// is written as "audio-joined.m4a" first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct StretchFiles {
    enum class Action { none, join, tidy };
    struct Plan {
        Action action = Action::none;
        std::vector<std::string> stretches;  // stretch file names, by stretch number
        bool operator==(const Plan&) const = default;
    };

    static constexpr const char* joiningName = "audio-joined.m4a";
    static constexpr int asideLimit = 99;

    static std::string stretchName(int n);  // "audio-3.m4a"
    // "audio-<n>-unfinished.m4a" for i ≤ 1, "audio-<n>-unfinished-<i>.m4a" after.
    static std::string unfinishedName(int n, int i = 1);
    // n for "audio-<digits>.m4a" (leading zeros allowed), 1 ≤ n ≤ 1e9; else none.
    static std::optional<int> stretchNumber(std::string_view name);
    // none without stretch files; tidy when `audio` is among the files; else join.
    // Stable, so two spellings of one number (audio-1, audio-01) keep the listing's order.
    static Plan plan(const std::vector<std::string>& files, std::string_view audio);
    // Where each stretch starts in the joined audio: 0, then running sums (a
    // negative or non-finite duration counts as 0).
    static std::vector<double> starts(const std::vector<double>& durations);

    // Moves stretch file `file` (number n) aside to the first free unfinished
    // name, never replacing a file (a dangling link takes its name too). A
    // missing file is fine (true, nothing to do); false (and logged) when every
    // name is taken or the move fails: the file then stays where it is.
    static bool setAside(const std::filesystem::path& file, int n, std::string* movedTo = nullptr);
};

}  // namespace lumra
