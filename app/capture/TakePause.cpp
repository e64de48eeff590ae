#include "app/capture/TakePause.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/startup/Log.h"
#include "platform/store/Files.h"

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

std::string TakePause::partName(int n) { return "audio-" + std::to_string(n) + ".m4a"; }

std::string TakePause::unfinishedName(int n) { return "audio-" + std::to_string(n) + "-unfinished.m4a"; }

std::string TakePause::unfinishedName(int n, int i) {
    if (i <= 1) return unfinishedName(n);
    return "audio-" + std::to_string(n) + "-unfinished-" + std::to_string(i) + ".m4a";
}

std::optional<int> TakePause::partNumber(std::string_view name) {
    constexpr std::string_view head = "audio-";
    constexpr std::string_view tail = ".m4a";
    if (name.size() <= head.size() + tail.size()) return std::nullopt;
    if (name.substr(0, head.size()) != head || name.substr(name.size() - tail.size()) != tail) return std::nullopt;
    std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 1'000'000'000) return std::nullopt;  // no take has that many stretches
    }
    if (value < 1) return std::nullopt;
    return static_cast<int>(value);
}

TakePause::Plan TakePause::plan(const std::vector<std::string>& files, std::string_view audio) {
    std::vector<std::pair<int, std::string>> numbered;
    for (const auto& name : files)
        if (auto n = partNumber(name)) numbered.emplace_back(*n, name);
    if (numbered.empty()) return Plan::none();
    // Stable, so two spellings of one number (audio-1, audio-01) keep the listing's order.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& [n, name] : numbered) names.push_back(std::move(name));
    bool audioThere = std::find(files.begin(), files.end(), audio) != files.end();
    return audioThere ? Plan::tidy(std::move(names)) : Plan::join(std::move(names));
}

std::vector<double> TakePause::starts(const std::vector<double>& durations) {
    std::vector<double> out;
    out.reserve(durations.size());
    double at = 0;
    for (double d : durations) {
        out.push_back(at);
        at += (d > 0 && std::isfinite(d)) ? d : 0;
    }
    return out;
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

std::optional<std::filesystem::path> TakePause::asideTarget(const std::filesystem::path& dir, int n) {
    for (int i = 1; i <= asideLimit; ++i) {
        std::filesystem::path candidate = dir / unfinishedName(n, i);
        std::error_code ec;
        // symlink_status: a dangling link still takes the name.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    }
    return std::nullopt;
}

bool TakePause::setAside(const std::filesystem::path& file, int n) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return true;
    std::string name = file.filename().string();
    // A name can be taken between the look and the move; the move never
    // replaces, so try the next free name a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto target = asideTarget(file.parent_path(), n);
        if (!target) {
            Log::write("dictation: could not set " + name + " aside: every unfinished name is taken");
            return false;
        }
        std::error_code moveError;
        if (Files::moveNoReplace(file, *target, moveError)) return true;
        if (moveError != std::errc::file_exists) {
            Log::write("dictation: could not set " + name + " aside: " + moveError.message());
            return false;
        }
    }
    Log::write("dictation: could not set " + name + " aside: " + std::make_error_code(std::errc::file_exists).message());
    return false;
}

}  // namespace lumra
