// Private modules load only from a regular file owned as the program is and
// writable by nobody else, through their versioned entry point; whatever is
// wrong is said once and answers null, never a crash.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/system/PrivateModule.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using lumra::testing::TempDir;

// A module this build makes, small and with no side effects when loaded.
const char* kModule = "lumra-text-reading.so";
const char* kEntry = "lumra_text_reading";
constexpr int kVersion = 1;

fs::path builtModule() { return PrivateModule::folder() / kModule; }

// Captures the log for the life of the object.
struct LogLines {
    LogLines() {
        PrivateModule::setLog([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogLines() { PrivateModule::setLog(nullptr); }
    std::vector<std::string> lines;
};

TEST(PrivateModule, TheProgramsModulesAreBesideItsBinFolder) {
    EXPECT_EQ(PrivateModule::folder(), lumra::testing::buildDir() / "lib" / "lumra");
    LUMRA_NEED_BUILT(builtModule());
    std::string why;
    EXPECT_NE(PrivateModule::load(builtModule(), kEntry, kVersion, why), nullptr) << why;
}

TEST(PrivateModule, WhatIsNotOurModuleIsRefusedWithItsReason) {
    LUMRA_NEED_BUILT(builtModule());
    TempDir dir;
    const fs::path copy = dir / kModule;
    fs::copy_file(builtModule(), copy);
    fs::permissions(copy, fs::perms::owner_all);
    const fs::path open = dir / "open.so";
    fs::copy_file(builtModule(), open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::others_write);
    const fs::path group = dir / "group.so";
    fs::copy_file(builtModule(), group);
    fs::permissions(group, fs::perms::owner_all | fs::perms::group_write);
    fs::create_symlink(copy, dir / "link.so");
    {
        std::ofstream(dir / "text.so") << "not a shared object";
    }
    fs::permissions(dir / "text.so", fs::perms::owner_all);
    fs::create_directory(dir / "folder.so");

    struct Case {
        const char* what;
        fs::path path;
        std::string entry;
        int version;
        const char* reason;  // in why
    };
    const std::vector<Case> cases = {
        {"missing", dir / "none.so", kEntry, kVersion, "No such file"},
        {"a link", dir / "link.so", kEntry, kVersion, "Too many levels of symbolic links"},
        {"a folder", dir / "folder.so", kEntry, kVersion, "not a regular file"},
        {"writable by others", open, kEntry, kVersion, "writable by others"},
        {"writable by the group", group, kEntry, kVersion, "writable by others"},
        {"not a shared object", dir / "text.so", kEntry, kVersion, "text.so"},
        {"no such entry point", copy, "lumra_no_such_entry", kVersion, "no entry point lumra_no_such_entry"},
        {"another version", copy, kEntry, kVersion + 1, "another version"},
        {"a relative path", fs::path(kModule), kEntry, kVersion, "no folder"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(PrivateModule::load(c.path, c.entry, c.version, why), nullptr) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    // The same file, as it should be, loads.
    std::string why;
    EXPECT_NE(PrivateModule::load(copy, kEntry, kVersion, why), nullptr) << why;
}

TEST(PrivateModule, AModuleOwnedByAnotherUserIsRefused) {
    if (::geteuid() != 0) LUMRA_SKIP_HERE("giving a file to another user needs root");
    LUMRA_NEED_BUILT(builtModule());
    TempDir dir;
    const fs::path copy = dir / kModule;
    fs::copy_file(builtModule(), copy);
    struct stat exe {};
    ASSERT_EQ(::stat("/proc/self/exe", &exe), 0);
    ASSERT_EQ(::chown(copy.c_str(), exe.st_uid + 1, exe.st_gid), 0);
    std::string why;
    EXPECT_EQ(PrivateModule::load(copy, kEntry, kVersion, why), nullptr);
    EXPECT_NE(why.find("not owned as the program is"), std::string::npos) << why;
}

TEST(PrivateModule, AMissingModuleIsSaidOnceAndAnswersNullEachTime) {
    TempDir empty;
    LogLines log;
    PrivateModule module(kModule, kEntry, kVersion);
    module.lookInForTests(empty.path());
    for (int i = 0; i < 3; ++i) {
        std::string why;
        EXPECT_EQ(module.get(&why), nullptr);
        EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind(std::string("module ") + kModule + " unavailable: ", 0), 0u) << log.lines[0];
    EXPECT_EQ(log.lines[0].find('\n'), std::string::npos);

    // Back on the program's own folder it loads, and says nothing.
    LUMRA_NEED_BUILT(builtModule());
    module.lookInForTests(std::nullopt);
    EXPECT_NE(module.get(), nullptr);
    EXPECT_EQ(log.lines.size(), 1u);
}

// Once the program ends no module is loaded: a worker that asks for one
// while the program quits gets none (and nothing is said of the module),
// rather than a load whose libraries the loader has already finalised.
// In a process of its own: whether a module asked for after the end is
// refused, for the reason said and without a word in the log.
[[noreturn]] void askAfterTheEnd() {
    LogLines log;
    PrivateModule module(kModule, kEntry, kVersion);
    PrivateModule::endLoading();
    std::string why, direct;
    const bool refused = module.get(&why) == nullptr && why == "the program is ending" &&
                         PrivateModule::load(builtModule(), kEntry, kVersion, direct) == nullptr &&
                         direct == why && log.lines.empty();
    std::_Exit(refused ? 0 : 1);
}

TEST(PrivateModule, NoModuleIsLoadedOnceTheProgramEnds) {
    LUMRA_NEED_BUILT(builtModule());
    EXPECT_EXIT(askAfterTheEnd(), ::testing::ExitedWithCode(0), "");
    // This process still loads it.
    PrivateModule module(kModule, kEntry, kVersion);
    EXPECT_NE(module.get(), nullptr);
}

}  // namespace
}  // namespace lumra
