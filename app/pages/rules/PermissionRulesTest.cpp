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

// Where the desktop's settings cannot be opened, the words name its own path
// to a command shortcut, in its own version's words.
TEST(PermissionRules, TheKeyboardPaneThatCannotOpenSaysWhereThisDesktopBindsTheCommand) {
    auto none = [](const std::string&) { return false; };
    struct Case {
        const char* desktop;
        int version;
        const char* says;
    };
    const Case cases[] = {
        {"KDE", 5, "System Settings › Shortcuts › Add Command…"},
        {"KDE", 0, "System Settings › Shortcuts › Add Command…"},
        {"KDE", 6, "System Settings › Keyboard › Shortcuts › Add New › Command or Script…"},
        {"ubuntu:GNOME", 0, "Settings › Keyboard › View and Customise Shortcuts › Custom Shortcuts"},
        {"sway", 0, "bindsym $mod+space exec lumra dictate"},
    };
    for (const auto& c : cases) {
        auto a = PermissionRules::pane(PermissionRules::keyboard, none, c.desktop, c.version);
        ASSERT_TRUE(a) << c.desktop;
        EXPECT_TRUE(a->argv.empty());
        EXPECT_NE(a->explanation.find(c.says), std::string::npos) << c.desktop << " " << c.version << ": " << a->explanation;
    }
}

}  // namespace
}  // namespace lumra
