// The Lumra program itself on Qt's offscreen platform: it launches, finishes
// a take a crash left behind, and quits cleanly on SIGTERM.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/audio/AudioTestSupport.h"
#include "app/capture/DictationMeta.h"
#include "app/startup/Settings.h"
#include "platform/store/Paths.h"
#include "platform/system/Process.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

bool eventually(const std::function<bool()>& done, double seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string logText() {
    auto file = Paths::logs() / "Lumra.log";
    std::error_code ec;
    return fs::exists(file, ec) ? readFile(file) : std::string();
}

std::size_t count(const std::string& all, const std::string& text) {
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

std::optional<json> metaOf(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir / "meta.json", ec)) return std::nullopt;
    auto j = json::parse(readFile(dir / "meta.json"), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

TEST(AppProgramE2e, LaunchesFinishesALeftTakeAndQuitsOnSigterm) {
    fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    ScopedHome home;  // the child inherits HOME and the XDG folders

    const std::string name = "2026-12-20_101010.lumra";
    fs::path dir = Settings::saveDirURL() / name;
    fs::create_directories(dir);
    ASSERT_TRUE(writeTake(dir / "audio.m4a", speechAt48k(), false));
    writeFile(dir / "meta.json",
              DictationMeta::opening(name, "2026-12-20T09:10:10Z", "Lumra 0.1.0", "/usr/bin/lumra", dir.string()).dump());

    Process::Options options;
    options.argv = {program.string()};
    options.extraEnv = {"QT_QPA_PLATFORM=offscreen"};
    std::string why;
    auto app = Process::spawn(options, &why);
    ASSERT_TRUE(app) << why;

    ASSERT_TRUE(eventually([&] {
        auto meta = metaOf(dir);
        return meta && meta->value("sessionReady", false);
    })) << logText();
    auto meta = metaOf(dir);
    EXPECT_EQ((*meta)["transcript"], "done");
    // Audio is kept for no time unless the person chose otherwise: it went to
    // the Trash, not away.
    EXPECT_EQ((*meta)["audio"], "removed");
    EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
    EXPECT_TRUE(fs::exists(dir / "transcript.json"));

    ASSERT_TRUE(app->signal(SIGTERM));
    auto status = app->wait(30);
    ASSERT_TRUE(status) << "the app did not quit";
    EXPECT_EQ(*status, 0);
    auto log = logText();
    EXPECT_EQ(count(log, "recovery: " + name + " was cut short"), 1u) << log;
    EXPECT_EQ(count(log, "dictation: take #"), 0u) << "no take was started";
}

// Started as a shell starts it (SIGPIPE at its default) with its output on
// a pipe whose reader is already gone: the write fails and the program ends
// as it would have, not by the signal.
TEST(AppProgramE2e, AnOutputWhoseReaderLeftDoesNotEndTheProgramBySigpipe) {
    fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        std::signal(SIGPIPE, SIG_DFL);
        ::execl(program.c_str(), program.c_str(), "--version", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status));
}

TEST(AppProgramE2e, ASecondLaunchHandsItsFoldersToTheFirstAndExits) {
    fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    ScopedHome home;

    const std::string name = "2026-12-21_101010.lumra";
    fs::path dir = Settings::saveDirURL() / name;
    fs::create_directories(dir);
    writeFile(dir / "meta.json", R"({"kind":"dictation","title":"t","startedAt":"2026-12-21T09:10:10Z","sessionReady":true})");
    writeFile(dir / "transcript.json", R"({"version":1,"text":"hello there","segments":[],"words":[]})");
    writeFile(dir / "session.json", R"({"recording":{"duration":2.0},"annotations":[]})");
    fs::path stranger = home.path() / "notes";
    fs::create_directories(stranger);

    Process::Options options;
    options.argv = {program.string()};
    // Pages "open" in a browser that does nothing.
    options.extraEnv = {"QT_QPA_PLATFORM=offscreen", "BROWSER=/bin/true"};
    std::string why;
    auto first = Process::spawn(options, &why);
    ASSERT_TRUE(first) << why;
    ASSERT_TRUE(eventually([&] { return logText().find("dictation: take-protocol") != std::string::npos; })) << logText();

    Process::Options again = options;
    again.argv = {program.string(), dir.string(), stranger.string()};
    auto second = Process::spawn(again, &why);
    ASSERT_TRUE(second) << why;
    auto secondStatus = second->wait(60);
    ASSERT_TRUE(secondStatus) << "the second launch did not exit";
    EXPECT_EQ(*secondStatus, 0);

    // The running one opened the capture's page and refused the other folder.
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "index.html"); }, 60)) << logText();
    EXPECT_TRUE(eventually([&] {
        return logText().find("open: not a capture folder, nothing opened: " + stranger.string()) != std::string::npos;
    }, 20)) << logText();
    EXPECT_FALSE(fs::exists(stranger / "index.html"));
    EXPECT_EQ(count(logText(), "dictation: take-protocol"), 1u) << "one Lumra ran";

    ASSERT_TRUE(first->signal(SIGTERM));
    auto status = first->wait(30);
    ASSERT_TRUE(status) << "the app did not quit";
    EXPECT_EQ(*status, 0);
}

// A desktop whose session bus has no accessibility bus to give: Lumra starts,
// says the field cannot be read, finishes the take left behind and quits.
TEST(AppProgramE2e, StartsAndWorksOnADesktopWithoutTheAccessibilityBus) {
    fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    DesktopOptions o;
    o.windowManager = false;
    o.accessibility = false;
    o.activation = false;
    DesktopSession desk(o);  // its display and bare bus, for the child too
    LUMRA_NEED_DESKTOP(desk);
    ScopedHome home;

    const std::string name = "2026-12-22_101010.lumra";
    fs::path dir = Settings::saveDirURL() / name;
    fs::create_directories(dir);
    ASSERT_TRUE(writeTake(dir / "audio.m4a", speechAt48k(), false));
    writeFile(dir / "meta.json",
              DictationMeta::opening(name, "2026-12-22T09:10:10Z", "Lumra 0.1.0", "/usr/bin/lumra", dir.string()).dump());

    Process::Options options;
    options.argv = {program.string()};
    options.extraEnv = {"QT_QPA_PLATFORM=offscreen", "AT_SPI_BUS_ADDRESS="};
    std::string why;
    auto app = Process::spawn(options, &why);
    ASSERT_TRUE(app) << why;
    EXPECT_TRUE(eventually([&] { return logText().find("dictation: no accessibility bus on this desktop") != std::string::npos; }))
        << logText();
    ASSERT_TRUE(eventually([&] {
        auto meta = metaOf(dir);
        return meta && meta->value("sessionReady", false);
    })) << logText();
    EXPECT_EQ((*metaOf(dir))["transcript"], "done");
    EXPECT_NE(logText().find("accessibility=none"), std::string::npos) << logText();

    ASSERT_TRUE(app->signal(SIGTERM));
    auto status = app->wait(30);
    ASSERT_TRUE(status) << "the app did not quit";
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace lumra::testing
