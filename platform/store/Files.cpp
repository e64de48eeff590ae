#include "platform/store/Files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace lumra {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool nameTaken(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

// The folders whose flushes are held, by the folder's device and inode.
struct Files::FlushHold::Held {
    int folder = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<int> files;  // written under the hold, not yet fsynced
    bool open = true;        // still taking writes
};

namespace {

struct Holds {
    std::mutex mutex;
    std::vector<std::shared_ptr<Files::FlushHold::Held>> all;
    std::atomic<int> count{0};
    static Holds& shared() {
        static auto* holds = new Holds;
        return *holds;
    }
    // The hold on an opened folder, if any.
    std::shared_ptr<Files::FlushHold::Held> holding(int folder) {
        if (count.load() == 0) return nullptr;
        struct stat st {};
        if (::fstat(folder, &st) != 0) return nullptr;
        std::lock_guard lock(mutex);
        for (auto& h : all)
            if (h->open && h->dev == st.st_dev && h->ino == st.st_ino) return h;
        return nullptr;
    }
    // Gives the hold a written file's descriptor to fsync at its flush;
    // false (the descriptor left to the caller) once it was flushed.
    bool take(Files::FlushHold::Held& held, int file) {
        std::lock_guard lock(mutex);
        if (!held.open) return false;
        held.files.push_back(file);
        return true;
    }
};

}  // namespace

Files::FlushHold::FlushHold(const fs::path& dir) : held_(std::make_shared<Held>()) {
    held_->folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // A folder that cannot be opened holds nothing: its writes fsync as ever.
    if (held_->folder < 0 || ::fstat(held_->folder, &st) != 0) {
        held_->open = false;
        return;
    }
    held_->dev = st.st_dev;
    held_->ino = st.st_ino;
    auto& holds = Holds::shared();
    std::lock_guard lock(holds.mutex);
    holds.all.push_back(held_);
    ++holds.count;
}

Files::FlushHold::~FlushHold() {
    std::error_code ec;
    flush(ec);
    if (held_->folder >= 0) ::close(held_->folder);
}

bool Files::FlushHold::adopt(const fs::path& folder, int fd) {
    if (Holds::shared().count.load() == 0) return false;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (dir.fd < 0) return false;
    auto held = Holds::shared().holding(dir.fd);
    return held && Holds::shared().take(*held, fd);
}

bool Files::FlushHold::flush(std::error_code& ec) {
    ec.clear();
    std::vector<int> files;
    bool wasOpen;
    {
        auto& holds = Holds::shared();
        std::lock_guard lock(holds.mutex);
        wasOpen = held_->open;
        if (wasOpen) {
            held_->open = false;
            holds.all.erase(std::remove(holds.all.begin(), holds.all.end(), held_), holds.all.end());
            --holds.count;
        }
        files.swap(held_->files);
    }
    for (int fd : files) {
        if (::fsync(fd) != 0 && !ec) ec = lastError();
        ::close(fd);
    }
    // The renames are durable with the folder.
    if (wasOpen && !files.empty() && ::fsync(held_->folder) != 0 && !ec) ec = lastError();
    return !ec;
}

// The folder of path, opened as a directory (not followed when refused).
static int openFolder(const fs::path& path, Files::Links links) {
    const fs::path folder = path.parent_path();
    return ::open(folder.empty() ? "." : folder.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Files::Links::refuse ? O_NOFOLLOW : 0));
}

std::optional<std::string> Files::read(const fs::path& path, std::error_code& ec, std::size_t maxBytes, Links links) {
    ec.clear();
    // O_NONBLOCK: a FIFO planted under a file's name must not hang the reader.
    int fd = -1;
    if (links == Links::refuse) {
        Fd folder(openFolder(path, links));
        if (folder.fd >= 0 && !path.filename().empty())
            fd = ::openat(folder.fd, path.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        else if (folder.fd >= 0)
            errno = EINVAL;
    } else {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    Fd f(fd);
    if (f.fd < 0) {
        ec = lastError();
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        ec = lastError();
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        ec = {EISDIR, std::generic_category()};
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        ec = {EINVAL, std::generic_category()};  // a pipe, socket or device is no file to read whole
        return std::nullopt;
    }
    ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
    if (std::size_t(st.st_size) > maxBytes) {
        ec = {EFBIG, std::generic_category()};
        return std::nullopt;
    }
    std::string out;
    out.reserve(std::size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = lastError();
            return std::nullopt;
        }
        if (n == 0) break;
        // The file may grow while it is read, or be a /proc file without a size.
        if (out.size() + std::size_t(n) > maxBytes) {
            ec = {EFBIG, std::generic_category()};
            return std::nullopt;
        }
        out.append(buf, std::size_t(n));
    }
    return out;
}

std::optional<std::string> Files::read(const fs::path& path) {
    std::error_code ec;
    return read(path, ec);
}

bool Files::writeAtomic(const fs::path& path, std::string_view bytes, std::error_code& ec, int mode, Links links) {
    ec.clear();
    if (path.filename().empty()) {
        ec = {EINVAL, std::generic_category()};
        return false;
    }
    Fd folder(openFolder(path, links));
    if (folder.fd < 0) {
        ec = lastError();
        return false;
    }
    const std::string name = path.filename().string();
    if (links == Links::refuse) {
        // Never rename over a link or a folder planted under the name.
        struct stat st {};
        if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            ec = {S_ISLNK(st.st_mode) ? ELOOP : EISDIR, std::generic_category()};
            return false;
        }
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[8];
        for (int i = 0; i < 6; ++i) suffix[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[arc4random_uniform(36)];
        suffix[6] = 0;
        temp = "." + name + ".tmp-" + suffix;
        fd = ::openat(folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        ec = lastError();
        return false;
    }
    Fd f(fd);
    auto fail = [&]() {
        ec = lastError();
        ::unlinkat(folder.fd, temp.c_str(), 0);
        return false;
    };
    if (::fchmod(fd, mode_t(mode)) != 0) return fail();
    if (!writeAll(fd, bytes)) return fail();
    // Under a hold the file goes into place now and is made durable with the
    // rest of the folder's at the hold's flush.
    if (auto held = Holds::shared().holding(folder.fd)) {
        if (::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) != 0) return fail();
        if (Holds::shared().take(*held, fd)) {
            f.fd = -1;
            return true;
        }
        // The hold was flushed meanwhile: durable now, as without one.
        if (::fsync(fd) != 0) {
            ec = lastError();
            return false;
        }
        ::fsync(folder.fd);
        return true;
    }
    if (::fsync(fd) != 0) return fail();
    if (::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) != 0) return fail();
    // Makes the rename durable: without it a crash can bring back the old file.
    ::fsync(folder.fd);
    return true;
}

