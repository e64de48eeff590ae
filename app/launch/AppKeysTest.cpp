#include "app/launch/AppKeys.h"

#include <gtest/gtest.h>

#include <map>

#include "app/capture/DictationRig.h"
#include "platform/store/Defaults.h"

namespace lumra::testing {
namespace {

// The engine on its doubles and hot keys that register in a table.
struct KeysRig : Rig {
    std::map<int, KeyCombo> registered;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> refuse;  // combo → status
    std::unique_ptr<AppKeys> keys;

    KeysRig() {
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        keys = std::make_unique<AppKeys>(engine, orb);
        keys->useHotKeys(
            [this](int id, const KeyCombo& c) {
                if (auto it = refuse.find({c.keyCode, c.modifiers}); it != refuse.end()) return it->second;
                registered[id] = c;
                return 0;
            },
            [this](int id) { registered.erase(id); });
    }
    void shortcutKeys(const char* start, const char* hold) {
        Defaults::standard().set("holdKey", start);
        Defaults::standard().set("holdToCapture", hold);
    }
    void hotKey(int id, bool pressed, double at, bool secure = false) {
        onMain([&] { keys->dispatch(id, pressed, at, secure); });
    }
};

TEST(AppKeys, theShortcutsRegisterAsTheSettingsSay) {
    struct Row {
        const char* start;
        const char* hold;
        std::optional<KeyCombo> dictate, holdCombo;
    };
    const KeyCombo space(49, 768);
    const Row rows[] = {
        {"fn", "fn", std::nullopt, std::nullopt},
        {"shortcut", "fn", space, std::nullopt},
        {"fn", "shortcut", std::nullopt, space},
        {"shortcut", "shortcut", std::nullopt, space},  // one hot key serves both; the hold wins
        {"option", "off", std::nullopt, std::nullopt},
    };
    for (auto& row : rows) {
        KeysRig rig;
        rig.shortcutKeys(row.start, row.hold);
        rig.keys->bindHotKeys();
        auto get = [&](int id) -> std::optional<KeyCombo> {
            auto it = rig.registered.find(id);
            if (it == rig.registered.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(get(AppKeys::dictateID), row.dictate) << row.start << "/" << row.hold;
        EXPECT_EQ(get(AppKeys::holdID), row.holdCombo) << row.start << "/" << row.hold;
    }
}

TEST(AppKeys, shortcutsStandInForAnFnKeyTheKeyboardNeverShows) {
    KeysRig rig;
    rig.shortcutKeys("fn", "fn");
    rig.keys->fnVisible = [] { return false; };
    rig.keys->bindHotKeys();
    EXPECT_EQ(rig.registered.count(AppKeys::holdID), 1u);
    rig.hotKey(AppKeys::holdID, true, 1.0);
    rig.hotKey(AppKeys::holdID, false, 1.2);  // a tap: the capture goes on
    EXPECT_TRUE(rig.engine->isCapturing());
    rig.hotKey(AppKeys::holdID, true, 3.0);
    rig.hotKey(AppKeys::holdID, false, 3.1);  // pressed while recording: the release toggles
    EXPECT_FALSE(rig.engine->isCapturing());
}

TEST(AppKeys, aTakenShortcutIsToldOnTheOrbOnlyWhenItWasChosen) {
    {
        KeysRig rig;
        rig.refuse[{49, 768}] = 10;
        rig.shortcutKeys("shortcut", "shortcut");
        rig.keys->bindHotKeys();
        rig.run();
        EXPECT_TRUE(rig.registered.empty());
        ASSERT_EQ(rig.orb->notices.size(), 1u);
        EXPECT_EQ(rig.orb->notices[0], "Shift+Super+Space is taken. Pick another key in Settings › Shortcuts.");
        EXPECT_NE(rig.log().find("dictate: could not register ⇧⌘Space (status 10); pick another key in Settings > Shortcuts"),
                  std::string::npos);
    }
    {
        KeysRig rig;
        rig.refuse[{49, 768}] = 10;
        rig.shortcutKeys("fn", "shortcut");  // derived, not chosen
        Defaults::standard().remove("holdToCapture");
        Defaults::standard().set("holdKey", "option");
        rig.keys->bindHotKeys();
        rig.run();
        EXPECT_TRUE(rig.orb->notices.empty());
        EXPECT_NE(rig.log().find("dictate: could not register"), std::string::npos);
    }
}

TEST(AppKeys, tapsToggleAndLongPressesHint) {
    KeysRig rig;
    rig.shortcutKeys("shortcut", "off");
    rig.keys->bindHotKeys();
    rig.hotKey(AppKeys::dictateID, true, 1.0);
    rig.hotKey(AppKeys::dictateID, true, 1.05);  // a repeat
    rig.hotKey(AppKeys::dictateID, false, 1.1);
    EXPECT_TRUE(rig.engine->isCapturing());
    rig.record(1.0, true);
    rig.hotKey(AppKeys::dictateID, true, 5.0);
    rig.hotKey(AppKeys::dictateID, false, 5.1);
    EXPECT_FALSE(rig.engine->isCapturing());
    rig.run();
    rig.loop.advance(30);
    rig.run();

    // Held alone while idle: at most three hints, counted across launches.
    rig.orb->notices.clear();
    for (int i = 0; i < 4; ++i) {
        if (!rig.engine->isIdle()) break;
        rig.hotKey(AppKeys::dictateID, true, 10.0 + i * 2);
        rig.hotKey(AppKeys::dictateID, false, 11.0 + i * 2);
    }
    rig.run();
    EXPECT_EQ(rig.orb->notices, (std::vector<std::string>(3, "Tap Shift+Super+Space to start")));
    EXPECT_EQ(Settings::heldAloneHintsShown(), 3);
}

// Where the keyboard never shows Fn the shortcut stands in for it, and the
// hint for a long press names the shortcut, the key the user can press.
TEST(AppKeys, aLongPressOfTheShortcutStandingInForFnNamesTheShortcut) {
    KeysRig rig;
    rig.shortcutKeys("fn", "off");
    rig.keys->fnVisible = [] { return false; };
    setFnSeen([] { return false; });
    rig.keys->bindHotKeys();
    ASSERT_EQ(rig.registered.count(AppKeys::dictateID), 1u);
    rig.hotKey(AppKeys::dictateID, true, 10.0);
    rig.hotKey(AppKeys::dictateID, false, 11.0);
    rig.run();
    setFnSeen(nullptr);
    EXPECT_EQ(rig.orb->notices, (std::vector<std::string>{"Tap Shift+Super+Space to start"}));
}

TEST(AppKeys, secureInputIsToldOnceInTenMinutes) {
    KeysRig rig;
    rig.shortcutKeys("shortcut", "off");
    rig.keys->bindHotKeys();
    rig.hotKey(AppKeys::dictateID, true, 1.0, true);
    rig.hotKey(AppKeys::dictateID, false, 1.1, true);
    rig.hotKey(AppKeys::dictateID, true, 2.0, true);
    rig.hotKey(AppKeys::dictateID, false, 2.1, true);
    rig.run();
    EXPECT_EQ(rig.orb->notices, (std::vector<std::string>{"Secure input is on, the key can't start a capture"}));
    EXPECT_TRUE(rig.engine->isIdle());
    rig.loop.advance(601);
    rig.hotKey(AppKeys::dictateID, true, 700.0, true);
    rig.hotKey(AppKeys::dictateID, false, 700.1, true);
    rig.run();
    EXPECT_EQ(rig.orb->notices.size(), 2u);
}

TEST(AppKeys, unbindingDuringAHoldLetsItGoAsATap) {
    KeysRig rig;
    rig.shortcutKeys("fn", "shortcut");
    rig.keys->bindHotKeys();
    rig.hotKey(AppKeys::holdID, true, 1.0);
    EXPECT_TRUE(rig.engine->isCapturing());
    rig.onMain([&] { rig.keys->unbindHotKeys(); });
    rig.record(1.0, true);
    EXPECT_TRUE(rig.engine->isCapturing());
    EXPECT_TRUE(rig.registered.empty());
    EXPECT_FALSE(rig.keys->holdPress().isDown);
}

TEST(AppKeys, keySettingsChangesRebindTheShortcuts) {
    KeysRig rig;
    rig.shortcutKeys("shortcut", "off");
    rig.keys->bindHotKeys();
    rig.keys->followSettings(nullptr);
    ASSERT_EQ(rig.registered.count(AppKeys::dictateID), 1u);

    Notifications::shared().post(FnKey::keySettingsNotification, true);  // recording starts
    rig.run();
    EXPECT_TRUE(rig.registered.empty());

    Settings::setShortcut(Settings::ShortcutName::dictate, Settings::Combo{2, 0x900});
    Notifications::shared().post(FnKey::keySettingsNotification, false);
    rig.run();
    ASSERT_EQ(rig.registered.count(AppKeys::dictateID), 1u);
    EXPECT_EQ(rig.registered.at(AppKeys::dictateID), KeyCombo(2, 0x900));
}

}  // namespace
}  // namespace lumra::testing
