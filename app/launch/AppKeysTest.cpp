#include "app/launch/AppKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <gio/gio.h>

#include "app/capture/DictationRig.h"
#include "platform/portal/GlobalShortcuts.h"
#include "platform/store/Defaults.h"
#include "tests/support/FakePortalBus.h"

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
    std::string command(const char* name) {
        std::string answer;
        onMain([&] { answer = keys->command(name); });
        return answer;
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

// The desktop's portal answers on the GLib context; the app runs it in its
// main loop, the rig from main-queue tasks.
bool portalUntil(KeysRig& rig, const std::function<bool()>& done, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        rig.onMain([] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        });
        // A release counts once its autorepeat grace has passed.
        rig.loop.advance(0.01);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(AppKeys, takesStartAndStopThroughTheDesktopsShortcutsFiveTimesInARow) {
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    KeysRig rig;
    rig.shortcutKeys("option", "shortcut");  // a lone modifier: no such key here, the shortcut stands in
    Settings::setShortcut(Settings::ShortcutName::hold, Settings::Combo{2, 0x900});
    auto shortcuts = std::make_shared<portal::GlobalShortcuts>(bus.address());
    rig.keys->usePortal(shortcuts);
    rig.keys->bindHotKeys();
    ASSERT_TRUE(portalUntil(rig, [&] { return rig.keys->dictateBound() && rig.keys->holdBound(); })) << rig.log();
    EXPECT_TRUE(rig.registered.empty()) << "no hot key beside the portal";
    auto log = bus.log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "GlobalShortcuts.BindShortcuts dictate preferred=SHIFT+LOGO+space description=Start or stop a capture"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "GlobalShortcuts.BindShortcuts hold preferred=ALT+LOGO+d description=Capture while held"),
              log.end());
    EXPECT_EQ(rig.keys->desktopTrigger(AppKeys::dictateID), "Shift+Super+Space");
    EXPECT_EQ(rig.keys->desktopTrigger(AppKeys::holdID), "Alt+Super+D");
    EXPECT_NE(rig.log().find("hold-key: desktop shortcuts bound shortcuts=portal dictate=Shift+Super+Space hold=Alt+Super+D"),
              std::string::npos);

    // The dictate shortcut tapped five times: start, stop, start, stop, start.
    for (int i = 0; i < 5; ++i) {
        bus.activate("dictate");
        bus.deactivate("dictate");
        const bool on = i % 2 == 0;
        ASSERT_TRUE(portalUntil(rig, [&] { return rig.engine->isCapturing() == on; })) << "tap #" << i + 1;
        rig.record(1.0, true);
    }
    bus.activate("dictate");
    bus.deactivate("dictate");
    ASSERT_TRUE(portalUntil(rig, [&] { return !rig.engine->isCapturing(); }));
    rig.run();
    rig.loop.advance(30);
    rig.run();
    EXPECT_EQ(rig.folders().size(), 3u);

    // Held five times: each take records while held and stops at the release.
    for (int i = 0; i < 5; ++i) {
        bus.activate("hold");
        ASSERT_TRUE(portalUntil(rig, [&] { return rig.engine->isCapturing(); })) << "hold #" << i + 1;
        rig.record(1.5, true);
        bus.deactivate("hold");
        ASSERT_TRUE(portalUntil(rig, [&] { return !rig.engine->isCapturing(); })) << "hold #" << i + 1;
        rig.run();
        rig.loop.advance(30);
        rig.run();
    }
    EXPECT_EQ(rig.folders().size(), 8u);

    // Held through KWin's own repeat, Activated again while the key is down:
    // still one take, stopped at the release; the start key held so starts none.
    for (const char* id : {"hold", "dictate"}) {
        const bool holds = id == std::string("hold");
        bus.activate(id);
        if (holds) ASSERT_TRUE(portalUntil(rig, [&] { return rig.engine->isCapturing(); })) << id;
        rig.record(0.7, true);
        for (int i = 0; i < 3; ++i) {
            bus.activate(id);
            ASSERT_TRUE(portalUntil(rig, [&] { return rig.engine->isCapturing() == holds; }, 0.2)) << id;
            rig.record(0.04, true);
        }
        bus.deactivate(id);
        ASSERT_TRUE(portalUntil(rig, [&] { return !rig.engine->isCapturing(); })) << id;
        rig.run();
        rig.loop.advance(30);
        rig.run();
        EXPECT_EQ(rig.folders().size(), 9u) << id << ": " << rig.log();
    }

    // The desktop's own trigger, once the person changes it there.
    bus.changeTrigger("dictate", "Ctrl+Alt+D");
    ASSERT_TRUE(portalUntil(rig, [&] { return rig.keys->desktopTrigger(AppKeys::dictateID) == "Ctrl+Alt+D"; }));

    // Recording a shortcut in Settings lets the portal's session go; after it, a new one.
    rig.keys->followSettings(nullptr);
    Notifications::shared().post(FnKey::keySettingsNotification, true);
    rig.run();
    EXPECT_FALSE(rig.keys->dictateBound());
    ASSERT_TRUE(portalUntil(rig, [&] {
        auto l = bus.log();
        return std::count(l.begin(), l.end(), "shortcuts session closed") == 1;
    }));
    Notifications::shared().post(FnKey::keySettingsNotification, false);
    rig.run();
    ASSERT_TRUE(portalUntil(rig, [&] { return rig.keys->dictateBound(); }));
}

