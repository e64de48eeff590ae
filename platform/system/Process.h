#pragma once
// Child processes: posix_spawn with O_CLOEXEC pipes, every other descriptor
// closed in the child, SIGPIPE ignored in this process, and the child tracked
// through its own handle (pidfd where the kernel has it) so a signal never
// reaches a reused pid and the child is always reaped.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class Process {
public:
    struct Options {
        std::vector<std::string> argv;            // argv[0] is the program path
        std::vector<std::string> extraEnv;        // "NAME=value" added to the environment
        bool pipeStdin = false;
        bool pipeStdout = false;
        bool stderrToNull = true;
        std::string workingDirectory;
    };

    // A write to a pipe or socket whose reader is gone fails with EPIPE
    // instead of ending this process. Programs call it first thing; spawn
    // calls it too.
    static void ignoreBrokenPipes();

    // Starts the child; nullptr (with a reason) when it cannot be started.
    static std::unique_ptr<Process> spawn(const Options& options, std::string* whyNot = nullptr);

    ~Process();  // kills (SIGKILL) and reaps a child that still runs

    int pid() const { return pid_; }
    int stdinFd() const { return stdin_; }    // -1 when not piped
    int stdoutFd() const { return stdout_; }  // -1 when not piped
    void closeStdin();

    // Writes all bytes to the child's stdin; false on EPIPE or any error.
    bool writeAll(std::string_view bytes);

    // Signals our own child only, never a pid that was already reaped.
    bool signal(int sig);
    bool isRunning();
    // Waits up to `seconds` (negative: for ever); returns the exit status once reaped
    // (WEXITSTATUS, or 128 + signal), nullopt if it still runs.
    std::optional<int> wait(double seconds);
    std::optional<int> exitStatus() const {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // Readable (POLLIN) once the child has ended; -1 on kernels without pidfd.
    int exitFd() const { return pidfd_; }
    // Whether the child ended by a signal, once reaped (the status is then 128 + signal).
    bool endedBySignal() const {
        std::lock_guard lock(mutex_);
        return signaled_;
    }

private:
    Process() = default;
    bool reap(bool block);
    int pid_ = -1;
    int pidfd_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::optional<int> status_;
    bool signaled_ = false;
    mutable std::mutex mutex_;  // guards reaping and signalling
};

// Where this program's files are: the running executable and the installed layout
// (bin/Lumra, libexec/lumra/lumra-shape and lumra-say, share/lumra/).
struct ProgramPaths {
    static std::string executable();
    static std::string prefix();          // folder above bin/
    static std::string helper();          // <prefix>/libexec/lumra/lumra-shape
    static std::string speaker();         // <prefix>/libexec/lumra/lumra-say
    static std::string resources();       // <prefix>/share/lumra
};

}  // namespace lumra
