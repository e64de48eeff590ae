#include "app/window/DesktopOpen.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/startup/Log.h"
#include "platform/store/Files.h"

extern char** environ;

namespace lumra {

namespace {

std::optional<std::string>& openerOverride() {
    static std::optional<std::string> program;
    return program;
}

// xdg-open's exit codes in words.
std::string problemOf(int status) {
    switch (status) {
    case 2: return "it does not exist";
    case 3: return "no program on this desktop opens it";
    default: return "the desktop could not open it";
    }
}

// An opener that still runs after this long has handed the target to a
// program that stays (some openers wait for it): taken.
constexpr int settleTicks = 60;  // of 50 ms

void watch(pid_t pid, DesktopOpen::Done done) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(50);
    auto ticks = std::make_shared<int>(0);
    auto pending = std::make_shared<DesktopOpen::Done>(std::move(done));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, ticks, pending] {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == 0) {
            if (++*ticks == settleTicks && *pending) {
                auto d = std::move(*pending);
                *pending = nullptr;
                d(std::nullopt);
                timer->setInterval(1000);  // still reaped when it ends
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (!*pending) return;
        auto d = std::move(*pending);
        *pending = nullptr;
        if (got < 0) {
            d(std::nullopt);
            return;
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (code == 0) {
            d(std::nullopt);
            return;
        }
        Log::write("open: the opener ended with " + std::to_string(code));
        d(problemOf(code));
    });
    timer->start();
}

void later(DesktopOpen::Done done, std::optional<std::string> problem) {
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [done = std::move(done), problem = std::move(problem)] { done(problem); });
}

}  // namespace

void DesktopOpen::setOpenerForTesting(std::optional<std::string> program) { openerOverride() = std::move(program); }

void DesktopOpen::open(const std::string& target, Done done) {
    if (!done) done = [](const std::optional<std::string>&) {};
    // A target that reads as an option would change what the opener does.
    if (target.empty() || target.front() == '-') {
        later(std::move(done), "the desktop could not open it");
        return;
    }
    std::string program = openerOverride().value_or(QStandardPaths::findExecutable("xdg-open").toStdString());
    if (program.empty()) {
        Log::write("open: no xdg-open on this desktop");
        later(std::move(done), "no program on this desktop opens it (xdg-open is missing)");
        return;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: what it starts outlives this app and never gets its
    // signals; and the default SIGPIPE and an empty mask, not ours.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string arg = target;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (failed != 0) {
        Log::write("open: could not start the opener (errno " + std::to_string(failed) + ")");
        later(std::move(done), "no program on this desktop opens it (xdg-open is missing)");
        return;
    }
    watch(pid, std::move(done));
}

void DesktopOpen::openFolder(const std::filesystem::path& folder, Done done) {
    std::error_code ec;
    if (!Files::makePrivateDirs(folder, ec) && ec)
        Log::write("open: could not create " + folder.string() + ": " + ec.message());
    open(folder.string(), std::move(done));
}

}  // namespace lumra
