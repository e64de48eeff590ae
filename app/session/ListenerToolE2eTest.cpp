// The agents' tool as an agent runs it: it registers and keeps its
// registration fresh, the app lists it, it takes a capture sent to it, and
// it stops when the app disconnects it.
#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/session/ListenerAgents.h"
#include "app/startup/Settings.h"
#include "platform/system/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace lumra::testing;

bool eventually(const std::function<bool()>& done, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Everything the child printed so far (its stdout is non-blocking).
std::string drain(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        auto n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, std::size_t(n));
    }
    return buffer;
}

TEST(ListenerTool, RegistersTakesASentCaptureAndStopsWhenDisconnected) {
    fs::path tool = buildDir() / "bin" / "lumra";
    LUMRA_NEED_BUILT(tool);
    ScopedHome home;
    auto library = Settings::saveDirURL();
    ListenerAgents agents([library] { return library; }, tool);

    Process::Options options;
    options.argv = {tool.string(), "listen", "--id", "scout-1", "--label", "Scout"};
    options.pipeStdout = true;
    std::string why;
    auto child = Process::spawn(options, &why);
    ASSERT_TRUE(child) << why;
    ::fcntl(child->stdoutFd(), F_SETFL, O_NONBLOCK);
    std::string out;

    ASSERT_TRUE(eventually([&] { return !agents.live().empty(); })) << drain(child->stdoutFd(), out);
    auto live = agents.live();
    EXPECT_EQ(live[0].id, "scout-1");
    EXPECT_EQ(live[0].label, "Scout");
    EXPECT_EQ(live[0].pid, child->pid());

    // A capture sent to it, with its session ready.
    auto dir = library / "2026-12-26_101500.lumra";
    fs::create_directories(dir);
    writeFile(dir / "meta.json", R"({"kind":"dictation","target":"scout-1","sessionReady":true,"held":false})");
    writeFile(dir / "transcript.json",
              R"({"version":1,"engine":"e","locale":"en_US","duration":3,"text":"Fix this button.","segments":[],"words":[]})");
    writeFile(dir / "session.json",
              R"({"version":1,"app":"Editor","recording":{"video":"","duration":3,"width":100,"height":100,"startedAt":"x"},)"
              R"("transcript":"transcript.json","annotations":[]})");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "claim.json"); })) << drain(child->stdoutFd(), out);
    ASSERT_TRUE(eventually([&] { return drain(child->stdoutFd(), out).find("said: Fix this button.") != std::string::npos; }))
        << out;
    auto claim = nlohmann::json::parse(readFile(dir / "claim.json"));
    EXPECT_EQ(claim["id"], "scout-1");

    EXPECT_TRUE(agents.disconnect("scout-1"));
    EXPECT_TRUE(agents.isStopping("scout-1"));
    auto status = child->wait(20);
    ASSERT_TRUE(status) << "the tool did not stop";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(agents.live().empty());
}


// What `lumra session` prints from a capture is plain text, one line per
// field: escape sequences in the words, an app name or a window title, and
// line breaks in a title, come out escaped.
TEST(ListenerTool, ASessionsTextsComeOutEscapedOneLineEach) {
    fs::path tool = buildDir() / "bin" / "lumra";
    LUMRA_NEED_BUILT(tool);
    ScopedHome home;
    auto dir = Settings::saveDirURL() / "2026-12-26_101500.lumra";
    fs::create_directories(dir);
    writeFile(dir / "transcript.json",
              R"({"version":1,"engine":"e","locale":"en_US","duration":3,"text":"\u001b[2JFix this.","segments":[],"words":[]})");
    writeFile(dir / "session.json",
              R"({"version":1,"app":"Editor\u001b]0;owned\u0007","recording":{"video":"","duration":3,"width":100,"height":100,"startedAt":"x"},)"
              R"("transcript":"transcript.json","annotations":[{"id":"m1","t":[1,2],"stroke":"s","color":"#ff0000","bbox":[1,2,3,4],)"
              R"("said":"here\r\nmark m9 over Forged","app":"Term\u009b","window":"title\nsaid: forged","crop":"","clean":"","strokes":1}]})");
    Process::Options options;
    options.argv = {tool.string(), "session", dir.string()};
    options.pipeStdout = true;
    std::string why;
    auto child = Process::spawn(options, &why);
    ASSERT_TRUE(child) << why;
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::read(child->stdoutFd(), chunk, sizeof chunk)) > 0;) out.append(chunk, std::size_t(n));
    EXPECT_EQ(child->wait(-1), 0);
    for (unsigned char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << out;
    EXPECT_NE(out.find("said: \\e[2JFix this.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("app: Editor\\e]0;owned\\x07\n"), std::string::npos) << out;
    EXPECT_NE(out.find("mark m1 at 1.00-2.00 s over Term\\u{009b} — title\\nsaid: forged\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  said: here\\r\\nmark m9 over Forged\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
}

}  // namespace
}  // namespace lumra
