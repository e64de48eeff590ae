#include "app/startup/RecordingPackage.h"

#include <errno.h>
#include <time.h>

#include "platform/store/Files.h"

namespace fs = std::filesystem;

namespace lumra {

namespace {

constexpr std::string_view dotExt = ".lumra";

bool endsWithExt(std::string_view name) {
    return name.size() >= dotExt.size() && name.substr(name.size() - dotExt.size()) == dotExt;
}

// Digits at the given positions, or -1.
int number(std::string_view s, std::size_t at, std::size_t count) {
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Parses "yyyy-MM-dd?HH?mm?ss" where the separators are given ('\0' for none).
std::optional<RecordingPackage::Date> parseForm(std::string_view s, char dateTime, char timeSep) {
    std::size_t len = timeSep ? 19 : 17;
    if (s.size() != len || s[4] != '-' || s[7] != '-' || s[10] != dateTime) return std::nullopt;
    if (timeSep && (s[13] != timeSep || s[16] != timeSep)) return std::nullopt;
    std::size_t m0 = timeSep ? 14 : 13, s0 = timeSep ? 17 : 15;
    int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
    int hour = number(s, 11, 2), minute = number(s, m0, 2), second = number(s, s0, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day > last) return std::nullopt;
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    time_t when = ::mktime(&t);
    if (when == time_t(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(when);
}

}  // namespace

bool RecordingPackage::hasExtension(const fs::path& url) {
    fs::path p = url;
    if (p.filename().empty()) p = p.parent_path();  // "x.lumra/"
    return p.extension() == dotExt;
}

bool RecordingPackage::hasExtension(std::string_view name) { return hasExtension(fs::path(name)); }

bool RecordingPackage::isCaptureFolder(const fs::directory_entry& entry) {
    if (!hasExtension(entry.path())) return false;
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

std::string RecordingPackage::folderName(Date at) {
    time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(at));
    if (std::chrono::system_clock::from_time_t(secs) > at) --secs;  // to_time_t may round up
    tm local{};
    localtime_r(&secs, &local);
    char buf[40];
    std::size_t n = strftime(buf, sizeof buf, "%Y-%m-%d_%H%M%S", &local);
    return std::string(buf, n) + std::string(dotExt);
}

std::string RecordingPackage::folderName() { return folderName(std::chrono::system_clock::now()); }

void RecordingPackage::mark(const fs::path&) {}

std::optional<RecordingPackage::Date> RecordingPackage::parseCompact(std::string_view text) {
    return parseForm(text, '_', '\0');
}

std::optional<RecordingPackage::Date> RecordingPackage::date(std::string_view name) {
    if (auto old = parseForm(name, ' ', '.')) return old;
    if (endsWithExt(name)) name.remove_suffix(dotExt.size());
    return parseCompact(name);
}

std::optional<fs::path> RecordingPackage::create(const fs::path& library, Date at, std::error_code& ec, int tries) {
    return create(library, folderName(at), ec, tries);
}

std::optional<fs::path> RecordingPackage::create(const fs::path& library, const std::string& name, std::error_code& ec,
                                                 int tries) {
    if (!Files::makePrivateDirs(library, ec)) return std::nullopt;
    std::string stem = endsWithExt(name) ? name.substr(0, name.size() - dotExt.size()) : name;
    std::string ext = endsWithExt(name) ? std::string(dotExt) : std::string();
    for (int n = 0; n < tries; ++n) {
        fs::path dir = library / (n == 0 ? name : stem + "-" + std::to_string(n) + ext);
        if (Files::makeDirExclusive(dir, ec, 0700)) return dir;
        if (ec.value() != EEXIST) return std::nullopt;
    }
    ec = {EEXIST, std::generic_category()};
    return std::nullopt;
}

}  // namespace lumra
