#pragma once
// A fault is a broken promise of the code itself (work run on the wrong queue,
// an exception that no task caught), not a failure of the outside world. A
// fault never stops the app, which could lose an open take: it is written to
// standard error and to the app's log. The tests watch for faults and fail
// the test that made one.

#include <cstdint>
#include <functional>
#include <string>

namespace lumra {

struct Faults {
    using Sink = std::function<void(const std::string& what)>;

    // Any thread.
    static void report(const std::string& what);
    // How many faults this process has had.
    static std::uint64_t count();

    // The app's log, installed at launch.
    static void setLog(Sink log);
    // The tests' watcher (tests/support installs one that fails the running
    // test). Returns the one it replaces, so a test expecting a fault can
    // watch for it itself and put the old one back.
    static Sink setWatcher(Sink watcher);
};

}  // namespace lumra
