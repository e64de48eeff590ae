#include "platform/system/PrivateModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/system/Process.h"

namespace lumra {

namespace {

std::mutex logMutex;
std::function<void(const std::string&)>& logSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

void writeLog(const std::string& line) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(logMutex);
        sink = logSink();
    }
    if (sink) sink(line);
    else std::fprintf(stderr, "lumra: %s\n", line.c_str());
}

// Every load goes through this lock, and none starts once the program ends:
// the loader finalises the libraries at exit, and a module loaded after that
// would run their initialisers a second time (a worker asking for a module
// while the program quits).
struct Loading {
    std::mutex mutex;
    bool ended = false;
    Loading() { std::atexit([] { PrivateModule::endLoading(); }); }
};
Loading& loading() {
    // Never destroyed: the exit handler it registers as it is made would run
    // after its destructor.
    static Loading& l = *new Loading;
    return l;
}
// Made before main, so its exit handler runs before the loader's own.
[[maybe_unused]] const Loading& loadingAtStart = loading();

constexpr const char* kEnding = "the program is ending";

}  // namespace

void PrivateModule::endLoading() {
    std::lock_guard lock(loading().mutex);
    loading().ended = true;
}

PrivateModule::PrivateModule(std::string file, std::string entry, int version)
    : file_(std::move(file)), entry_(std::move(entry)), version_(version) {}

std::filesystem::path PrivateModule::folder() {
    const std::string prefix = ProgramPaths::prefix();
    if (prefix.empty()) return {};
    return std::filesystem::path(prefix) / "lib" / "lumra";
}

void PrivateModule::setLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(logMutex);
    logSink() = std::move(log);
}

const void* PrivateModule::load(const std::filesystem::path& path, const std::string& entry, int version,
                                std::string& why) {
    if (path.empty() || !path.is_absolute()) {
        why = "no folder for the program's modules";
        return nullptr;
    }
    struct stat exe {};
    if (::stat("/proc/self/exe", &exe) != 0) {
        why = std::string("cannot see the running program: ") + std::strerror(errno);
        return nullptr;
    }
    // Opened once, without following a link; checked and loaded through this
    // descriptor, so the file checked is the file loaded.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = path.string() + ": not a regular file";
        return nullptr;
    }
    if (st.st_uid != exe.st_uid) {
        ::close(fd);
        why = path.string() + ": not owned as the program is";
        return nullptr;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        ::close(fd);
        why = path.string() + ": writable by others";
        return nullptr;
    }
    // The descriptor stays open: the loader and the sanitizers' symbolizer
    // know the module by this name.
    const std::string byFd = "/proc/self/fd/" + std::to_string(fd);
    std::unique_lock lock(loading().mutex);
    if (loading().ended) {
        ::close(fd);
        why = kEnding;
        return nullptr;
    }
    void* handle = ::dlopen(byFd.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = ::dlerror();
        ::close(fd);
        why = path.string() + ": " + (e ? e : "cannot be loaded");
        return nullptr;
    }
    using Entry = const void* (*)(int);
    auto fn = reinterpret_cast<Entry>(::dlsym(handle, entry.c_str()));
    if (!fn) {
        why = path.string() + ": no entry point " + entry;
        return nullptr;  // left mapped: nothing of it ever runs
    }
    const void* answer = fn(version);
    lock.unlock();
    if (!answer) why = path.string() + ": built for another version of the program";
    return answer;
}

const void* PrivateModule::get(std::string* why) {
    std::string line;
    const void* answer = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!tried_) {
            tried_ = true;
            why_.clear();
            const auto dir = folder_ ? *folder_ : folder();
            answer_ = load(dir.empty() ? dir : dir / file_, entry_, version_, why_);
            // Refused as the program ends: nothing is wrong with the module.
            if (!answer_ && why_ == kEnding) tried_ = false;
            else if (!answer_) line = "module " + file_ + " unavailable: " + why_;
        }
        answer = answer_;
        if (why) *why = why_;
    }
    if (!line.empty()) writeLog(line);
    return answer;
}

void PrivateModule::lookInForTests(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
    tried_ = false;
    answer_ = nullptr;
    why_.clear();
}

}  // namespace lumra
