#include "app/audio/StretchFiles.h"

#include <algorithm>

#include "app/startup/Log.h"
#include "platform/store/Files.h"

namespace lumra {

namespace {
constexpr const char* kPrefix = "audio-";
constexpr const char* kSuffix = ".m4a";
constexpr int kAsideLimit = 99;
}  // namespace

std::string StretchFiles::partName(long long n) { return kPrefix + std::to_string(n) + kSuffix; }

std::string StretchFiles::unfinishedName(long long n) { return kPrefix + std::to_string(n) + "-unfinished" + kSuffix; }

std::optional<long long> StretchFiles::partNumber(const std::string& name) {
    const std::string prefix = kPrefix, suffix = kSuffix;
    if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Leading zeros are fine; a number too long to be a stretch is not one.
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return std::nullopt;  // 0
    if (digits.size() - first > 12) return std::nullopt;
    return std::stoll(digits.substr(first));
}

StretchFiles::Plan StretchFiles::plan(const std::vector<std::string>& files, const std::string& audio) {
    std::vector<std::pair<long long, std::string>> parts;
    for (const auto& f : files)
        if (auto n = partNumber(f)) parts.emplace_back(*n, f);
    if (parts.empty()) return {};
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Plan p;
    for (auto& [n, name] : parts) p.parts.push_back(name);
    p.action = std::find(files.begin(), files.end(), audio) != files.end() ? Action::tidy : Action::join;
    return p;
}

std::vector<double> StretchFiles::starts(const std::vector<double>& durations) {
    std::vector<double> out;
    double at = 0;
    for (double d : durations) {
        out.push_back(at);
        at += d > 0 ? d : 0;
    }
    return out;
}

bool StretchFiles::isSafeAudioName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string::npos) return false;
    if (name.find('\0') != std::string::npos) return false;
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".m4a") == 0;
}

bool StretchFiles::setAside(const std::filesystem::path& file, long long n, std::string* movedTo) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return true;
    const auto dir = file.parent_path();
    for (int i = 1; i <= kAsideLimit; ++i) {
        const std::string name = i == 1 ? unfinishedName(n)
                                        : kPrefix + std::to_string(n) + "-unfinished-" + std::to_string(i) + kSuffix;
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
    // Every set-aside name is taken: the file stays where it is rather than
    // replacing another.
    Log::write("dictation: could not set " + file.filename().string() + " aside: every name is taken");
    return false;
}

}  // namespace lumra
