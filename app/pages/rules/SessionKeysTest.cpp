#include "app/pages/rules/SessionKeys.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using D = SessionKeys::Desktop;
using S = SessionKeys::Display;

TEST(SessionKeys, theDesktopIsReadFromItsNameList) {
    const std::pair<const char*, D> rows[] = {
        {"sway", D::sway},       {"Hyprland", D::hyprland}, {"GNOME", D::gnome}, {"ubuntu:GNOME", D::gnome},
        {"KDE", D::kde},         {"X-Cinnamon", D::other},  {"", D::other},      {"gnome-classic:GNOME", D::gnome},
    };
    for (auto& [name, desktop] : rows) EXPECT_EQ(SessionKeys::desktopOf(name), desktop) << name;
    EXPECT_EQ(SessionKeys::bindingLine(D::sway), "bindsym $mod+space exec lumra dictate");
    EXPECT_EQ(SessionKeys::bindingLine(D::hyprland), "bind = SUPER, space, exec, lumra dictate");
}

TEST(SessionKeys, onlyKeysThatWorkOnTheSessionAreNamed) {
    const SessionKeys::Facts x11{};
    const SessionKeys::Facts portal{S::wayland, D::kde, "Shift+Super+Space", "Alt+Super+D"};
    const SessionKeys::Facts commands{S::wayland, D::sway, "", ""};
    struct Row {
        const char* key;
        bool onX11, withPortal, withCommands;
    };
    const Row rows[] = {
        {"fn", true, false, false},       {"option", true, false, false}, {"command", true, false, false},
        {"shortcut", true, true, false},  {"off", false, false, false},
    };
    for (auto& r : rows) {
        EXPECT_EQ(SessionKeys::startKeyWorks(r.key, x11), r.onX11) << r.key;
        EXPECT_EQ(SessionKeys::startKeyWorks(r.key, portal), r.withPortal) << r.key;
        EXPECT_EQ(SessionKeys::startKeyWorks(r.key, commands), r.withCommands) << r.key;
    }
    EXPECT_TRUE(SessionKeys::escWorks(x11) && SessionKeys::penKeysWork(x11));
    EXPECT_FALSE(SessionKeys::escWorks(portal) || SessionKeys::penKeysWork(commands));

    EXPECT_EQ(SessionKeys::startKeyName(x11), std::nullopt);
    EXPECT_EQ(SessionKeys::startKeyName(portal), "Shift+Super+Space");
    EXPECT_EQ(SessionKeys::startKeyName(commands), "your lumra dictate key");
}

TEST(SessionKeys, theWelcomeAndSettingsSayWhatTheSessionNeeds) {
    const SessionKeys::Facts x11{};
    const SessionKeys::Facts portal{S::wayland, D::gnome, "Shift+Super+Space", ""};
    const SessionKeys::Facts sway{S::wayland, D::sway, "", ""};
    // X11 keeps its words.
    EXPECT_EQ(SessionKeys::keysRow(x11), (SessionKeys::Row{"Accessibility", "Your key, and the paste."}));
    EXPECT_EQ(SessionKeys::permissionsFoot(x11), "Switch Lumra on in the list. This window comes back by itself.");
    EXPECT_TRUE(SessionKeys::shortcutNotes(x11).empty());

    EXPECT_EQ(SessionKeys::keysRow(portal),
              (SessionKeys::Row{"Shortcuts", "Allow Lumra's shortcuts and its paste key when the desktop asks."}));
    EXPECT_EQ(SessionKeys::keysRow(sway),
              (SessionKeys::Row{"Your key", "Bind it in the desktop: bindsym $mod+space exec lumra dictate."}));
    EXPECT_EQ(SessionKeys::shortcutNotes(portal),
              (std::vector<std::string>{
                  "The desktop binds Lumra's shortcuts: Shift+Super+Space starts and stops. Change them in the desktop's "
                  "settings.",
                  "Esc, the pen keys and Fn, Alt or Super alone work only inside Lumra's windows here."}));
    EXPECT_EQ(SessionKeys::shortcutNotes(sway).front(),
              "This desktop lets no app hear its keys. Bind one in the desktop: bindsym $mod+space exec lumra "
              "dictate. lumra hold-start and hold-stop hold, lumra cancel stops.");
    // Nothing in the Wayland words names X11 or the accessibility switch.
    for (const auto& facts : {portal, sway}) {
        std::string all = SessionKeys::keysRow(facts).title + SessionKeys::keysRow(facts).detail +
                          SessionKeys::permissionsFoot(facts);
        for (auto& n : SessionKeys::shortcutNotes(facts)) all += n;
        EXPECT_EQ(all.find("X11"), std::string::npos);
        EXPECT_EQ(all.find("Switch Lumra on"), std::string::npos);
    }
}

}  // namespace
}  // namespace lumra
