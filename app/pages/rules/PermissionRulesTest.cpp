#include "app/pages/rules/PermissionRules.h"

#include <gtest/gtest.h>
#include <set>

namespace lumra {
namespace {

TEST(PermissionRules, EachPaneOpensTheDesktopsSettingsOrExplains) {
    std::set<std::string> installed{"gnome-control-center", "gsettings"};
    auto has = [&](const std::string& p) { return installed.count(p) > 0; };
    auto mic = PermissionRules::pane(PermissionRules::microphone, has);
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->argv, (std::vector<std::string>{"gnome-control-center", "sound"}));
    installed.insert("pavucontrol");
    EXPECT_EQ(PermissionRules::pane(PermissionRules::microphone, has)->argv.front(), "pavucontrol");
    auto ax = PermissionRules::pane(PermissionRules::accessibility, has);
    EXPECT_EQ(ax->argv.at(0), "gsettings");
    EXPECT_EQ(ax->argv.back(), "true");
    installed.clear();
    EXPECT_TRUE(PermissionRules::pane(PermissionRules::microphone, has)->argv.empty());
    EXPECT_FALSE(PermissionRules::pane(PermissionRules::microphone, has)->explanation.empty());
    // A monitor of the speakers shows up as an input; the words say it is none.
    EXPECT_NE(PermissionRules::pane(PermissionRules::microphone, has)->explanation.find(
                  "The sound of an output (a monitor) is not a microphone."),
              std::string::npos);
    EXPECT_TRUE(PermissionRules::pane(PermissionRules::screen, has)->argv.empty());
    EXPECT_FALSE(PermissionRules::pane("Privacy_$(reboot)", has));
    EXPECT_FALSE(PermissionRules::pane("", has));
}

}  // namespace
}  // namespace lumra
