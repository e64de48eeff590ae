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

// Settings › Shortcuts shows a chip that works on the session: the desktop's
// trigger, else the command to bind; the settings' own combo only on X11.
TEST(SessionKeys, theKeyChipsShowWhatTheDesktopBoundOrTheCommand) {
    using C = SessionKeys::Chip;
    const SessionKeys::Facts x11{};
    const SessionKeys::Facts portal{S::wayland, D::kde, "Shift+Super+Space", "Alt+Super+D"};
    const SessionKeys::Facts dictateOnly{S::wayland, D::kde, "Meta+Shift+Space", ""};
    const SessionKeys::Facts sway{S::wayland, D::sway, "", ""};
    const SessionKeys::Facts gnome{S::wayland, D::gnome, "", ""};
    SessionKeys::Facts gnomeBound = gnome;
    gnomeBound.dictateBound = "Super+Alt+Space";
    struct Row {
        const char* name;
        SessionKeys::Facts facts;
        C chip;
        bool off;
        std::optional<std::string> shown;
    };
    const Row rows[] = {
        {"x11 start", x11, C::start, false, std::nullopt},
        {"x11 hold", x11, C::hold, false, std::nullopt},
        {"portal start", portal, C::start, false, "Shift+Super+Space"},
        {"portal hold", portal, C::hold, false, "Alt+Super+D"},
        {"portal start off", portal, C::start, true, std::nullopt},
        {"portal bound no hold", dictateOnly, C::hold, false, "lumra hold-start"},
        {"sway start", sway, C::start, false, "lumra dictate"},
        {"sway hold", sway, C::hold, false, "lumra hold-start"},
        {"sway hold off", sway, C::hold, true, std::nullopt},
        {"gnome start", gnome, C::start, false, "lumra dictate"},
        {"gnome hold", gnome, C::hold, false, "None on this desktop"},
        {"gnome start bound in its settings", gnomeBound, C::start, false, "Super+Alt+Space"},
        {"gnome hold, start bound", gnomeBound, C::hold, false, "None on this desktop"},
    };
    for (auto& r : rows) EXPECT_EQ(SessionKeys::keyChip(r.chip, r.off, r.facts), r.shown) << r.name;
}

