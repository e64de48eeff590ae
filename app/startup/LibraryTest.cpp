#include "app/startup/Library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/startup/Log.h"
#include "app/startup/RecordingPackage.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::Library;
using lumra::testing::readFile;
using lumra::testing::ScopedHome;
using lumra::testing::TempDir;
using lumra::testing::writeFile;

TEST(Library, StoredPathsResolveSafely) {
    fs::path home = "/home/u", docs = "/home/u/Dokumente";
    struct Case {
        std::optional<std::string> stored;
        fs::path expected;
    } cases[] = {
        {std::nullopt, docs / "Lumra"},
        {"", docs / "Lumra"},
        {"/data/captures", "/data/captures"},
        {"~", home},
        {"~/Captures", home / "Captures"},
        {"captures", docs / "Lumra"},
        {"./x", docs / "Lumra"},
        {"~other/x", docs / "Lumra"},
    };
    for (auto& c : cases) EXPECT_EQ(Library::defaultPath(c.stored, home, docs), c.expected) << c.stored.value_or("(none)");
}

// Whether a new capture can be made in the library, judged without making
// anything: each way a folder can be unusable gives its few words.
TEST(Library, SaysWhyTheFolderCannotTakeACapture) {
    lumra::testing::TempDir dir;
    lumra::testing::writeFile(dir / "file", "x");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0500);
    struct Case {
        fs::path library;
        std::optional<std::string> problem;
    } cases[] = {
        {dir.path(), std::nullopt},
        {dir / "new" / "Lumra", std::nullopt},
        {dir / "file", "not a folder"},
        {dir / "fifo", "not a folder"},
        {dir / "file" / "Lumra", "not a folder"},
        {dir / "locked", ::geteuid() == 0 ? std::nullopt : std::optional<std::string>("not writable")},
        {dir / "locked" / "Lumra", ::geteuid() == 0 ? std::nullopt : std::optional<std::string>("not writable")},
    };
    for (auto& c : cases) EXPECT_EQ(Library::problem(c.library), c.problem) << c.library;
    EXPECT_FALSE(fs::exists(dir / "new")) << "nothing is made";
    ::chmod((dir / "locked").c_str(), 0700);
    EXPECT_EQ(Library::problemWords(std::make_error_code(std::errc::read_only_file_system)), "read-only");
    EXPECT_EQ(Library::problemWords(std::make_error_code(std::errc::permission_denied)), "not writable");
    EXPECT_EQ(Library::problemWords(std::make_error_code(std::errc::no_space_on_device)), "the disk is full");
    lumra::testing::ScopedHome home;
    EXPECT_EQ(Library::fallbackPath(), home.path() / ".local" / "share" / "Lumra" / "Captures");
}

TEST(Library, ARelativePathIsLoggedOnce) {
    ScopedHome home;
    std::string odd = "relative-" + std::to_string(::getpid());
    EXPECT_EQ(Library::path(odd), lumra::Paths::documents() / "Lumra");
    EXPECT_EQ(Library::path(odd), lumra::Paths::documents() / "Lumra");
    ASSERT_TRUE(lumra::Log::flush());
    std::string log = readFile(lumra::Paths::logs() / "Lumra.log");
    std::size_t first = log.find(odd);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(odd, first + 1), std::string::npos);
}

TEST(Library, ListsCaptureFoldersNewestFirst) {
    TempDir dir;
    fs::path lib = dir / "lib";
    for (auto name : {"2026-03-07_140509.lumra", "2026-03-07_140509-1.lumra", "2026-03-08_090000.lumra",
                      "2026-03-09_090000.other", "renamed by the user.lumra"})
        writeFile(lib / name / "meta.json", "{}");
    fs::create_directories(lib / "2026-03-10_090000.lumra");  // no meta.json
    writeFile(lib / "2026-03-11_090000.lumra", "a plain file");

    auto got = Library::recordings(lib);
    ASSERT_EQ(got.size(), 4u);
    // The renamed folder was made just now, so its creation date is the newest.
    EXPECT_EQ(got[0].filename(), "renamed by the user.lumra");
    EXPECT_EQ(got[1].filename(), "2026-03-08_090000.lumra");
    std::set<std::string> sameSecond{got[2].filename().string(), got[3].filename().string()};
    EXPECT_EQ(sameSecond, (std::set<std::string>{"2026-03-07_140509.lumra", "2026-03-07_140509-1.lumra"}));

    // Equal dates keep the listing's order.
    std::vector<std::string> listed;
    for (auto& e : fs::directory_iterator(lib))
        if (e.path().filename().string().rfind("2026-03-07", 0) == 0) listed.push_back(e.path().filename().string());
    EXPECT_EQ((std::vector<std::string>{got[2].filename().string(), got[3].filename().string()}), listed);

    // A link to a folder elsewhere is not one of the library's captures.
    writeFile(dir / "elsewhere" / "meta.json", "{}");
    fs::create_directory_symlink(dir / "elsewhere", lib / "2026-03-12_090000.lumra");
    EXPECT_EQ(Library::recordings(lib).size(), 4u);

    EXPECT_TRUE(Library::recordings(dir / "missing").empty());
    EXPECT_TRUE(Library::recordings(lib / "2026-03-11_090000.lumra").empty());
}

TEST(Library, DatesFolders) {
    TempDir dir;
    auto named = lumra::RecordingPackage::date("2026-03-07_140509.lumra");
    ASSERT_TRUE(named);
    EXPECT_EQ(Library::datePrefix("2026-03-07_140509-1.lumra"), named);
    EXPECT_EQ(Library::datePrefix("2026-03-07_140509"), named);
    EXPECT_FALSE(Library::datePrefix("2026-03-07 14.05.09.lumra"));
    EXPECT_FALSE(Library::datePrefix("short.lumra"));

    EXPECT_EQ(Library::madeAt(dir / "2026-03-07_140509-1.lumra"), named);
    fs::create_directories(dir / "2026-03-07 14.05.09.lumra");
    auto made = Library::madeAt(dir / "2026-03-07 14.05.09.lumra");
    ASSERT_TRUE(made);  // its creation date: just now
    EXPECT_NE(*made, *lumra::RecordingPackage::date("2026-03-07 14.05.09"));
    EXPECT_FALSE(Library::madeAt(dir / "no date and no folder"));

    EXPECT_FALSE(Library::metaStamp(dir / "2026-03-07 14.05.09.lumra"));
    writeFile(dir / "c.lumra" / "meta.json", "{}");
    timespec times[2] = {{1700000000, 500000000}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "c.lumra" / "meta.json").c_str(), times, 0), 0);
    EXPECT_DOUBLE_EQ(*Library::metaStamp(dir / "c.lumra"), 1700000000.25);
}
