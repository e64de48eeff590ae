#include "app/orb/KeyTypes.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

// Where the keyboard never shows Fn the shortcuts stand in for it, so a text
// naming the start key must name the shortcut; every other key stays.
TEST(PressableKey, FnReadsShortcutOnlyWhereItIsNeverSeen) {
    struct Case {
        const char* stored;
        bool seen;
        const char* shown;
    };
    const Case cases[] = {
        {"fn", true, "fn"},           {"fn", false, "shortcut"},    {"option", false, "option"},
        {"command", false, "command"}, {"shortcut", false, "shortcut"}, {"off", false, "off"},
        {"rightOption", false, "rightOption"},
    };
    for (const auto& c : cases) {
        setFnSeen([seen = c.seen] { return seen; });
        EXPECT_EQ(pressableKey(c.stored), c.shown) << c.stored << (c.seen ? " seen" : " unseen");
    }
    // Before the keys are wired Fn counts as seen.
    setFnSeen(nullptr);
    EXPECT_TRUE(fnSeen());
    EXPECT_EQ(pressableKey("fn"), "fn");
}

// People read the keys by this desktop's names; the log keeps its symbols.
TEST(KeyTypes, KeysAreNamedAsTheDesktopNamesThem) {
    struct Hold {
        HoldKey key;
        const char* text;
        const char* log;
    } holds[] = {{HoldKey::fn, "Fn", "Fn"},
                 {HoldKey::option, "Alt", "⌥"},
                 {HoldKey::command, "Super", "⌘"},
                 {HoldKey::shortcut, "Shortcut", "Shortcut"},
                 {HoldKey::off, "Off", "Off"}};
    for (const auto& h : holds) {
        EXPECT_EQ(keyText(h.key), h.text);
        EXPECT_EQ(title(h.key), h.log);
    }
    struct Draw {
        DrawKey key;
        const char* text;
        const char* log;
    } draws[] = {{DrawKey::control, "Ctrl", "⌃"},
                 {DrawKey::option, "Alt", "⌥"},
                 {DrawKey::command, "Super", "⌘"},
                 {DrawKey::shift, "Shift", "⇧"}};
    for (const auto& d : draws) {
        EXPECT_EQ(keyText(d.key), d.text);
        EXPECT_EQ(symbol(d.key), d.log);
    }
}

}  // namespace
}  // namespace lumra
