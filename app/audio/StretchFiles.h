#pragma once
// Names of a paused take's stretch files and the plan for them at finishing.
// Stretch n of a take lies in "audio-<n>.m4a"; an unreadable one is set aside
// as "audio-<n>-unfinished.m4a" (then "-unfinished-2" … "-99"); the joined file
// is written as "audio-joined.m4a" first.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

struct StretchFiles {
    enum class Action { none, join, tidy };
    struct Plan {
        Action action = Action::none;
        std::vector<std::string> parts;  // stretch file names, by stretch number
        bool operator==(const Plan&) const = default;
    };

    static constexpr const char* joiningName = "audio-joined.m4a";
    static std::string partName(long long n);        // "audio-3.m4a"
    static std::string unfinishedName(long long n);  // "audio-3-unfinished.m4a"
    // n ≥ 1 for "audio-<digits>.m4a" (leading zeros allowed), else nullopt.
    static std::optional<long long> partNumber(const std::string& name);
    // none without stretch files; tidy when `audio` is among the files; else join.
    static Plan plan(const std::vector<std::string>& files, const std::string& audio);
    // 0, then running sums (a negative duration counts as 0).
    static std::vector<double> starts(const std::vector<double>& durations);

    // A name the audio may take inside its folder: no "/" or "\", not "." or
    // "..", ends ".m4a".
    static bool isSafeAudioName(const std::string& name);

    // Moves stretch file `file` (number n) aside to the first free unfinished
    // name, never replacing a file. false (and logged) when every name is taken
    // or the move fails; the file then stays where it is.
    static bool setAside(const std::filesystem::path& file, long long n, std::string* movedTo = nullptr);
};

}  // namespace lumra