bool Files::writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

bool Files::ownFolder(const fs::path& dir, std::error_code& ec) {
    ec.clear();
    // "x.lumra/" would name what a link leads to.
    const auto folder = dir.has_filename() || !dir.has_parent_path() ? dir : dir.parent_path();
    struct stat st {};
    if (::lstat(folder.empty() ? "." : folder.c_str(), &st) != 0) {
        ec = {errno, std::generic_category()};
        return false;
    }
    if (S_ISDIR(st.st_mode)) return true;
    ec = {S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR, std::generic_category()};
    return false;
}

bool Files::writeAtomic(const fs::path& path, std::string_view bytes, int mode) {
    std::error_code ec;
    return writeAtomic(path, bytes, ec, mode);
}

bool Files::makePrivateDirs(const fs::path& path, std::error_code& ec) {
    ec.clear();
    if (path.empty()) {
        ec = {EINVAL, std::generic_category()};
        return false;
    }
    fs::path so_far;
    for (const auto& part : path.lexically_normal()) {
        so_far /= part;
        if (part.empty() || part == "/" ) continue;
        if (::mkdir(so_far.c_str(), 0700) == 0) {
            // The umask may have taken bits away; a private folder is exactly 0700.
            ::chmod(so_far.c_str(), 0700);
            continue;
        }
        if (errno != EEXIST) {
            ec = lastError();
            return false;
        }
        struct stat st {};
        if (::stat(so_far.c_str(), &st) != 0) {
            ec = lastError();
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            ec = {ENOTDIR, std::generic_category()};
            return false;
        }
    }
    return true;
}

bool Files::makeDirExclusive(const fs::path& path, std::error_code& ec, int mode) {
    ec.clear();
    if (::mkdir(path.c_str(), mode_t(mode)) != 0) {
        ec = lastError();
        return false;
    }
    ::chmod(path.c_str(), mode_t(mode));
    return true;
}

bool Files::moveNoReplace(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        ec = lastError();
        return false;
    }
    // The file system cannot rename without replacing: a hard link fails on an
    // existing name, and only then is the old name dropped.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
        ec = lastError();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            ec = lastError();
            return false;
        }
        if (::unlink(from.c_str()) != 0) {
            ec = lastError();
            ::unlink(to.c_str());
            return false;
        }
        return true;
    }
    // Folders cannot be linked. rename(2) replaces only an empty folder, so the
    // window between this test and the rename can lose nothing but an empty one.
    if (nameTaken(to)) {
        ec = {EEXIST, std::generic_category()};
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec = lastError();
        return false;
    }
    return true;
}

std::optional<fs::path> Files::moveAside(const fs::path& file, std::error_code& ec) {
    constexpr int limit = 999;
    for (int n = 0; n <= limit; ++n) {
        fs::path aside = file;
        aside += n == 0 ? std::string(".bad") : ".bad-" + std::to_string(n);
        if (moveNoReplace(file, aside, ec)) return aside;
        if (ec != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;  // ec says file_exists: every name is taken
}

fs::path Files::uniqueName(const fs::path& wanted, int limit) {
    if (!nameTaken(wanted)) return wanted;
    fs::path folder = wanted.parent_path();
    std::string stem = wanted.stem().string();
    std::string ext = wanted.extension().string();
    for (int n = 1; n <= limit; ++n) {
        fs::path candidate = folder / (stem + "-" + std::to_string(n) + ext);
        if (!nameTaken(candidate)) return candidate;
    }
    // Every name is taken: an empty path, never a name that would replace a file.
    return {};
}

}  // namespace lumra
