#include "platform/store/Trash.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/store/Files.h"
#include "platform/store/Paths.h"

namespace fs = std::filesystem;

namespace lumra {

namespace {

std::mutex testingMutex;
fs::path& testingTrash() {
    static fs::path p;
    return p;
}

std::error_code err(int e) { return {e, std::generic_category()}; }

// Path= is a URI path: every byte outside the unreserved set and "/" escaped.
std::string percentEncode(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string deletionDate() {
    time_t now = ::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(buf, n);
}

// The folder holding item, made absolute without resolving the item itself
// (a symlink is trashed as the link).
fs::path absoluteItem(const fs::path& item, std::error_code& ec) {
    fs::path abs = fs::absolute(item, ec);
    if (ec) return {};
    abs = abs.lexically_normal();
    if (abs.filename().empty()) abs = abs.parent_path();
    fs::path parent = fs::canonical(abs.parent_path(), ec);
    if (ec) return {};
    return parent / abs.filename();
}

// The first existing folder at or above p.
std::optional<struct stat> statNearest(fs::path p) {
    struct stat st {};
    for (;;) {
        if (::stat(p.c_str(), &st) == 0) return st;
        if (p == p.parent_path() || p.empty()) return std::nullopt;
        p = p.parent_path();
    }
}

// The mount point holding the path: the highest folder on the same device.
fs::path topDir(const fs::path& folder, dev_t dev) {
    fs::path top = folder;
    while (top != top.parent_path()) {
        struct stat st {};
        if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != dev) break;
        top = top.parent_path();
    }
    return top;
}

// A trash folder another user cannot have planted: ours, a real folder, private.
bool ownFolder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

// $topdir/.Trash/$uid when the administrator made a sticky .Trash, else
// $topdir/.Trash-$uid.
std::optional<fs::path> topTrash(const fs::path& top, std::error_code& ec) {
    std::string uid = std::to_string(::getuid());
    struct stat st {};
    fs::path shared = top / ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        fs::path mine = shared / uid;
        if (::mkdir(mine.c_str(), 0700) == 0 || errno == EEXIST) {
            if (ownFolder(mine)) return mine;
        }
    }
    fs::path own = top / (".Trash-" + uid);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = err(errno);
        return std::nullopt;
    }
    if (!ownFolder(own)) {
        ec = err(EPERM);
        return std::nullopt;
    }
    return own;
}

bool makeSub(const fs::path& trash, std::error_code& ec) {
    for (const char* sub : {"files", "info"}) {
        fs::path p = trash / sub;
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
            ec = err(errno);
            return false;
        }
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ec = err(ENOTDIR);
            return false;
        }
    }
    return true;
}

// "name", "name.2", "name.3", … keeping the extension last ("a.2.m4a").
std::string candidate(const fs::path& name, int n) {
    if (n == 1) return name.string();
    std::string stem = name.stem().string();
    std::string ext = name.extension().string();
    if (stem.empty()) {
        stem = name.string();
        ext.clear();
    }
    return stem + "." + std::to_string(n) + ext;
}

}  // namespace

void Trash::setHomeTrashForTesting(const fs::path& folder) {
    std::lock_guard guard(testingMutex);
    testingTrash() = folder;
}

fs::path Trash::homeTrash() {
    {
        std::lock_guard guard(testingMutex);
        if (!testingTrash().empty()) return testingTrash();
    }
    // $XDG_DATA_HOME/Trash; applicationSupport() is $XDG_DATA_HOME/Lumra.
    return Paths::applicationSupport().parent_path() / "Trash";
}

std::optional<fs::path> Trash::move(const fs::path& item, std::error_code& ec) {
    ec.clear();
    fs::path abs = absoluteItem(item, ec);
    if (ec) return std::nullopt;
    struct stat st {};
    if (::lstat(abs.c_str(), &st) != 0) {
        ec = err(errno);
        return std::nullopt;
    }
    fs::path home = homeTrash();
    auto homeSt = statNearest(home);

    fs::path trash;
    std::string infoPath;
    if (homeSt && homeSt->st_dev == st.st_dev) {
        if (!Files::makePrivateDirs(home, ec)) return std::nullopt;
        trash = home;
        infoPath = percentEncode(abs.string());
    } else {
        // Another mount: a move never crosses devices, so its own trash.
        fs::path top = topDir(abs.parent_path(), st.st_dev);
        auto t = topTrash(top, ec);
        if (!t) return std::nullopt;
        trash = *t;
        std::string rel = abs.lexically_relative(top).string();
        infoPath = percentEncode(rel);
    }
    if (abs.string().rfind((trash / "").string(), 0) == 0 || abs == trash) {
        ec = err(EINVAL);  // already in the Trash, or the Trash itself
        return std::nullopt;
    }
    if (!makeSub(trash, ec)) return std::nullopt;

    std::string body = "[Trash Info]\nPath=" + infoPath + "\nDeletionDate=" + deletionDate() + "\n";
    fs::path name = abs.filename();
    for (int n = 1; n <= 9999; ++n) {
        std::string entry = candidate(name, n);
        fs::path info = trash / "info" / (entry + ".trashinfo");
        fs::path dest = trash / "files" / entry;
        // The info file, made exclusively, reserves the name.
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            ec = err(errno);
            return std::nullopt;
        }
        bool written = ::write(fd, body.data(), body.size()) == ssize_t(body.size());
        // Out of a folder whose flushes are held, the info is made durable
        // with that folder's files.
        if (!written || !Files::FlushHold::adopt(abs.parent_path(), fd)) {
            written = (::fsync(fd) == 0) && written;
            ::close(fd);
        }
        if (!written) {
            ec = err(EIO);
            ::unlink(info.c_str());
            return std::nullopt;
        }
        if (Files::moveNoReplace(abs, dest, ec)) return dest;
        ::unlink(info.c_str());
        if (ec.value() == EEXIST) continue;  // a stray file without its info
        return std::nullopt;                 // the item stays where it was
    }
    ec = err(EEXIST);
    return std::nullopt;
}

}  // namespace lumra
