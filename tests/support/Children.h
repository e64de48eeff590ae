#pragma once
// Child processes for test fixtures: each in its own process group, so a
// server and whatever it starts go away together.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {

struct ChildOptions {
    // Added to (or replacing in) this process's environment.
    std::map<std::string, std::string> env;
    // Where stdout and stderr go; /dev/null when empty.
    std::filesystem::path output;
    // A descriptor the child keeps open, as its descriptor 3 (for -displayfd 3);
    // every other descriptor above 2 is closed in the child.
    int keepFd = -1;
};

// Starts args[0] (searched on PATH) in a new process group, holding only
// descriptors 0-2 (and the kept one), and set to be killed when the thread
// that started it ends (start fixtures on a thread that outlives them).
// -1 on failure.
pid_t spawnChild(const std::vector<std::string>& args, const ChildOptions& options = {});

// SIGTERM to the child's group, then SIGKILL after `grace`; always reaps the child.
void stopChild(pid_t pid, double grace = 2.0);

// Runs to completion within `seconds` (killed after); the exit status, or -1.
int runChild(const std::vector<std::string>& args, const ChildOptions& options = {}, double seconds = 20.0,
             std::string* output = nullptr);

// True when a program is on PATH (or is an executable path).
bool onPath(const std::string& tool);

// Reads from a pipe a server writes once it is ready (Xvfb's -displayfd,
// dbus-daemon's --print-address) up to the first newline. Empty when the
// writer went away first; `hangGuard` only ends a wait on a server that hangs.
std::string readyLine(int fd, double hangGuard = 300.0);

// Forks a child that runs `step` over and over on a thread of its own and,
// once it has run a few times, exits with that thread still going: what the
// app does when it quits while a worker is busy. The child's wait status
// (0 when it exited cleanly; under ThreadSanitizer a race with the exit
// handlers is a report and a non-zero exit).
int exitWhileRunning(const std::function<void()>& step);

// Polls for something another process does on its own schedule (bounded, not a speed check).
bool eventually(const std::function<bool()>& f, double seconds = 10.0);

// A file's whole text (empty when it cannot be read), and text in lower case
// (ASCII): what the tests that read another program's log and fields compare.
std::string slurp(const std::filesystem::path& file);
std::string lower(std::string text);

}  // namespace lumra::testing
