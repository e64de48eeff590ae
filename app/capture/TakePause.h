#pragma once
// A paused take's bookkeeping: what a pause-chooser answer does, the names of
// its stretch files, how finishing treats them, and the meta.json keys of a
// paused and of a joined take.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra {

struct TakePause {
    enum class Choice { resume, paste, save, copy, send, discard };
    enum class Effect { resume, discardNow, holdNow, endThenDeliver };

    struct Plan {
        enum class Kind { none, join, tidy };
        Kind kind = Kind::none;
        std::vector<std::string> parts;  // part file names, by part number
        static Plan none() { return {}; }
        static Plan join(std::vector<std::string> parts) { return {Kind::join, std::move(parts)}; }
        static Plan tidy(std::vector<std::string> parts) { return {Kind::tidy, std::move(parts)}; }
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    static constexpr std::string_view joiningName = "audio-joined.m4a";
    static constexpr int asideLimit = 99;

    static Effect effect(Choice choice);

    // "audio-<n>.m4a", "audio-<n>-unfinished.m4a"
    static std::string partName(int n);
    static std::string unfinishedName(int n);
    // "audio-<n>-unfinished-<i>.m4a" for i ≥ 2; i ≤ 1 gives unfinishedName(n).
    static std::string unfinishedName(int n, int i);
    // n ≥ 1 for "audio-" + decimal digits + ".m4a", none otherwise.
    static std::optional<int> partNumber(std::string_view name);

    static Plan plan(const std::vector<std::string>& files, std::string_view audio);

    // Start of each stretch in the joined audio (negative durations count as 0).
    static std::vector<double> starts(const std::vector<double>& durations);
    // Where the user resumed: the starts after the first, to two decimals.
    static std::vector<double> pauses(const std::vector<double>& starts);
    // Timeline shift of a resumed stretch; 0 unless positive.
    static double shift(double stretchStart, double zeroHost, double before);

    // "paused" true, "duration", "endedAt" (+ "audioZeroHost" when > 0).
    static nlohmann::json pausedMeta(std::optional<double> zeroHost, double duration, std::string_view endedAt);
    // "duration" (+ "pauses" when there is at least one).
    static nlohmann::json joinedMeta(const std::vector<double>& starts, double duration);

    // The first free set-aside name for part n in dir: the unfinished name,
    // then -2 … -99. None when all are taken: a set-aside never replaces a file.
    static std::optional<std::filesystem::path> asideTarget(const std::filesystem::path& dir, int n);
    // Moves a part file out of the way under asideTarget(), never replacing a
    // file. A missing file is fine (true, nothing to do); a failed or
    // impossible move is logged and the file stays (false).
    static bool setAside(const std::filesystem::path& file, int n);
};

}  // namespace lumra