// Such a chip records no key: its words say where the key is bound and what
// a click opens, in the desktop's own steps.
TEST(SessionKeys, theWordsOverAChipTheDesktopHoldsSayWhereItIsBound) {
    using C = SessionKeys::Chip;
    const SessionKeys::Facts portal{S::wayland, D::kde, "Shift+Super+Space", "Alt+Super+D"};
    const SessionKeys::Facts kde{S::wayland, D::kde, "", ""};
    const SessionKeys::Facts sway{S::wayland, D::sway, "", ""};
    const SessionKeys::Facts gnome{S::wayland, D::gnome, "", ""};
    SessionKeys::Facts gnomeBound = gnome;
    gnomeBound.dictateBound = "Super+Alt+Space";
    struct Row {
        const char* name;
        SessionKeys::Facts facts;
        C chip;
        std::string tip;
    };
    const Row rows[] = {
        {"portal start", portal, C::start,
         "The desktop binds this key: change it in its shortcut settings. A click opens the desktop's shortcut "
         "settings."},
        {"portal hold", portal, C::hold,
         "The desktop binds this key: change it in its shortcut settings. A click opens the desktop's shortcut "
         "settings."},
        {"kde start, nothing bound", kde, C::start,
         "Bind a key in System Settings › Shortcuts › Add Command…, with the command lumra dictate, on a free key "
         "such as Shift+Meta+Space. A click opens the desktop's shortcut settings."},
        {"sway start", sway, C::start,
         "Bind a key in the desktop: bindsym $mod+space exec lumra dictate. A click shows how."},
        {"sway hold", sway, C::hold,
         "Bind lumra hold-start to a key's press and lumra hold-stop to its release in the desktop's shortcuts. A "
         "click shows how."},
        {"gnome hold", gnome, C::hold,
         "The desktop runs a shortcut's command on press only: no key is held here. Each press of your lumra "
         "dictate key starts or stops a capture. A click opens the desktop's shortcut settings."},
        {"gnome start bound in its settings", gnomeBound, C::start,
         "The desktop binds this key: change it in its shortcut settings. A click opens the desktop's shortcut "
         "settings."},
    };
    for (auto& r : rows) EXPECT_EQ(SessionKeys::chipTip(r.chip, r.facts), r.tip) << r.name;
    EXPECT_EQ(SessionKeys::penChipTip("lumra pen-undo", sway),
              "Bind lumra pen-undo to a key in the desktop's shortcuts. A click shows how.");
    EXPECT_EQ(SessionKeys::penChipTip({}, kde),
              "The desktop binds this key: change it in its shortcut settings. A click opens the desktop's shortcut "
              "settings.");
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
    EXPECT_EQ(SessionKeys::keysRow(sway), (SessionKeys::Row{"Your key", "Bind lumra dictate to a key, as below."}));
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

// What a person reads on each desktop: where to bind lumra dictate in that
// desktop's own words, a key that is free there, nothing held where the
// desktop runs commands on press only, and what really happens about the
// paste's consent; no text promises a consent asked once.
TEST(SessionKeys, eachDesktopsTextsNameItsOwnStepsAndAFreeKey) {
    struct Case {
        const char* desktop;
        SessionKeys::Facts facts;
        const char* bindsIn;   // in the foot and the Settings note
        const char* key;       // the free key offered
        const char* consent;   // the foot's last sentence
        bool hold;             // hold-start and hold-stop offered
    };
    const Case cases[] = {
        {"GNOME 43", {S::wayland, D::gnome, "", "", 0, false},
         "Settings › Keyboard › View and Customise Shortcuts › Custom Shortcuts › Add Shortcut, with the command "
         "lumra dictate",
         "Super+Alt+Space", "GNOME asks at every start whether Lumra may paste: allow it.", false},
        {"Plasma 5.27", {S::wayland, D::kde, "", "", 5, true},
         "System Settings › Shortcuts › Add Command…, with the command lumra dictate", "Shift+Meta+Space",
         "Plasma lets Lumra paste and says so at every start.", true},
        {"Plasma 6", {S::wayland, D::kde, "", "", 6, true},
         "System Settings › Keyboard › Shortcuts › Add New › Command or Script…, with the command lumra dictate",
         "Shift+Meta+Space", "Plasma lets Lumra paste and says so at every start.", true},
        {"sway", {S::wayland, D::sway, "", "", 0, true}, "bindsym $mod+space exec lumra dictate", "",
         "Lumra pastes with the desktop's own keyboard.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        const std::string foot = SessionKeys::permissionsFoot(c.facts);
        const auto notes = SessionKeys::shortcutNotes(c.facts);
        ASSERT_EQ(notes.size(), 2u);
        const auto empty = SessionKeys::emptyCaptures(c.facts);
        ASSERT_TRUE(empty);
        for (const std::string& text : {foot, notes[0], *empty}) {
            EXPECT_NE(text.find(c.bindsIn), std::string::npos) << text;
            if (*c.key) {
                EXPECT_NE(text.find(std::string("a free key such as ") + c.key), std::string::npos) << text;
            }
            EXPECT_EQ(text.find("Shift+Super+Space"), std::string::npos) << text;
            EXPECT_EQ(text.find("asks once"), std::string::npos) << text;
        }
        EXPECT_EQ(foot.substr(foot.size() - std::string(c.consent).size()), c.consent) << foot;
        EXPECT_EQ(notes[0].find("hold-start") != std::string::npos, c.hold) << notes[0];
        // Drawing is named only where an app may draw over the others.
        EXPECT_EQ(notes[1].find("pen keys") != std::string::npos, c.facts.overlays) << notes[1];
        EXPECT_EQ(notes[1].find("lets no app draw") != std::string::npos, !c.facts.overlays) << notes[1];
        // The welcome's row stays short enough to be read whole.
        EXPECT_LE(SessionKeys::keysRow(c.facts).detail.size(), 40u);
    }
    // Where the desktop's portal bound Lumra's shortcut, the page names that key.
    EXPECT_EQ(SessionKeys::emptyCaptures({S::wayland, D::kde, "Shift+Meta+Space", ""}),
              "Press Shift+Meta+Space, speak and it shows up here.");
    EXPECT_EQ(SessionKeys::emptyCaptures({}), std::nullopt);
    // Where the person bound it in GNOME's own settings, that key.
    SessionKeys::Facts bound{S::wayland, D::gnome, "", "", 0, false};
    bound.dictateBound = "Super+Alt+Space";
    EXPECT_EQ(SessionKeys::emptyCaptures(bound), "Press Super+Alt+Space, speak and it shows up here.");
    EXPECT_EQ(SessionKeys::startKeyName(bound), "Super+Alt+Space");
}

// GNOME's custom shortcuts: the one whose command is lumra dictate, and its
// key as the texts name it.
TEST(SessionKeys, aKeyBoundInGnomesSettingsIsFoundAndNamed) {
    const std::pair<const char*, const char*> keys[] = {
        {"<Super><Alt>space", "Super+Alt+Space"},
        {"<Primary><Shift>d", "Ctrl+Shift+D"},
        {"<Control>F5", "Ctrl+F5"},
        {"F9", "F9"},
        {"", ""},
        {"disabled", ""},
        {"<Super>", ""},
        {"<Bogus>a", ""},
        {"<Super", ""},
    };
    for (auto& [binding, name] : keys) EXPECT_EQ(SessionKeys::acceleratorName(binding), name) << binding;
    const std::pair<const char*, bool> commands[] = {
        {"lumra dictate", true},
        {"/usr/bin/lumra dictate", true},
        {"  lumra   dictate ", true},
        {"'/opt/x/lumra' dictate", true},
        {"lumra cancel", false},
        {"lumra dictate --now", false},
        {"notlumra dictate", false},
        {"sh -c 'lumra dictate'", false},
        {"", false},
    };
    for (auto& [command, runs] : commands) EXPECT_EQ(SessionKeys::runsDictate(command), runs) << command;
}

}  // namespace
}  // namespace lumra
