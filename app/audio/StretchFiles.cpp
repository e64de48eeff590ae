#include "app/audio/StretchFiles.h"

#include <algorithm>
#include <cmath>

#include "app/startup/Log.h"
#include "platform/store/Files.h"

namespace lumra {

namespace {
constexpr std::string_view prefix = "audio-";
constexpr std::string_view suffix = ".m4a";
}  // namespace

std::string StretchFiles::stretchName(int n) { return std::string(prefix) + std::to_string(n) + std::string(suffix); }

std::string StretchFiles::unfinishedName(int n, int i) {
    std::string name = std::string(prefix) + std::to_string(n) + "-unfinished";
    if (i > 1) name += "-" + std::to_string(i);
    return name + std::string(suffix);
}

std::optional<int> StretchFiles::stretchNumber(std::string_view name) {
    if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 1'000'000'000) return std::nullopt;  // no take has that many stretches
    }
    if (value < 1) return std::nullopt;
    return static_cast<int>(value);
}

StretchFiles::Plan StretchFiles::plan(const std::vector<std::string>& files, std::string_view audio) {
    std::vector<std::pair<int, std::string>> numbered;
    for (const auto& f : files)
        if (auto n = stretchNumber(f)) numbered.emplace_back(*n, f);
    if (numbered.empty()) return {};
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Plan p;
    for (auto& [n, name] : numbered) p.stretches.push_back(std::move(name));
    p.action = std::find(files.begin(), files.end(), audio) != files.end() ? Action::tidy : Action::join;
    return p;
}

std::vector<double> StretchFiles::starts(const std::vector<double>& durations) {
    std::vector<double> out;
    out.reserve(durations.size());
    double at = 0;
    for (double d : durations) {
        out.push_back(at);
        at += (d > 0 && std::isfinite(d)) ? d : 0;
    }
    return out;
}

bool StretchFiles::setAside(const std::filesystem::path& file, int n, std::string* movedTo) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return true;
    const auto dir = file.parent_path();
    // Each name is tried by the move itself, which never replaces: a name
    // taken meanwhile (or by a dangling link) sends it on to the next.
    for (int i = 1; i <= asideLimit; ++i) {
        const std::string name = unfinishedName(n, i);
        std::error_code moveError;
        if (Files::moveNoReplace(file, dir / name, moveError)) {
            if (movedTo) *movedTo = name;
            return true;
        }
        if (moveError != std::errc::file_exists) {
            Log::write("dictation: could not set " + file.filename().string() + " aside: " + moveError.message());
            return false;
        }
    }
    Log::write("dictation: could not set " + file.filename().string() + " aside: every name is taken");
    return false;
}

}  // namespace lumra
