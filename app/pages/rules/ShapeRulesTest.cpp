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

TEST(ShapeRules, TheMenuOffersInstalledModelsTheDownloadOnlyWhereItCanWorkAndAFolder) {
    using I = ShapeRules::MenuItem;
    const std::vector<ShapeRules::Installed> two{{"tiny-qwen-4896efcb30f3", "tiny-qwen"}, {"wisp-1-mini-2", "wisp-1-mini"}};
    struct Case {
        const char* what;
        M chosen;
        ShapeRules::MenuContext context;
        std::vector<I> items;
    };
    const I none{M::none, "No model", "", false}, noneChecked{M::none, "No model", "", true}, separator{};
    const I add{M::local, "Add a Model Folder\u2026", "Qwen3, Qwen2 or Llama in safetensors", false, "", true};
    const I cloud{M::cloud, "Cloud", "Larger model", false}, cloudChecked{M::cloud, "Cloud", "Larger model", true};
    const std::vector<Case> cases{
        {"a placeholder address: no download, a folder instead", M::none, {{}, "", false, true, true},
         {noneChecked, separator, add, cloud}},
        {"a real address and nothing installed", M::local, {{}, "", true, true, true},
         {none, separator, {M::local, "wisp-1-mini", "Private, local", true}, add, cloud}},
        {"installed models by name, the one in use checked", M::local, {two, "tiny-qwen-4896efcb30f3", true, true, true},
         {none, separator, {M::local, "tiny-qwen", "Private, local", true, "tiny-qwen-4896efcb30f3"},
          {M::local, "wisp-1-mini", "Private, local", false, "wisp-1-mini-2"}, add, cloud}},
        {"a copied model and the download beside it", M::cloud, {{two[0]}, "", true, true, true},
         {none, separator, {M::local, "tiny-qwen", "Private, local", false, "tiny-qwen-4896efcb30f3"},
          {M::local, "wisp-1-mini", "Private, local", false}, add, cloudChecked}},
        {"no token: the cloud is not set up", M::cloud, {{}, "", false, true, false},
         {none, separator, add, {M::cloud, "Cloud", "Not set up", true}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto items = ShapeRules::menu(c.chosen, true, c.context);
        ASSERT_EQ(items.size(), c.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], c.items[i]) << i << " " << items[i].title;
    }
    // Where the helper cannot run nothing local is offered, folders included.
    EXPECT_EQ(ShapeRules::menu(M::cloud, false, {two, "", true, true, true}).size(), 3u);
    EXPECT_EQ(ShapeRules::title(M::local, "tiny-qwen"), "tiny-qwen");
    EXPECT_EQ(ShapeRules::title(M::local, ""), "wisp-1-mini");
    EXPECT_EQ(ShapeRules::title(M::cloud, "tiny-qwen"), "Cloud");
}

TEST(ShapeRules, TheNoteFollowsTheModelStateAndAFailedDownloadSaysSo) {
    struct Case {
        S state;
        double fraction;
        M chosen;
        std::string note;
        ShapeRules::NoteContext context = {};
    };
    const ShapeRules::NoteContext asked{true, "", true}, placeholder{false, "", false};
    const ShapeRules::NoteContext noToken{true, "Not set up: put your token in ~/.config/Lumra/shape-token", false};
    const std::vector<Case> cases{
        {S::downloading, 0, M::local, "Downloading wisp-1-mini\u2026 0%"},
        {S::downloading, 0.429, M::local, "Downloading wisp-1-mini\u2026 42%"},
        {S::downloading, 0.999, M::cloud, "Downloading wisp-1-mini\u2026 99%"},
        {S::failed, 0, M::local, "Download failed"},
        // The download just asked for failed: said beside the choice it left (not "No model selected").
        {S::failed, 0, M::none, "Download failed", asked},
        {S::failed, 0, M::cloud, "Download failed", asked},
        // Then choosing another model: the note follows that choice.
        {S::failed, 0, M::none, ""},
        {S::failed, 0, M::cloud, ""},
        {S::failed, 0, M::cloud, noToken.cloudProblem, noToken},
        {S::notDownloaded, 0, M::local, "Not downloaded"},
        {S::notDownloaded, 0, M::local,
         "Add a Qwen3, Qwen2 or Llama folder from a model hub", placeholder},
        {S::notDownloaded, 0, M::none, "", placeholder},
        {S::notDownloaded, 0, M::cloud, ""},
        {S::notDownloaded, 0, M::cloud, noToken.cloudProblem, noToken},
        {S::ready, 0, M::local, ""},
        {S::ready, 0, M::cloud, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(ShapeRules::note(c.state, c.fraction, c.chosen, c.context), c.note);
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

// The model button's words, which the settings' model row shares: the local
// choice names wisp-1-mini only where it can come.
TEST(ShapeRules, TheLocalChoiceNamesNoModelWhereNoneIsThereOrCanCome) {
    struct Case {
        const char* what;
        M model;
        const char* inUse;
        bool offered, downloading;
        const char* title;
    };
    const Case cases[] = {
        {"a model in use, on a build with a download", M::local, "tiny-qwen", true, false, "tiny-qwen"},
        {"a model in use, on a build without one", M::local, "tiny-qwen", false, false, "tiny-qwen"},
        {"none in use, a download offered", M::local, "", true, false, "wisp-1-mini"},
        {"none in use, no download offered", M::local, "", false, false, "Choose model"},
        {"none in use, a download under way on such a build", M::local, "", false, true, "wisp-1-mini"},
        {"the cloud, on a build without a download", M::cloud, "", false, false, "Cloud"},
        {"nothing chosen", M::none, "", true, false, "Choose model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShapeRules::title(c.model, c.inUse, c.offered, c.downloading), c.title);
    }
}

}  // namespace
}  // namespace lumra
