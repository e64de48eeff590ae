#include "platform/system/InstanceSocket.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// A user id no account on this machine has; unique per test process.
uid_t strangerUid(int offset) { return uid_t(400000 + (::getpid() % 50000) * 2 + offset); }

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

uid_t ownerOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_uid;
}

TEST(InstanceSocket, onlyAFolderOfOurOwnWithNoAccessForOthersIsUsed) {
    const bool root = ::geteuid() == 0;
    struct Row {
        const char* name;
        std::function<void(const fs::path& runtime)> plant;
        bool inRuntime;  // else the cache fallback
        bool needsRoot = false;
    };
    const Row rows[] = {
        {"nothing there", [](const fs::path&) {}, true},
        {"ours, readable by others", [](const fs::path& r) { ::mkdir((r / "lumra").c_str(), 0755); }, true},
        {"ours, writable by others",
         [](const fs::path& r) {
             ::mkdir((r / "lumra").c_str(), 0700);
             ::chmod((r / "lumra").c_str(), 0777);
         },
         false},
        {"a link to a folder of ours",
         [](const fs::path& r) {
             fs::create_directories(r / "elsewhere");
             fs::create_directory_symlink(r / "elsewhere", r / "lumra");
         },
         false},
        {"a file", [](const fs::path& r) { writeFile(r / "lumra", "x"); }, false},
        {"another user's",
         [](const fs::path& r) {
             ::mkdir((r / "lumra").c_str(), 0700);
             ASSERT_EQ(::chown((r / "lumra").c_str(), strangerUid(0), strangerUid(0)), 0);
         },
         false, true},
        {"a runtime folder of another user",
         [](const fs::path& r) { ASSERT_EQ(::chown(r.c_str(), strangerUid(0), strangerUid(0)), 0); }, false, true},
        {"a runtime folder anyone may write",
         [](const fs::path& r) { ::chmod(r.c_str(), 0777); }, false},
    };
    for (auto& row : rows) {
        if (row.needsRoot && !root) continue;
        ScopedHome home;
        const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
        row.plant(runtime);
        auto place = InstanceSocket::find();
        ASSERT_FALSE(place.dir.empty()) << row.name << ": " << place.problem;
        const fs::path expected = row.inRuntime ? runtime / "lumra" : Paths::caches() / "instance";
        EXPECT_EQ(place.dir, expected) << row.name;
        EXPECT_EQ(modeOf(place.dir), 0700u) << row.name;
        EXPECT_EQ(ownerOf(place.dir), ::getuid()) << row.name;
        EXPECT_EQ(place.socket(), expected / "instance") << row.name;
        // The same answer for the next launch: one lock for both.
        EXPECT_EQ(InstanceSocket::find().dir, place.dir) << row.name;
    }
}

TEST(InstanceSocket, noPrivateFolderAtAllIsSaidPlainly) {
    ScopedHome home;
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    writeFile(runtime / "lumra", "x");
    const fs::path cache = home.path() / "cache-file";
    writeFile(cache, "x");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto place = InstanceSocket::find();
    EXPECT_TRUE(place.dir.empty());
    EXPECT_TRUE(place.socket().empty());
    EXPECT_NE(place.problem.find("no private folder for Lumra's instance lock"), std::string::npos) << place.problem;
    EXPECT_NE(place.problem.find((runtime / "lumra").string() + " is not a folder"), std::string::npos) << place.problem;
    // A command then tells the tool there is nothing to reach.
    EXPECT_EQ(InstanceSocket::command("dictate", place.socket()).outcome, InstanceSocket::Outcome::noFolder);
}

// Without a runtime folder, /tmp/lumra-<uid> is the place, unless another
// user made it first: then the cache folder, never the planted one. Run as a
// user of its own in a child, since /tmp is shared with every other process.
TEST(InstanceSocket, aTmpFolderAnotherUserMadeFirstIsPassedOver) {
    if (::geteuid() != 0) LUMRA_SKIP_HERE("needs root to act as two users");
    const uid_t me = strangerUid(0), other = strangerUid(1);
    const fs::path tmp = fs::path("/tmp") / ("lumra-" + std::to_string(me));
    for (bool planted : {false, true}) {
        std::error_code ec;
        fs::remove_all(tmp, ec);
        TempDir home;
        ASSERT_EQ(::chown(home.path().c_str(), me, me), 0);
        if (planted) {
            ASSERT_EQ(::mkdir(tmp.c_str(), 0777), 0);
            ::chmod(tmp.c_str(), 0777);
            ASSERT_EQ(::chown(tmp.c_str(), other, other), 0);
        }
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            if (::setresgid(me, me, me) != 0 || ::setresuid(me, me, me) != 0) ::_exit(2);
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("HOME", home.path().c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home.path() / ".cache").c_str(), 1);
            auto place = InstanceSocket::find();
            std::string out = place.dir.string() + "\n" + place.problem;
            [[maybe_unused]] auto n = ::write(report[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(report[1]);
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string dir = got.substr(0, got.find('\n'));
        if (planted) {
            EXPECT_EQ(dir, (home.path() / ".cache" / "app.lumra.Lumra" / "instance").string()) << got;
            EXPECT_EQ(ownerOf(tmp), other) << "the planted folder is left alone";
        } else {
            EXPECT_EQ(dir, (tmp / "lumra").string()) << got;
            EXPECT_EQ(ownerOf(tmp), me);
            EXPECT_EQ(modeOf(tmp), 0700u);
        }
        fs::remove_all(tmp, ec);
    }
}

TEST(InstanceSocket, commandMessagesAreTaggedAndReadOnlyWhole) {
    const std::string message = InstanceSocket::commandMessage("hold-start");
    EXPECT_EQ(InstanceSocket::commandIn(message), "hold-start");
    for (std::size_t cut = 0; cut < message.size(); ++cut)
        EXPECT_EQ(InstanceSocket::commandIn(message.substr(0, cut)), "") << cut;
    // A location handed over by a second launch is never a command.
    EXPECT_EQ(InstanceSocket::commandIn(std::string("/home/a/lumra-command\0", 22)), "");
    EXPECT_EQ(InstanceSocket::commandIn(std::string("lumra-commandX\0dictate\0", 23)), "");
}

TEST(InstanceSocket, aCommandWithNobodyListeningSaysNotRunning) {
    ScopedHome home;
    auto place = InstanceSocket::find();
    ASSERT_FALSE(place.dir.empty()) << place.problem;
    EXPECT_EQ(InstanceSocket::command("dictate", place.socket()).outcome, InstanceSocket::Outcome::notRunning);
    writeFile(place.socket(), "");  // a stale file, not a socket
    EXPECT_EQ(InstanceSocket::command("dictate", place.socket()).outcome, InstanceSocket::Outcome::notRunning);
}

}  // namespace
}  // namespace lumra::testing
