#include "app/capture/TakePause.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/startup/Log.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using P = TakePause;
using lumra::testing::ScopedHome;
using lumra::testing::TempDir;
using lumra::testing::readFile;
using lumra::testing::writeFile;

TEST(TakePause, ChoiceEffects) {
    EXPECT_EQ(P::effect(P::Choice::resume), P::Effect::resume);
    EXPECT_EQ(P::effect(P::Choice::paste), P::Effect::endThenDeliver);
    EXPECT_EQ(P::effect(P::Choice::save), P::Effect::holdNow);
    EXPECT_EQ(P::effect(P::Choice::copy), P::Effect::endThenDeliver);
    EXPECT_EQ(P::effect(P::Choice::send), P::Effect::endThenDeliver);
    EXPECT_EQ(P::effect(P::Choice::discard), P::Effect::discardNow);
}

TEST(TakePause, Names) {
    EXPECT_EQ(P::partName(1), "audio-1.m4a");
    EXPECT_EQ(P::unfinishedName(2), "audio-2-unfinished.m4a");
    EXPECT_EQ(P::unfinishedName(2, 1), "audio-2-unfinished.m4a");
    EXPECT_EQ(P::unfinishedName(2, 3), "audio-2-unfinished-3.m4a");

    struct Row {
        const char* name;
        std::optional<int> n;
    };
    const Row rows[] = {
        {"audio-1.m4a", 1},          {"audio-01.m4a", 1},   {"audio-10.m4a", 10},
        {"audio-0.m4a", std::nullopt}, {"audio-.m4a", std::nullopt}, {"audio-joined.m4a", std::nullopt},
        {"audio-2-unfinished.m4a", std::nullopt}, {"audio.m4a", std::nullopt}, {"audio-1.M4A", std::nullopt},
        {"audio--1.m4a", std::nullopt}, {"audio-99999999999999999999.m4a", std::nullopt},
        {"xaudio-1.m4a", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(P::partNumber(r.name), r.n) << r.name;
}

TEST(TakePause, Plans) {
    std::vector<std::string> files{"audio-2.m4a", "audio-10.m4a", "audio-1.m4a", "ink.json"};
    std::vector<std::string> ordered{"audio-1.m4a", "audio-2.m4a", "audio-10.m4a"};
    EXPECT_EQ(P::plan(files, "audio.m4a"), P::Plan::join(ordered));
    files.push_back("audio.m4a");
    EXPECT_EQ(P::plan(files, "audio.m4a"), P::Plan::tidy(ordered));
    EXPECT_EQ(P::plan({"audio.m4a"}, "audio.m4a"), P::Plan::none());
    EXPECT_EQ(P::plan({}, "audio.m4a"), P::Plan::none());
    EXPECT_EQ(P::plan({"audio-joined.m4a", "audio-3-unfinished.m4a"}, "audio.m4a"), P::Plan::none());
}

TEST(TakePause, StartsPausesShift) {
    EXPECT_EQ(P::starts({3.5, -1, 2}), (std::vector<double>{0, 3.5, 3.5}));
    EXPECT_EQ(P::starts({}), std::vector<double>{});
    EXPECT_EQ(P::starts({std::nan(""), 1}), (std::vector<double>{0, 0}));
    EXPECT_EQ(P::pauses({0, 3.5, 3.5}), (std::vector<double>{3.5, 3.5}));
    EXPECT_EQ(P::pauses({0, 0.125}), (std::vector<double>{0.13}));
    EXPECT_EQ(P::pauses({0, 12.344}), (std::vector<double>{12.34}));
    EXPECT_EQ(P::pauses({0}), std::vector<double>{});
    EXPECT_DOUBLE_EQ(P::shift(110, 100, 4), 6);
    EXPECT_EQ(P::shift(100, 100, 4), 0);
    EXPECT_EQ(P::shift(std::nan(""), 100, 4), 0);
}

TEST(TakePause, MetaKeys) {
    auto paused = P::pausedMeta(std::nullopt, 12.5, "2026-03-01T09:15:02Z");
    EXPECT_EQ(paused, (nlohmann::json{{"paused", true}, {"duration", 12.5}, {"endedAt", "2026-03-01T09:15:02Z"}}));
    EXPECT_FALSE(P::pausedMeta(0.0, 1, "t").contains("audioZeroHost"));
    EXPECT_FALSE(P::pausedMeta(-4.0, 1, "t").contains("audioZeroHost"));
    EXPECT_EQ(P::pausedMeta(812.25, 1, "t")["audioZeroHost"], 812.25);
    // Non-finite numbers would make meta.json unreadable.
    EXPECT_EQ(P::pausedMeta(std::numeric_limits<double>::infinity(), std::nan(""), "t").dump(),
              R"({"duration":0.0,"endedAt":"t","paused":true})");

    EXPECT_EQ(P::joinedMeta({0}, 4), (nlohmann::json{{"duration", 4.0}}));
    EXPECT_EQ(P::joinedMeta({0, 3.5, 7.125}, 9), (nlohmann::json{{"duration", 9.0}, {"pauses", {3.5, 7.13}}}));
}

TEST(TakePause, SetAsideTakesTheNextFreeNameAndNeverReplaces) {
    TempDir dir;
    writeFile(dir / "audio-2.m4a", "part");
    writeFile(dir / "audio-2-unfinished.m4a", "one");
    writeFile(dir / "audio-2-unfinished-2.m4a", "two");
    EXPECT_TRUE(P::setAside(dir / "audio-2.m4a", 2));
    EXPECT_FALSE(std::filesystem::exists(dir / "audio-2.m4a"));
    EXPECT_EQ(readFile(dir / "audio-2-unfinished-3.m4a"), "part");
    EXPECT_EQ(readFile(dir / "audio-2-unfinished.m4a"), "one");
    EXPECT_EQ(readFile(dir / "audio-2-unfinished-2.m4a"), "two");

    // Nothing there: nothing to do.
    EXPECT_TRUE(P::setAside(dir / "audio-5.m4a", 5));
}

TEST(TakePause, SetAsideWithEveryNameTakenKeepsTheFile) {
    ScopedHome home;
    TempDir dir;
    writeFile(dir / "audio-1.m4a", "part");
    for (int i = 1; i <= P::asideLimit; ++i) writeFile(dir / P::unfinishedName(1, i), std::to_string(i));
    EXPECT_EQ(P::asideTarget(dir.path(), 1), std::nullopt);
    EXPECT_FALSE(P::setAside(dir / "audio-1.m4a", 1));
    EXPECT_EQ(readFile(dir / "audio-1.m4a"), "part");
    EXPECT_EQ(readFile(dir / P::unfinishedName(1, 99)), "99");
    Log::flush();
    EXPECT_NE(readFile(Paths::logs() / "Lumra.log").find("dictation: could not set audio-1.m4a aside: "),
              std::string::npos);
}

TEST(TakePause, SetAsideCountsADanglingLinkAsTaken) {
    TempDir dir;
    writeFile(dir / "audio-3.m4a", "part");
    std::filesystem::create_symlink(dir / "nowhere", dir / "audio-3-unfinished.m4a");
    EXPECT_EQ(P::asideTarget(dir.path(), 3), dir / "audio-3-unfinished-2.m4a");
    EXPECT_TRUE(P::setAside(dir / "audio-3.m4a", 3));
    EXPECT_EQ(readFile(dir / "audio-3-unfinished-2.m4a"), "part");
}

}  // namespace
}  // namespace lumra
