#include "app/startup/FromParlo.h"

#include <gtest/gtest.h>

#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

TEST(FromParlo, planCopiesOnlyAllowedKeysNotStoredHere) {
    nlohmann::json source = {{"holdKey", "option"}, {"saveDirPath", "/x"}, {"SUEnable", true}, {"fadeHold", 3},
                             {"keepAudio", "week"}};
    std::vector<std::string> allowed(FromParlo::allowed().begin(), FromParlo::allowed().end());
    allowed.push_back("saveDirPath");  // a never-imported key stays out even when allowed
    auto plan = FromParlo::plan(source, {"fadeHold"}, allowed);
    EXPECT_EQ(plan, (nlohmann::json{{"holdKey", "option"}, {"keepAudio", "week"}}));
    EXPECT_TRUE(FromParlo::plan(nlohmann::json::object(), {}, allowed).empty());
    EXPECT_TRUE(FromParlo::isNever("NSWindow Frame"));
    EXPECT_TRUE(FromParlo::isNever("importedFromParlo"));
    EXPECT_FALSE(FromParlo::isNever("holdKey"));
}

TEST(FromParlo, importRunsOnceAndNeverOverwrites) {
    testing::ScopedHome home;
    Defaults::resetStandardForTesting((home.path() / "defaults").string());
    auto& own = Defaults::standard();
    own.set("keepAudio", "never");
    FromParlo::importSettings({{"holdKey", "command"}, {"keepAudio", "week"}}, true);
    EXPECT_EQ(own.string("holdKey"), "command");
    EXPECT_EQ(own.string("keepAudio"), "never");
    EXPECT_TRUE(own.boolValue("importedFromParlo"));
    FromParlo::importSettings({{"fadeHold", 6}}, true);  // once only
    EXPECT_FALSE(own.hasStored("fadeHold"));

    // With no earlier app (the first launch here) nothing is imported, not
    // even the note that it ran.
    Defaults::resetStandardForTesting((home.path() / "defaults2").string());
    FromParlo::importSettings();
    EXPECT_FALSE(Defaults::standard().hasStored("importedFromParlo"));
    for (auto key : FromParlo::allowed()) EXPECT_FALSE(Defaults::standard().hasStored(std::string(key))) << key;
}

}  // namespace
}  // namespace lumra
