#include "tests/support/Children.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <iterator>

#include <gtest/gtest.h>

#include <cctype>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lumra::testing {

namespace {

std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        all[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

bool reapWithin(pid_t pid, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

pid_t spawnChild(const std::vector<std::string>& given, const ChildOptions& options) {
    if (given.empty()) return -1;
    // A program that is not installed fails the test by its name, not as an
    // exit code of 127 somewhere down the line.
    if (!onPath(given[0])) {
        ADD_FAILURE() << "test program not found: " << given[0] << " (./dev installs the package that has it)";
        return -1;
    }
    // The child dies with the thread that started it, so a killed test leaves
    // no server behind (setpriv sets the parent-death signal, then execs).
    static const bool setpriv = onPath("setpriv");
    std::vector<std::string> args;
    if (setpriv) args = {"setpriv", "--pdeathsig", "KILL", "--"};
    args.insert(args.end(), given.begin(), given.end());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto env = mergedEnv(options.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = options.output.empty() ? std::string("/dev/null") : options.output.string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The child gets 0-2 (and the kept descriptor as 3) and nothing else: a
    // server that outlives a killed test must not hold, say, a lock file the
    // test's parent had open.
    if (options.keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.keepFd, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, options.keepFd >= 0 ? 4 : 3);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void stopChild(pid_t pid, double grace) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    if (!reapWithin(pid, grace)) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Whatever the child left in its group goes too.
    ::kill(-pid, SIGKILL);
}

int runChild(const std::vector<std::string>& args, const ChildOptions& options, double seconds, std::string* output) {
    ChildOptions o = options;
    std::string tmp;
    if (output) {
        char pattern[] = "/tmp/lumra-child-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) return -1;
        ::close(fd);
        tmp = pattern;
        o.output = tmp;
    }
    const pid_t pid = spawnChild(args, o);
    if (pid < 0) return -1;
    int status = 0;
    bool done = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            done = true;
            break;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!done) stopChild(pid, 0.5);
    if (output) {
        std::ifstream in(tmp);
        std::ostringstream s;
        s << in.rdbuf();
        *output = s.str();
        ::unlink(tmp.c_str());
    }
    if (!done) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string& tool) {
    if (tool.find('/') != std::string::npos) return ::access(tool.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string readyLine(int fd, double hangGuard) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(hangGuard);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 1000);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
        auto nl = line.find('\n');
        if (nl != std::string::npos) return line.substr(0, nl);
    }
    return {};
}

int exitWhileRunning(const std::function<void()>& step) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        static std::atomic<int> rounds{0};
        std::thread([step] {
            for (;;) {
                step();
                rounds.fetch_add(1);
            }
        }).detach();
        while (rounds.load() < 20) std::this_thread::yield();
        std::exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool eventually(const std::function<bool()>& f, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace lumra::testing
