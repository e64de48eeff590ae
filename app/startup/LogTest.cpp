#include "app/startup/Log.h"

#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::Log;
using lumra::Paths;
using lumra::testing::readFile;
using lumra::testing::ScopedHome;
using lumra::testing::writeFile;

namespace {

std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::istringstream in(readFile(file));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The message part of a line, after "yyyy-MM-dd HH:mm:ss ".
std::string message(const std::string& line) { return line.size() > 20 ? line.substr(20) : std::string(); }

}  // namespace

TEST(Log, CreatesAPrivateFolderAndFileAndStampsEachLine) {
    ScopedHome home;
    ::umask(0022);
    ASSERT_FALSE(fs::exists(Paths::logs()));
    Log::write("dictation: first");
    Log::write("shape: second");
    ASSERT_TRUE(Log::flush());
    fs::path file = Paths::logs() / "Lumra.log";
    struct stat st {};
    ASSERT_EQ(::stat(Paths::logs().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto got = lines(file);
    ASSERT_EQ(got.size(), 2u);
    std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .*)");
    EXPECT_TRUE(std::regex_match(got[0], stamp)) << got[0];
    EXPECT_EQ(message(got[0]), "dictation: first");
    EXPECT_EQ(message(got[1]), "shape: second");
}

TEST(Log, AppendsToAnExistingLogAndNeverRewritesIt) {
    ScopedHome home;
    fs::path file = Paths::logs() / "Lumra.log";
    writeFile(file, "earlier line\n");
    Log::write("a: b");
    ASSERT_TRUE(Log::flush());
    auto got = lines(file);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "earlier line");
    EXPECT_EQ(message(got[1]), "a: b");

    // An open that fails for another reason than a missing file (here a
    // planted symlink) loses the line and leaves every file alone.
    fs::path elsewhere = home.path() / "elsewhere";
    writeFile(elsewhere, "not the log\n");
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    Log::write("a: lost");
    ASSERT_TRUE(Log::flush());
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(readFile(elsewhere), "not the log\n");
}

TEST(Log, ControlCharactersBecomeBlanks) {
    ScopedHome home;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ink: a\nb", "ink: a b"},
        {"ink: a\r\n2026-01-01 00:00:00 forged", "ink: a  2026-01-01 00:00:00 forged"},
        {std::string("ink: nul\0tab\tesc\x1b del\x7f", sizeof("ink: nul\0tab\tesc\x1b del\x7f") - 1),
         "ink: nul tab esc  del "},
        {"ink: c1 \xc2\x85 sep \xe2\x80\xa8 ok \xc3\xa9", "ink: c1   sep   ok \xc3\xa9"},
        {"ink: %s %n {}", "ink: %s %n {}"},
    };
    for (auto& c : cases) Log::write(c.in);
    ASSERT_TRUE(Log::flush());
    auto got = lines(Paths::logs() / "Lumra.log");
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(message(got[i]), cases[i].out);
}

TEST(Log, RotatesOnlyOnceTheFilePassesTheLimit) {
    ScopedHome home;
    fs::path file = Paths::logs() / "Lumra.log";
    fs::path old = Paths::logs() / "Lumra.old.log";
    writeFile(old, "older\n");
    writeFile(file, std::string(999999, 'x') + "\n");  // exactly 1000000 bytes
    Log::write("a: appended");
    ASSERT_TRUE(Log::flush());
    EXPECT_GT(fs::file_size(file), 1000000u);
    EXPECT_EQ(readFile(old), "older\n");
    Log::write("a: fresh");
    ASSERT_TRUE(Log::flush());
    auto fresh = lines(file);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(message(fresh[0]), "a: fresh");
    EXPECT_GT(fs::file_size(old), 1000000u);
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    ScopedHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) Log::write("t: " + std::to_string(t) + " " + std::string(200, 'a' + t));
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(Log::flush());
    auto got = lines(Paths::logs() / "Lumra.log");
    ASSERT_EQ(got.size(), 200u);
    std::regex whole(R"(t: [0-3] ([a-d])\1{199})");
    for (auto& l : got) EXPECT_TRUE(std::regex_match(message(l), whole)) << l;
}

TEST(Log, FlushFromTheLogQueueFailsAtOnce) {
    ScopedHome home;
    bool refused = false;
    ASSERT_TRUE(Log::queue().sync([&] { refused = !Log::flush(); }));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(Log::flush());
}

TEST(Log, TimedLogsOnlySlowBodies) {
    ScopedHome home;
    Log::reportTimed("ink stop", 150.4);
    Log::reportTimed("ink clear", 99.0);
    Log::reportTimed("edge", 100.0);
    ASSERT_TRUE(Log::flush());
    auto got = lines(Paths::logs() / "Lumra.log");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(message(got[0]), "sphere: main thread busy 150ms (ink stop)");
    EXPECT_EQ(message(got[1]), "sphere: main thread busy 100ms (edge)");

    // The result passes through and an exception is still measured.
    EXPECT_EQ(Log::timed("fast", [] { return 7; }), 7);
    EXPECT_THROW(Log::timed("throws", []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}
