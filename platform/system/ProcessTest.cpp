#include "platform/system/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/system/HelperCheck.h"
#include "platform/system/MemoryPressure.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

std::unique_ptr<Process> shell(const std::string& script, bool in = true, bool out = true) {
    Process::Options o;
    o.argv = {"/bin/sh", "-c", script};
    o.pipeStdin = in;
    o.pipeStdout = out;
    std::string why;
    auto p = Process::spawn(o, &why);
    EXPECT_TRUE(p) << why;
    return p;
}

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(Process, ChildSeesEndOfInputOnceWeCloseIt) {
    // A leaked write end (in us or in the child) would keep cat reading for ever.
    auto p = shell("cat; echo done");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->writeAll("hello\n"));
    p->closeStdin();
    EXPECT_EQ(readAll(p->stdoutFd()), "hello\ndone\n");
    EXPECT_EQ(p->wait(10), 0);
}

TEST(Process, ExitStatusAndSignals) {
    struct Case {
        const char* script;
        int status;
        bool signaled;
    } cases[] = {
        {"exit 0", 0, false},
        {"exit 1", 1, false},
        {"exit 64", 64, false},
        {"kill -TERM $$", 128 + SIGTERM, true},
        {"kill -KILL $$", 128 + SIGKILL, true},
    };
    for (auto& c : cases) {
        auto p = shell(c.script, false, false);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->wait(10), c.status) << c.script;
        EXPECT_EQ(p->endedBySignal(), c.signaled) << c.script;
        EXPECT_EQ(p->exitStatus(), c.status);
    }
}

TEST(Process, SignalsOnlyItsOwnUnreapedChild) {
    auto p = shell("exec sleep 30", true, false);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isRunning());
    EXPECT_TRUE(p->signal(SIGTERM));
    EXPECT_EQ(p->wait(10), 128 + SIGTERM);
    EXPECT_FALSE(p->isRunning());
    // Reaped: the pid may belong to someone else now, so nothing is sent.
    EXPECT_FALSE(p->signal(SIGKILL));
    EXPECT_FALSE(p->signal(0));
}

TEST(Process, WaitWithTimeoutLeavesARunningChildAlone) {
    auto p = shell("exec sleep 30", false, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->wait(0.01), std::nullopt);
    EXPECT_TRUE(p->isRunning());
}

TEST(Process, DestructorKillsAndReaps) {
    int pid;
    {
        auto p = shell("exec sleep 30", false, false);
        ASSERT_TRUE(p);
        pid = p->pid();
    }
    int raw;
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ChildGetsOnlyItsThreeStandardDescriptors) {
    // An inheritable descriptor of ours must not leak into the child.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 57), 57);
    ::close(fd);
    auto p = shell("[ -e /proc/self/fd/57 ] && echo open || echo closed; readlink /proc/self/fd/2", false, true);
    ASSERT_TRUE(p);
    EXPECT_EQ(readAll(p->stdoutFd()), "closed\n/dev/null\n");
    EXPECT_EQ(p->wait(10), 0);
    ::close(57);
}

TEST(Process, WritingToADeadChildFailsWithoutSigpipe) {
    auto p = shell("exit 0", true, false);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->wait(10), 0);
    std::string big(1 << 20, 'x');
    EXPECT_FALSE(p->writeAll(big));  // EPIPE; a SIGPIPE would have ended this test program
    p->closeStdin();
    EXPECT_FALSE(p->writeAll("x"));
}

TEST(Process, ChildDoesNotInheritIgnoredSigpipe) {
    auto p = shell("grep SigIgn /proc/self/status", false, true);
    ASSERT_TRUE(p);
    auto line = readAll(p->stdoutFd());
    ASSERT_EQ(p->wait(10), 0);
    auto hex = line.substr(line.find_first_of("0123456789abcdef"));
    unsigned long long mask = std::stoull(hex, nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(Process, EnvironmentAndWorkingFolder) {
    testing::TempDir dir;
    Process::Options o;
    o.argv = {"/bin/sh", "-c", "pwd; echo \"$LUMRA_TEST_VALUE\""};
    o.extraEnv = {"LUMRA_TEST_VALUE=a b"};
    o.pipeStdout = true;
    o.workingDirectory = dir.path().string();
    auto p = Process::spawn(o);
    ASSERT_TRUE(p);
    EXPECT_EQ(readAll(p->stdoutFd()), std::filesystem::canonical(dir.path()).string() + "\na b\n");
    EXPECT_EQ(p->wait(10), 0);
}

TEST(Process, MissingProgramIsAReasonNotACrash) {
    Process::Options o;
    o.argv = {"/nonexistent/lumra-shape", "--model", "x"};
    std::string why;
    EXPECT_EQ(Process::spawn(o, &why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Process::spawn(Process::Options{}, &why), nullptr);
}

TEST(ProgramPaths, FollowTheInstalledLayout) {
    namespace fs = std::filesystem;
    EXPECT_EQ(ProgramPaths::executable(), fs::read_symlink("/proc/self/exe").string());
    fs::path prefix = ProgramPaths::prefix();
    EXPECT_EQ(prefix, fs::path(ProgramPaths::executable()).parent_path().parent_path());
    EXPECT_EQ(fs::path(ProgramPaths::helper()), prefix / "libexec/lumra/lumra-shape");
    EXPECT_EQ(fs::path(ProgramPaths::resources()), prefix / "share/lumra");
}

TEST(HelperCheck, OnlyARegularExecutableFileRuns) {
    testing::TempDir dir;
    auto exe = dir / "helper";
    testing::writeFile(exe, "#!/bin/sh\n");
    ::chmod(exe.c_str(), 0755);
    auto plain = dir / "plain";
    testing::writeFile(plain, "x");
    ::chmod(plain.c_str(), 0644);
    EXPECT_TRUE(HelperCheck::canRun(exe.string()));
    EXPECT_FALSE(HelperCheck::canRun(plain.string()));
    EXPECT_FALSE(HelperCheck::canRun(dir.path().string()));
    EXPECT_FALSE(HelperCheck::canRun((dir / "missing").string()));
    EXPECT_FALSE(HelperCheck::canRun(""));
    EXPECT_NE(std::string(HelperCheck::kernels()), "");
}

TEST(MemoryPressure, SilentWithoutTheKernelFile) {
    auto source = MemoryPressure::start(Queue("app.lumra.Lumra.test"), [](MemoryPressure::Level) {},
                                        {"/nonexistent/pressure/memory", "/nonexistent/pressure/memory"});
    EXPECT_FALSE(source->watching());
}

TEST(MemoryPressure, StartsAndStopsCleanly) {
    // Whether the trigger is accepted depends on the kernel; either way it stops at once.
    for (int i = 0; i < 3; ++i) {
        auto source = MemoryPressure::start(Queue("app.lumra.Lumra.test"), [](MemoryPressure::Level) {});
        if (::access("/proc/pressure/memory", R_OK | W_OK) != 0) {
            EXPECT_FALSE(source->watching());
        }
    }
}

}  // namespace
}  // namespace lumra