// What KWin sends while a key bound through the portal is held (seen on
// KWin 5.27 under Xvfb): Activated, 0.666 s later Deactivated and Activated
// 0.4 ms apart, then such a pair every 40 ms, and Deactivated at the release.
TEST(AppKeys, aDesktopShortcutsAutorepeatIsTheKeyStillHeldUntilItsRelease) {
    auto starts = [](const std::string& log) {
        std::size_t n = 0;
        for (auto at = log.find("start shortcut"); at != std::string::npos; at = log.find("start shortcut", at + 1)) ++n;
        return n;
    };
    KeysRig rig;
    rig.shortcutKeys("shortcut", "shortcut");
    Settings::setShortcut(Settings::ShortcutName::hold, Settings::Combo{2, 0x900});
    // Nothing is bound here: the desktop's signals are played to the app.
    auto shortcuts = std::make_shared<portal::GlobalShortcuts>("unix:path=/nonexistent");
    std::vector<bool> pen;
    rig.keys->onPen = [&](bool down) { pen.push_back(down); };
    rig.keys->usePortal(shortcuts);
    std::vector<bool> capturing;
    auto hold = [&](const char* id) {
        capturing.clear();
        shortcuts->onActivated(id, Clock::now());
        rig.record(0.666, true);
        capturing.push_back(rig.engine->isCapturing());
        for (int i = 0; i < 40; ++i) {
            shortcuts->onDeactivated(id, Clock::now());
            rig.run();
            rig.loop.advance(0.0004);
            shortcuts->onActivated(id, Clock::now());
            rig.run();
            capturing.push_back(rig.engine->isCapturing());
            rig.record(0.04, true);
        }
        shortcuts->onDeactivated(id, Clock::now());
        rig.run();
        rig.loop.advance(AppKeys::repeatGrace + 0.01);
        rig.run();
    };

    // Held to talk: one take while held, stopped at the release.
    hold(AppKeys::holdPortalID);
    EXPECT_EQ(std::count(capturing.begin(), capturing.end(), true), long(capturing.size()))
        << "the take went on through the repeats";
    EXPECT_FALSE(rig.engine->isCapturing()) << "the release stops it";
    rig.loop.advance(30);
    rig.run();
    EXPECT_EQ(rig.folders().size(), 1u) << rig.log();
    EXPECT_EQ(starts(rig.log()), 1u) << rig.log();

    // The tap-to-capture key held: one long press, no take toggled by each repeat.
    hold(AppKeys::dictatePortalID);
    EXPECT_EQ(std::count(capturing.begin(), capturing.end(), true), 0) << rig.log();
    EXPECT_FALSE(rig.engine->isCapturing());
    EXPECT_EQ(starts(rig.log()), 1u) << rig.log();

    // The pen's key held: it draws until the release.
    hold(AppKeys::penPortalID);
    EXPECT_EQ(pen, (std::vector<bool>{true, false}));

    // A tap is still a tap: its release counts once the grace has passed.
    shortcuts->onActivated(AppKeys::dictatePortalID, Clock::now());
    rig.record(0.1, true);
    shortcuts->onDeactivated(AppKeys::dictatePortalID, Clock::now());
    rig.run();
    EXPECT_FALSE(rig.engine->isCapturing());
    rig.loop.advance(AppKeys::repeatGrace + 0.01);
    rig.run();
    EXPECT_TRUE(rig.engine->isCapturing());
}

