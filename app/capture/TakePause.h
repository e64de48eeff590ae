#pragma once
// A paused take's bookkeeping: what a pause-chooser answer does, where the
// user resumed, and the meta.json keys of a paused and of a joined take. The
// names and plan of its stretch files are StretchFiles' (app/audio).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra {

struct TakePause {
    enum class Choice { resume, paste, save, copy, send, discard };
    enum class Effect { resume, discardNow, holdNow, endThenDeliver };

    static Effect effect(Choice choice);

    // Where the user resumed: the starts after the first, to two decimals.
    static std::vector<double> pauses(const std::vector<double>& starts);
    // Timeline shift of a resumed stretch; 0 unless positive.
    static double shift(double stretchStart, double zeroHost, double before);

    // "paused" true, "duration", "endedAt" (+ "audioZeroHost" when > 0).
    static nlohmann::json pausedMeta(std::optional<double> zeroHost, double duration, std::string_view endedAt);
    // "duration" (+ "pauses" when there is at least one).
    static nlohmann::json joinedMeta(const std::vector<double>& starts, double duration);
};

}  // namespace lumra
