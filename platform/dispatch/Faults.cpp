#include "platform/dispatch/Faults.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace lumra {
namespace {

std::mutex& sinkMutex() {
    static auto* m = new std::mutex;
    return *m;
}
Faults::Sink& logSink() {
    static auto* s = new Faults::Sink;
    return *s;
}
Faults::Sink& watchSink() {
    static auto* s = new Faults::Sink;
    return *s;
}
std::atomic<std::uint64_t> faultCount{0};

}  // namespace

void Faults::report(const std::string& what) {
    faultCount.fetch_add(1);
    // One fault, one line: a message may quote outside text (an exception's
    // words about a file), whose control characters must not reach a terminal.
    std::string line = what;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    std::fprintf(stderr, "lumra: fault: %s\n", line.c_str());
    Sink log, watch;
    {
        std::lock_guard lock(sinkMutex());
        log = logSink();
        watch = watchSink();
    }
    // Called outside the lock: a sink may itself run code that reports.
    if (log) log("fault: " + what);
    if (watch) watch(what);
}

std::uint64_t Faults::count() { return faultCount.load(); }

void Faults::setLog(Sink log) {
    std::lock_guard lock(sinkMutex());
    logSink() = std::move(log);
}

Faults::Sink Faults::setWatcher(Sink watcher) {
    std::lock_guard lock(sinkMutex());
    auto old = std::move(watchSink());
    watchSink() = std::move(watcher);
    return old;
}

}  // namespace lumra
