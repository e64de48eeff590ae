// The Lumra program and the `lumra` tool as a person runs them: the tool's
// key commands drive takes in the running app, a quit with a connection
// still open ends cleanly, and without a private folder no engine starts.

#include <chrono>
#include <csignal>
#include <thread>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/store/Paths.h"
#include "platform/system/InstanceSocket.h"
#include "platform/system/Process.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& all, const std::string& text) {
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

fs::path program() { return buildDir() / "bin" / "Lumra"; }
fs::path tool() { return buildDir() / "bin" / "lumra"; }

TEST(SingleInstanceE2e, theToolsCommandsDriveTakesFiveTimesInARow) {
    LUMRA_NEED_BUILT(program());
    LUMRA_NEED_BUILT(tool());
    DesktopOptions options;
    options.pulse = true;
    DesktopSession desk(options);
    LUMRA_NEED_DESKTOP(desk);
    fs::path settings = desk.home() / ".config" / "Lumra";
    fs::create_directories(settings);
    std::ofstream(settings / "app.lumra.Lumra.json") << R"({"onboardingDone":true,"onboardingJudged":true})";

    // Not running yet: said plainly, nothing done.
    std::string said;
    EXPECT_EQ(desk.run({"/bin/sh", "-c", "\"$0\" dictate 2>&1", tool().string()}, 20, &said), 3);
    EXPECT_EQ(said, "lumra: Lumra is not running; start it first\n");

    const fs::path log = Paths::logs() / "Lumra.log";
    const pid_t app = desk.launch({program().string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: take-protocol") != std::string::npos; }, 30))
        << desk.logOf(app) << slurp(log);
    // Until its keys are wired the app answers that it is still starting; a cancel does nothing while idle.
    ASSERT_TRUE(eventually([&] { return desk.run({tool().string(), "cancel"}) == 0; }, 30)) << slurp(log);
    auto ended = [&](std::size_t n) { return count(slurp(log), " end ") >= n; };

    // dictate, five times: start, stop, start, stop, start.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(desk.run({tool().string(), "dictate"}), 0) << "dictate #" << i + 1 << "\n" << slurp(log);
        const std::size_t takes = std::size_t(i / 2 + 1);
        if (i % 2 == 0) {
            ASSERT_TRUE(eventually([&] { return count(slurp(log), " start shortcut") == takes; }, 20)) << slurp(log);
            ASSERT_TRUE(eventually([&] { return count(slurp(log), "dictation: first sample") >= takes; }, 30))
                << slurp(log);
        } else {
            ASSERT_TRUE(eventually([&] { return count(slurp(log), " stop shortcut") == takes; }, 20)) << slurp(log);
            ASSERT_TRUE(eventually([&] { return ended(takes); }, 60)) << slurp(log);
        }
    }
    // cancel plays Esc on the take the fifth dictate started.
    ASSERT_EQ(desk.run({tool().string(), "cancel"}), 0);
    EXPECT_TRUE(eventually([&] { return count(slurp(log), " stop esc") == 1; }, 20)) << slurp(log);
    ASSERT_TRUE(eventually([&] { return ended(3); }, 60)) << slurp(log);

    // hold-start / hold-stop, five times: each hold is a take of its own.
    for (int i = 0; i < 5; ++i) {
        const std::size_t before = count(slurp(log), " start shortcut");
        ASSERT_EQ(desk.run({tool().string(), "hold-start"}), 0);
        ASSERT_TRUE(eventually([&] { return count(slurp(log), " start shortcut") == before + 1; }, 20)) << slurp(log);
        ASSERT_TRUE(eventually([&] { return count(slurp(log), "dictation: first sample") >= before + 1; }, 30));
        // The person holds the key past the tap limit, so the release stops the take.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_EQ(desk.run({tool().string(), "hold-stop"}), 0);
        ASSERT_TRUE(eventually([&] { return count(slurp(log), " stop hold") == std::size_t(i + 1); }, 20))
            << slurp(log);
        ASSERT_TRUE(eventually([&] { return ended(4 + std::size_t(i)); }, 60)) << slurp(log);
    }
    EXPECT_EQ(count(slurp(log), "hold-key: lumra dictate"), 5u);
    EXPECT_EQ(count(slurp(log), "hold-key: lumra hold-stop"), 5u);
    EXPECT_EQ(count(slurp(log), "dictation: take-protocol"), 1u) << "one Lumra ran";
    desk.stop(app);
}

// A connection another process of the user left open when the app quits.
TEST(SingleInstanceE2e, aQuitWithAConnectionStillOpenEndsCleanly) {
    LUMRA_NEED_BUILT(program());
    ScopedHome home;
    Process::Options options;
    options.argv = {program().string()};
    options.extraEnv = {"QT_QPA_PLATFORM=offscreen"};
    std::string why;
    auto app = Process::spawn(options, &why);
    ASSERT_TRUE(app) << why;
    const fs::path log = Paths::logs() / "Lumra.log";
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: take-protocol") != std::string::npos; }, 60))
        << slurp(log);

    const fs::path socket = InstanceSocket::find().socket();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    // The socket listens once the launch is through, a little after the log's line.
    int fd = -1;
    ASSERT_TRUE(eventually(
        [&] {
            if (fd < 0) fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
            ::close(fd);
            fd = -1;
            return false;
        },
        30))
        << std::strerror(errno);
    // The app has taken the connection once a command behind it is answered
    // (until its keys are wired it answers that it is still starting).
    ASSERT_TRUE(eventually([&] { return InstanceSocket::command("cancel", socket).answer == "ok"; }, 30));

    ASSERT_TRUE(app->signal(SIGTERM));
    auto status = app->wait(30);
    ::close(fd);
    ASSERT_TRUE(status) << "the app did not quit";
    EXPECT_FALSE(app->endedBySignal()) << "status " << *status;
    EXPECT_EQ(*status, 0);
}

// No folder of the user's own for the lock: the app says why and runs no engine.
TEST(SingleInstanceE2e, withoutAPrivateFolderNoSecondEngineStarts) {
    LUMRA_NEED_BUILT(program());
    ScopedHome home;
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    writeFile(runtime / "lumra", "planted");
    writeFile(Paths::caches() / "instance", "planted");
    const fs::path out = home.path() / "out.txt";
    Process::Options options;
    options.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", program().string(), out.string()};
    options.extraEnv = {"QT_QPA_PLATFORM=offscreen"};
    options.stderrToNull = false;
    std::string why;
    auto app = Process::spawn(options, &why);
    ASSERT_TRUE(app) << why;
    auto status = app->wait(60);
    ASSERT_TRUE(status) << "it ran on";
    EXPECT_EQ(*status, 1);
    const std::string said = slurp(out);
    EXPECT_NE(said.find("Lumra cannot start: no private folder for Lumra's instance lock: "), std::string::npos) << said;
    EXPECT_NE(said.find((runtime / "lumra").string() + " is not a folder"), std::string::npos) << said;
    EXPECT_EQ(slurp(Paths::logs() / "Lumra.log").find("dictation: take-protocol"), std::string::npos);
}

}  // namespace
}  // namespace lumra::testing
