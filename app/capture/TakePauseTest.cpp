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

TEST(TakePause, PausesAndShift) {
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

}  // namespace
}  // namespace lumra
