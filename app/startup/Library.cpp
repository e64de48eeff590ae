#include "app/startup/Library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/startup/Log.h"
#include "app/startup/RecordingPackage.h"
#include "platform/store/Paths.h"

namespace fs = std::filesystem;

namespace lumra {

namespace {

std::mutex namedLock;
std::map<std::string, Library::Date, std::less<>>& named() {
    static std::map<std::string, Library::Date, std::less<>> cache;
    return cache;
}

std::optional<Library::Date> namedDate(const std::string& name) {
    {
        std::lock_guard guard(namedLock);
        auto& cache = named();
        if (auto it = cache.find(name); it != cache.end()) return it->second;
    }
    auto when = RecordingPackage::date(name);
    if (!when) when = Library::datePrefix(name);
    if (when) {
        std::lock_guard guard(namedLock);
        named()[name] = *when;
    }
    return when;
}

Library::Date fromTimespec(long long sec, long long nsec) {
    return Library::Date(std::chrono::duration_cast<Library::Date::duration>(std::chrono::seconds(sec) +
                                                                             std::chrono::nanoseconds(nsec)));
}

void warnRelative(const std::string& stored) {
    static std::mutex lock;
    static std::set<std::string> warned;
    std::lock_guard guard(lock);
    if (!warned.insert(stored).second) return;
    Log::write("settings: capture folder " + stored + " is not an absolute path — using the default folder");
}

}  // namespace

std::string Library::problemWords(const std::error_code& ec) {
    switch (ec.value()) {
        case EROFS: return "read-only";
        case ENOTDIR:
        case EEXIST: return "not a folder";
        case EACCES:
        case EPERM: return "not writable";
        case ENOSPC:
        case EDQUOT: return "the disk is full";
        case ENOENT: return "missing";
        default: return ec.message();
    }
}

std::optional<std::string> Library::problem(const fs::path& library) {
    if (library.empty()) return problemWords({ENOENT, std::generic_category()});
    // The folder itself, else the nearest parent that exists: that is where
    // the first capture would make it.
    fs::path at = library.lexically_normal();
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0) {
        if (errno != ENOENT) return problemWords({errno, std::generic_category()});
        if (!at.has_relative_path()) return problemWords({ENOENT, std::generic_category()});
        at = at.parent_path();
    }
    if (!S_ISDIR(st.st_mode)) return problemWords({ENOTDIR, std::generic_category()});
    struct statvfs vfs {};
    if (::statvfs(at.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return problemWords({EROFS, std::generic_category()});
    if (::access(at.c_str(), W_OK | X_OK) != 0) return problemWords({errno, std::generic_category()});
    return std::nullopt;
}

fs::path Library::fallbackPath() { return Paths::applicationSupport() / "Captures"; }

fs::path Library::defaultPath(const std::optional<std::string>& stored, const fs::path& home,
                              const fs::path& documents) {
    fs::path fallback = documents / std::string(defaultFolder);
    if (!stored || stored->empty()) return fallback;
    const std::string& s = *stored;
    if (s == "~") return home;
    if (s.rfind("~/", 0) == 0) return home / s.substr(2);
    if (s.front() != '/') {
        warnRelative(s);
        return fallback;
    }
    return fs::path(s);
}

fs::path Library::path(const std::optional<std::string>& stored) {
    return defaultPath(stored, Paths::home(), Paths::documents());
}

std::optional<Library::Date> Library::creationDate(const fs::path& dir) {
    struct statx sx {};
    if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) != 0) return std::nullopt;
    if (sx.stx_mask & STATX_BTIME) return fromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (sx.stx_mask & STATX_CTIME) return fromTimespec(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    return std::nullopt;
}

std::vector<fs::path> Library::recordings(const fs::path& library) {
    struct Entry {
        fs::path path;
        Date date;
    };
    std::vector<Entry> kept;
    std::error_code ec;
    fs::directory_iterator it(library, ec);
    if (ec) return {};
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (!RecordingPackage::isCaptureFolder(*it)) continue;
        std::error_code mec;
        if (!fs::exists(p / "meta.json", mec)) continue;
        auto when = namedDate(p.filename().string());
        if (!when) when = creationDate(p);
        kept.push_back({p, when.value_or(Date::min())});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.date > b.date; });
    std::vector<fs::path> out;
    out.reserve(kept.size());
    for (auto& e : kept) out.push_back(std::move(e.path));
    return out;
}

std::optional<Library::Date> Library::madeAt(const fs::path& dir) {
    fs::path p = dir.filename().empty() ? dir.parent_path() : dir;
    if (auto when = namedDate(p.filename().string())) return when;
    return creationDate(p);
}

std::optional<double> Library::metaStamp(const fs::path& dir) {
    struct stat st {};
    if (::stat((dir / "meta.json").c_str(), &st) != 0) return std::nullopt;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

std::optional<Library::Date> Library::datePrefix(std::string_view name) {
    constexpr std::string_view dotExt = ".lumra";
    if (name.size() >= dotExt.size() && name.substr(name.size() - dotExt.size()) == dotExt)
        name.remove_suffix(dotExt.size());
    if (name.size() < 17) return std::nullopt;
    return RecordingPackage::parseCompact(name.substr(0, 17));
}

}  // namespace lumra