// A key held through each desktop's repeat, as recorded from the portal
// (KWin 5.27): KWin repeats a held key as Activated alone, every 40 ms from
// about 0.65 s on; nested in an X server that repeats keys itself, each
// repeat is a Deactivated and an Activated back to back. Either way it is
// one press and one release, which counts within a few tens of ms.
TEST(AppKeys, aHeldKeyIsOnePressAndOneReleaseThroughEachKindOfRepeat) {
    EXPECT_LE(AppKeys::repeatGrace, 0.05) << "a real release waits no longer than this";
    struct Signal {
        double after;  // seconds since the one before
        bool activated;
    };
    auto held = [](bool xPairs) {
        std::vector<Signal> s{{0, true}, {0.653, true}};
        for (int i = 0; i < 20; ++i) {
            if (xPairs) s.push_back({0.04, false});
            s.push_back({xPairs ? 0.0001 : 0.04, true});
        }
        s.push_back({0.03, false});
        return s;
    };
    struct Case {
        const char* what;
        std::vector<Signal> signals;
    } cases[] = {
        {"KWin's own repeat", held(false)},
        {"an X server's repeat under KWin", held(true)},
        {"a tap", {{0, true}, {0.2, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* id : {AppKeys::holdPortalID, AppKeys::dictatePortalID, AppKeys::penPortalID}) {
            SCOPED_TRACE(id);
            KeysRig rig;
            rig.shortcutKeys("shortcut", "shortcut");
            Settings::setShortcut(Settings::ShortcutName::hold, Settings::Combo{2, 0x900});
            auto shortcuts = std::make_shared<portal::GlobalShortcuts>("unix:path=/nonexistent");
            std::vector<bool> pen;
            rig.keys->onPen = [&](bool down) { pen.push_back(down); };
            rig.keys->usePortal(shortcuts);
            bool capturedWhileHeld = true;
            for (std::size_t i = 0; i < c.signals.size(); ++i) {
                const auto& signal = c.signals[i];
                // Sound flows in its own blocks: a gap shorter than one is only time.
                if (signal.after >= 0.01) rig.record(signal.after, true);
                else if (signal.after > 0) rig.loop.advance(signal.after);
                if (signal.activated) shortcuts->onActivated(id, Clock::now());
                else shortcuts->onDeactivated(id, Clock::now());
                rig.run();
                if (i > 0 && i + 1 < c.signals.size() && signal.activated)
                    capturedWhileHeld = capturedWhileHeld && rig.engine->isCapturing();
            }
            rig.loop.advance(AppKeys::repeatGrace + 0.005);
            rig.run();
            const std::string log = rig.log();
            std::size_t starts = 0;
            for (auto at = log.find("start shortcut"); at != std::string::npos; at = log.find("start shortcut", at + 1))
                ++starts;
            if (id == std::string(AppKeys::penPortalID)) {
                EXPECT_EQ(pen, (std::vector<bool>{true, false}));
                EXPECT_EQ(starts, 0u) << log;
            } else if (id == std::string(AppKeys::holdPortalID)) {
                if (c.signals.size() > 2) EXPECT_TRUE(capturedWhileHeld) << log;
                // Held past the tap's length it ends at the release; a tap of
                // the hold key starts a take as the start key's tap does.
                EXPECT_EQ(rig.engine->isCapturing(), c.signals.size() == 2) << log;
                EXPECT_EQ(starts, 1u) << log;
                EXPECT_TRUE(pen.empty());
            } else {
                // The start key starts a take at its release, however long it was held.
                EXPECT_EQ(starts, c.signals.size() == 2 ? 1u : 0u) << log;
                EXPECT_TRUE(pen.empty());
            }
        }
    }
}

TEST(AppKeys, theToolsCommandsDoWhatTheySayFiveTimesInARow) {
    // dictate toggles, whatever key the settings name: the compositor's binding is the key.
    {
        KeysRig rig;
        rig.shortcutKeys("fn", "off");
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(rig.command("dictate"), "ok");
            EXPECT_EQ(rig.engine->isCapturing(), i % 2 == 0) << "dictate #" << i + 1;
            rig.record(1.0, true);
        }
        rig.run();
        EXPECT_EQ(rig.folders().size(), 3u);
    }
    // hold-start / hold-stop: a long hold records while held and stops at the
    // release; a short one goes on as a tap, the next press-and-release ends it.
    {
        KeysRig rig;
        rig.shortcutKeys("fn", "off");
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(rig.command("hold-start"), "ok");
            EXPECT_TRUE(rig.engine->isCapturing()) << "hold #" << i + 1;
            rig.record(1.5, true);
            EXPECT_EQ(rig.command("hold-stop"), "ok");
            EXPECT_FALSE(rig.engine->isCapturing()) << "hold #" << i + 1;
            rig.run();
            rig.loop.advance(30);
            rig.run();
        }
        EXPECT_EQ(rig.folders().size(), 5u);

        EXPECT_EQ(rig.command("hold-start"), "ok");
        rig.record(0.2, true);
        EXPECT_EQ(rig.command("hold-stop"), "ok");
        EXPECT_TRUE(rig.engine->isCapturing()) << "a short hold is a tap";
        rig.record(1.0, true);
        EXPECT_EQ(rig.command("hold-start"), "ok");
        EXPECT_EQ(rig.command("hold-stop"), "ok");
        EXPECT_FALSE(rig.engine->isCapturing());
        // A release with no press before it does nothing.
        rig.run();
        rig.loop.advance(30);
        rig.run();
        EXPECT_EQ(rig.command("hold-stop"), "ok");
        EXPECT_TRUE(rig.engine->isIdle());
    }
    // cancel plays Esc: it stops a recording take as a pause, and does
    // nothing while nothing wants Esc.
    {
        KeysRig rig;
        rig.shortcutKeys("fn", "off");
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(rig.command("cancel"), "ok");
            EXPECT_TRUE(rig.engine->isIdle());
        }
        EXPECT_EQ(rig.command("dictate"), "ok");
        rig.record(1.0, true);
        ASSERT_TRUE(rig.engine->wantsEsc());
        EXPECT_EQ(rig.command("cancel"), "ok");
        rig.run();
        EXPECT_FALSE(rig.engine->isCapturing());
        EXPECT_NE(rig.log().find(" stop esc"), std::string::npos) << rig.log();
    }
    // Anything else is refused by name.
    {
        KeysRig rig;
        EXPECT_EQ(rig.command("format-disk"), "error: unknown command");
        EXPECT_TRUE(rig.engine->isIdle());
    }
}

}  // namespace
}  // namespace lumra::testing
