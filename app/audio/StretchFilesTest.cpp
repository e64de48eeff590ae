// The names, numbers and plan of a paused take's stretch files, and setting a
// stretch aside without ever replacing a file.

#include "app/audio/StretchFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/startup/Log.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace lumra::testing;
using Action = StretchFiles::Action;

TEST(StretchFiles, NamesAndNumbers) {
    EXPECT_EQ(StretchFiles::stretchName(3), "audio-3.m4a");
    EXPECT_EQ(StretchFiles::unfinishedName(3), "audio-3-unfinished.m4a");
    EXPECT_EQ(StretchFiles::unfinishedName(2, 1), "audio-2-unfinished.m4a");
    EXPECT_EQ(StretchFiles::unfinishedName(2, 3), "audio-2-unfinished-3.m4a");
    struct Case {
        const char* name;
        std::optional<int> n;
    } cases[] = {
        {"audio-1.m4a", 1},       {"audio-01.m4a", 1},        {"audio-10.m4a", 10},
        {"audio-0.m4a", {}},      {"audio-.m4a", {}},         {"audio-joined.m4a", {}},
        {"audio-2-unfinished.m4a", {}}, {"audio.m4a", {}},    {"audio-1.m4a.bak", {}},
        {"audio-1x.m4a", {}},     {"audio-99999999999999999999.m4a", {}},
        {"audio-1.M4A", {}},      {"audio--1.m4a", {}},       {"xaudio-1.m4a", {}},
        {"audio-1000000000.m4a", 1000000000}, {"audio-1000000001.m4a", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(StretchFiles::stretchNumber(c.name), c.n) << c.name;
}

TEST(StretchFiles, Plans) {
    const std::vector<std::string> stretches = {"audio-1.m4a", "audio-2.m4a", "audio-10.m4a"};
    EXPECT_EQ(StretchFiles::plan({"audio-2.m4a", "audio-10.m4a", "audio-1.m4a", "ink.json"}, "audio.m4a"),
              (StretchFiles::Plan{Action::join, stretches}));
    EXPECT_EQ(StretchFiles::plan({"audio-2.m4a", "audio.m4a", "audio-10.m4a", "audio-1.m4a"}, "audio.m4a"),
              (StretchFiles::Plan{Action::tidy, stretches}));
    EXPECT_EQ(StretchFiles::plan({"audio.m4a", "audio-joined.m4a", "audio-3-unfinished.m4a"}, "audio.m4a"),
              StretchFiles::Plan{});
    EXPECT_EQ(StretchFiles::plan({"audio.m4a"}, "audio.m4a"), StretchFiles::Plan{});
    EXPECT_EQ(StretchFiles::plan({}, "audio.m4a"), StretchFiles::Plan{});
    // Two spellings of one number keep the listing's order.
    EXPECT_EQ(StretchFiles::plan({"audio-01.m4a", "audio-1.m4a"}, "audio.m4a").stretches,
              (std::vector<std::string>{"audio-01.m4a", "audio-1.m4a"}));
}

TEST(StretchFiles, Starts) {
    EXPECT_EQ(StretchFiles::starts({3.5, -1, 2}), (std::vector<double>{0, 3.5, 3.5}));
    EXPECT_TRUE(StretchFiles::starts({}).empty());
    EXPECT_EQ(StretchFiles::starts({std::nan(""), 1}), (std::vector<double>{0, 0}));
    EXPECT_EQ(StretchFiles::starts({HUGE_VAL, 1}), (std::vector<double>{0, 0}));
}

TEST(StretchFiles, SettingAsideTakesTheNextFreeNameAndNeverReplaces) {
    TempDir dir;
    writeFile(dir / "audio-2.m4a", "stretch two");
    writeFile(dir / "audio-2-unfinished.m4a", "older one");
    writeFile(dir / "audio-2-unfinished-2.m4a", "older two");
    std::string moved;
    ASSERT_TRUE(StretchFiles::setAside(dir / "audio-2.m4a", 2, &moved));
    EXPECT_EQ(moved, "audio-2-unfinished-3.m4a");
    EXPECT_FALSE(fs::exists(dir / "audio-2.m4a"));
    EXPECT_EQ(readFile(dir / moved), "stretch two");
    EXPECT_EQ(readFile(dir / "audio-2-unfinished.m4a"), "older one");
    EXPECT_EQ(readFile(dir / "audio-2-unfinished-2.m4a"), "older two");
    EXPECT_TRUE(StretchFiles::setAside(dir / "gone.m4a", 7));  // nothing there: nothing to do
}

TEST(StretchFiles, SettingAsideWithEveryNameTakenKeepsTheFile) {
    ScopedHome home;
    TempDir dir;
    writeFile(dir / "audio-1.m4a", "stretch");
    for (int i = 1; i <= StretchFiles::asideLimit; ++i)
        writeFile(dir / StretchFiles::unfinishedName(1, i), std::to_string(i));
    EXPECT_FALSE(StretchFiles::setAside(dir / "audio-1.m4a", 1));
    EXPECT_EQ(readFile(dir / "audio-1.m4a"), "stretch");
    EXPECT_EQ(readFile(dir / StretchFiles::unfinishedName(1, 99)), "99");
    Log::flush();
    EXPECT_NE(readFile(Paths::logs() / "Lumra.log").find("dictation: could not set audio-1.m4a aside: "),
              std::string::npos);
}

TEST(StretchFiles, SettingAsideCountsADanglingLinkAsTaken) {
    TempDir dir;
    writeFile(dir / "audio-3.m4a", "stretch");
    fs::create_symlink(dir / "nowhere", dir / "audio-3-unfinished.m4a");
    std::string moved;
    EXPECT_TRUE(StretchFiles::setAside(dir / "audio-3.m4a", 3, &moved));
    EXPECT_EQ(moved, "audio-3-unfinished-2.m4a");
    EXPECT_EQ(readFile(dir / "audio-3-unfinished-2.m4a"), "stretch");
}

}  // namespace
}  // namespace lumra
