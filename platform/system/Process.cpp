#include "platform/system/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace lumra {

namespace {

// A dead helper must never take the app down with SIGPIPE: writes fail with EPIPE instead.
void ignoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGPIPE, &sa, nullptr);
    });
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSignal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int decode(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return raw;
}

}  // namespace

void Process::ignoreBrokenPipes() { ignoreSigpipeOnce(); }

std::unique_ptr<Process> Process::spawn(const Options& options, std::string* whyNot) {
    ignoreSigpipeOnce();
    auto fail = [&](const std::string& why) -> std::unique_ptr<Process> {
        if (whyNot) *whyNot = why;
        return nullptr;
    };
    if (options.argv.empty()) return fail("no program");

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) closeFd(*fd);
    };
    if (options.pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    if (options.pipeStdout && ::pipe2(out, O_CLOEXEC) != 0) {
        int e = errno;
        closeAll();
        return fail(std::strerror(e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeStdin) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (options.pipeStdout) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.stderrToNull) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    // Whatever another thread opened without O_CLOEXEC stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // our SIG_IGN must not be inherited through exec
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        bool replaced = false;
        for (auto& extra : options.extraEnv) {
            auto xeq = extra.find('=');
            if (eq != std::string_view::npos && xeq == eq && entry.substr(0, eq) == std::string_view(extra).substr(0, xeq))
                replaced = true;
        }
        if (!replaced) env.push_back(*e);
    }
    for (auto& extra : options.extraEnv) env.push_back(const_cast<char*>(extra.c_str()));
    env.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        closeAll();
        return fail(std::strerror(rc));
    }

    std::unique_ptr<Process> p(new Process());
    p->pid_ = pid;
    p->pidfd_ = openPidfd(pid);
    closeFd(in[0]);
    closeFd(out[1]);
    p->stdin_ = in[1];
    p->stdout_ = out[0];
    return p;
}

Process::~Process() {
    bool alive;
    {
        std::lock_guard lock(mutex_);
        alive = !status_.has_value();
    }
    if (alive) {
        signal(SIGKILL);
        wait(-1);
    }
    closeFd(stdin_);
    closeFd(stdout_);
    closeFd(pidfd_);
}

void Process::closeStdin() { closeFd(stdin_); }

bool Process::writeAll(std::string_view bytes) {
    if (stdin_ < 0) return false;
    while (!bytes.empty()) {
        ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // EPIPE once the child is gone: no signal, just false
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reaps the child if it has ended; with block, waits for it. Called under the lock.
bool Process::reap(bool block) {
    if (status_) return true;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = decode(raw);
        signaled_ = WIFSIGNALED(raw);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (a SIGCHLD handler elsewhere); treat as gone.
        status_ = -1;
        return true;
    }
    return false;
}

bool Process::signal(int sig) {
    std::lock_guard lock(mutex_);
    if (reap(false)) return false;
    if (pidfd_ >= 0) return pidfdSignal(pidfd_, sig) == 0;
    // Without a pidfd the pid is still ours: we hold the lock and it is unreaped.
    return ::kill(pid_, sig) == 0;
}

bool Process::isRunning() {
    std::lock_guard lock(mutex_);
    return !reap(false);
}

std::optional<int> Process::wait(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds < 0 ? 0 : seconds);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (reap(false)) return status_;
        }
        int timeoutMs = -1;
        if (seconds >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            timeoutMs = static_cast<int>(left);
        }
        if (pidfd_ >= 0) {
            pollfd pfd{pidfd_, POLLIN, 0};
            int r = ::poll(&pfd, 1, timeoutMs);
            if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            int step = timeoutMs < 0 ? 5 : std::min(timeoutMs, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
        }
    }
}

// ---- ProgramPaths

std::string ProgramPaths::executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ProgramPaths::prefix() {
    std::filesystem::path exe = executable();
    if (exe.empty()) return {};
    // <prefix>/bin/Lumra; test programs live one level down as well (<build>/tests/x).
    return exe.parent_path().parent_path().string();
}

std::string ProgramPaths::helper() {
    return (std::filesystem::path(prefix()) / "libexec" / "lumra" / "lumra-shape").string();
}

std::string ProgramPaths::speaker() {
    return (std::filesystem::path(prefix()) / "libexec" / "lumra" / "lumra-say").string();
}

std::string ProgramPaths::resources() {
    return (std::filesystem::path(prefix()) / "share" / "lumra").string();
}

}  // namespace lumra
