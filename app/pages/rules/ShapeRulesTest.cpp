#include "app/pages/rules/ShapeRules.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using M = ShapeModel;
using S = ShapeRules::ModelState;

TEST(ShapeRules, TheMenuListsTheLocalModelOnlyWhereTheHelperRuns) {
    auto items = ShapeRules::menu(M::cloud, false);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, "No model");
    EXPECT_FALSE(items[1].model);  // the separator
    EXPECT_EQ(items[2].title, "Cloud");
    EXPECT_EQ(items[2].subtitle, "Larger model");
    EXPECT_TRUE(items[2].checked);
    items = ShapeRules::menu(M::none, true);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0].checked);
    EXPECT_EQ(items[2].title, "wisp-1-mini");
    EXPECT_EQ(items[2].subtitle, "Private, local");
    EXPECT_EQ(items[3].title, "Cloud");
}

TEST(ShapeRules, TheNoteFollowsTheModelStateAndAFailedDownloadSaysSo) {
    struct Case {
        S state;
        double fraction;
        M chosen;
        std::string note;
    };
    const std::vector<Case> cases{
        {S::downloading, 0, M::local, "Downloading wisp-1-mini\u2026 0%"},
        {S::downloading, 0.429, M::local, "Downloading wisp-1-mini\u2026 42%"},
        {S::downloading, 0.999, M::cloud, "Downloading wisp-1-mini\u2026 99%"},
        {S::failed, 0, M::local, "Download failed"},
        {S::failed, 0, M::none, "Download failed"},  // not "No model selected"
        {S::failed, 0, M::cloud, "Download failed"},
        {S::notDownloaded, 0, M::local, "Not downloaded"},
        {S::notDownloaded, 0, M::cloud, ""},
        {S::ready, 0, M::local, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(ShapeRules::note(c.state, c.fraction, c.chosen), c.note);
    }
}

TEST(ShapeRules, RowsDimWhenTheirEngineIsMissingAndChoicesSetTheStandIn) {
    EXPECT_EQ(ShapeRules::rows(true, true), (ShapeRules::Rows{true, true, "Fits it to the app you use", "Keeps it short"}));
    EXPECT_EQ(ShapeRules::rows(false, false),
              (ShapeRules::Rows{false, false, "Requires a model", "Requires Cloud"}));
    EXPECT_EQ(ShapeRules::rows(true, false).conciseWhat, "Requires Cloud");
    EXPECT_TRUE(ShapeRules::asksFirst(M::local, false, false));
    EXPECT_FALSE(ShapeRules::asksFirst(M::local, true, false));
    EXPECT_FALSE(ShapeRules::asksFirst(M::local, false, true));
    EXPECT_FALSE(ShapeRules::asksFirst(M::cloud, false, false));
    EXPECT_EQ(ShapeRules::cloudWhileDownloading(M::local, M::cloud), true);
    EXPECT_EQ(ShapeRules::cloudWhileDownloading(M::local, M::none), false);
    EXPECT_EQ(ShapeRules::cloudWhileDownloading(M::cloud, M::none), std::nullopt);
    EXPECT_EQ(ShapeRules::title(M::none), "Choose model");
    EXPECT_EQ(ShapeWords::downloadQuestion("1.2 GB"), "Download wisp-1-mini (1.2 GB)?");
}

}  // namespace
}  // namespace lumra
