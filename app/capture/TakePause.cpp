#include "app/capture/TakePause.h"

#include <cmath>

namespace lumra {

TakePause::Effect TakePause::effect(Choice choice) {
    switch (choice) {
        case Choice::resume: return Effect::resume;
        case Choice::save: return Effect::holdNow;
        case Choice::discard: return Effect::discardNow;
        case Choice::paste:
        case Choice::copy:
        case Choice::send: return Effect::endThenDeliver;
    }
    return Effect::holdNow;
}

std::vector<double> TakePause::pauses(const std::vector<double>& starts) {
    std::vector<double> out;
    if (starts.size() < 2) return out;
    for (std::size_t i = 1; i < starts.size(); ++i) out.push_back(std::round(starts[i] * 100.0) / 100.0);
    return out;
}

double TakePause::shift(double stretchStart, double zeroHost, double before) {
    double value = stretchStart - zeroHost - before;
    return (value > 0 && std::isfinite(value)) ? value : 0;
}

nlohmann::json TakePause::pausedMeta(std::optional<double> zeroHost, double duration, std::string_view endedAt) {
    nlohmann::json meta = nlohmann::json::object();
    meta["paused"] = true;
    // A non-finite duration would make meta.json unreadable JSON.
    meta["duration"] = std::isfinite(duration) ? duration : 0.0;
    meta["endedAt"] = std::string(endedAt);
    if (zeroHost && std::isfinite(*zeroHost) && *zeroHost > 0) meta["audioZeroHost"] = *zeroHost;
    return meta;
}

nlohmann::json TakePause::joinedMeta(const std::vector<double>& starts, double duration) {
    nlohmann::json meta = nlohmann::json::object();
    meta["duration"] = std::isfinite(duration) ? duration : 0.0;
    auto list = pauses(starts);
    if (!list.empty()) {
        nlohmann::json arr = nlohmann::json::array();
        for (double p : list) arr.push_back(std::isfinite(p) ? p : 0.0);
        meta["pauses"] = std::move(arr);
    }
    return meta;
}

}  // namespace lumra
