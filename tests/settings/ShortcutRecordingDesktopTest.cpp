// Shortcut recording on a real X server with a window manager: the settings
// page's Shortcuts section in a real window, the slot's button clicked and the
// chord typed through XTest, and the app's hot keys grabbed on the same server.
// While a slot listens the hot keys are let go (so the chord reaches the page,
// not the grab); whatever ends the recording they are grabbed again, for the
// chord now stored.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <any>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/launch/AppKeys.h"
#include "app/pages/SettingsPanel.h"
#include "app/startup/Settings.h"
#include "platform/desktop/HotKeys.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/DesktopQtSuite.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

using lumra::testing::DesktopSession;
using Slot = SettingsPanel::Slot;
using Name = Settings::ShortcutName;

// Mac key codes and Carbon bits, the stored settings' key space.
constexpr std::uint32_t keySpace = 49, keyK = 40, keyZ = 6;
constexpr std::uint32_t cmd = 0x100, shift = 0x200, option = 0x800;

// Counts the key presses that reach the app's windows.
class KeyTap : public QObject {
public:
    explicit KeyTap(std::function<void(int)> seen) : seen_(std::move(seen)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            seen_(static_cast<QKeyEvent*>(e)->key());
        return false;
    }

private:
    std::function<void(int)> seen_;
};

class ShortcutRecordingDesktop : public lumra::testing::DesktopQtSuite {
protected:
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
        Defaults::resetStandardForTesting((desk->scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name()).string());
        // The start key is the shortcut (Command-Shift-Space); no hold key.
        Settings::setHoldKey("shortcut");
        Settings::setHoldToCapture("off");

        hotKeys = std::make_unique<HotKeys>();
        ASSERT_TRUE(hotKeys->ok());
        hotKeys->onEvent = [this](int id, bool pressed, double) {
            if (pressed) ++presses[id];
        };
        keys = std::make_unique<AppKeys>(std::weak_ptr<Dictation>{}, std::weak_ptr<VoiceSphere>{});
        keys->useHotKeys([this](int id, const KeyCombo& c) { return hotKeys->add(id, c.keyCode, c.modifiers); },
                         [this](int id) { hotKeys->remove(id); });
        keys->bindHotKeys();
        ASSERT_TRUE(keys->dictateBound());
        keyTap = std::make_unique<KeyTap>([this](int key) { ++windowSaw[key]; });
        app->installEventFilter(keyTap.get());
        QApplication::processEvents();  // nothing of an earlier test is left to hear
        keyNote = Notifications::shared().observe(FnKey::keySettingsNotification, [this](const Notification& n) {
            const bool* listening = std::any_cast<bool>(&n.payload);
            ++(listening && *listening ? unbinds : binds);
        });

        open(false);
    }

    // The Shortcuts section in a window in front. With `listener`, lone
    // modifiers come from the app's global key listener, as in the app;
    // without, from the window's own key events.
    void open(bool listener) {
        panel.reset();
        window.reset();
        keyListener.reset();
        if (listener) {
            keyListener = std::make_unique<FnKey>();
            keyListener->setSource(desktopKeySource());
            keyListener->start();
        }
        // Wired as the app wires them: the hot keys and the listener follow the
        // page's key-settings notification.
        keys->followSettings(keyListener.get());
        SettingsPanel::Hooks hooks;
        if (listener)
            hooks.recordModifiers = [this](FnKey::Recorder recorder) {
                const bool on = static_cast<bool>(recorder);
                const bool sees = keyListener->recordModifiers(std::move(recorder));
                if (on) listenerSaw = sees;
                return sees;
            };
        hooks.logLine = [](const std::string&) {};
        hooks.autostartFolder = (desk->scratch() / "autostart").string();
        window = std::make_unique<QWidget>();
        window->setWindowTitle("Lumra settings");
        panel = std::make_unique<SettingsPanel>(hooks);
        // The panel keeps owning its view; the window only shows it.
        panel->view()->setParent(window.get());
        window->resize(640, 520);
        panel->view()->setGeometry(0, 0, 640, 520);
        panel->select(SettingsSection::shortcuts);
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->winId(); }));
        ASSERT_TRUE(desk->activate(window->winId()));
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.get(); }));
    }
    void TearDown() override {
        panel.reset();  // its view leaves the window first
        window.reset();
        if (keyListener) keyListener->stop();
        keyListener.reset();
        keys.reset();
        hotKeys.reset();
        keyTap.reset();
    }

    void clickSlot(Slot slot) {
        auto* b = panel->keys(slot);
        const QPoint at = b->mapToGlobal(b->rect().center());
        ASSERT_EQ(desk->run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}), 0);
        ASSERT_TRUE(waitFor([&] { return panel->recording() == slot && unbinds == binds + 1; }))
            << "the click did not start a recording";
        ASSERT_FALSE(keys->dictateBound());
    }
    // The recording is over and the keys are back.
    bool ended() {
        return waitFor([&] { return !panel->recording() && binds == unbinds; });
    }
    void type(const std::string& chord) { ASSERT_EQ(desk->run({"xdotool", "key", chord}), 0); }
    // Types a chord and answers whether the dictate hot key saw it.
    bool reachesHotKey(const std::string& chord) {
        const int before = presses[AppKeys::dictateID];
        type(chord);
        return waitFor([&] { return presses[AppKeys::dictateID] > before; });
    }
    // Types a chord whose key is `key` and answers whether our window saw it: a
    // grabbed chord goes to the grab alone, so this is how "not grabbed" shows.
    bool reachesWindow(const std::string& chord, int key) {
        const int before = windowSaw[key];
        type(chord);
        return waitFor([&] { return windowSaw[key] > before; });
    }

    std::unique_ptr<HotKeys> hotKeys;
    std::unique_ptr<AppKeys> keys;
    std::unique_ptr<FnKey> keyListener;
    bool listenerSaw = false;  // the listener saw input when the last recording began
    std::unique_ptr<QWidget> window;
    std::unique_ptr<SettingsPanel> panel;
    std::map<int, int> presses;    // hot key id → presses
    std::map<int, int> windowSaw;  // Qt key → presses seen by the app
    std::unique_ptr<QObject> keyTap;
    int binds = 0, unbinds = 0;  // the page's key-settings notifications: keys back / let go
    Notifications::Observation keyNote;
};

TEST_F(ShortcutRecordingDesktop, ARecordedChordIsStoredAndBecomesTheHotKey) {
    ASSERT_TRUE(reachesHotKey("super+shift+space")) << "the stored shortcut is not grabbed to begin with";

    clickSlot(Slot::start);
    EXPECT_EQ(unbinds, 1);
    EXPECT_FALSE(keys->dictateBound());
    // A bare letter is refused with a note, and the recording goes on.
    type("k");
    ASSERT_TRUE(waitFor([&] { return panel->keys(Slot::start)->shown().startsWith("Add"); }))
        << panel->keys(Slot::start)->shown().toStdString();
    EXPECT_EQ(panel->recording(), Slot::start);

    const int before = presses[AppKeys::dictateID];
    type("super+alt+k");
    ASSERT_TRUE(ended()) << "the chord did not reach the recording";
    EXPECT_EQ(presses[AppKeys::dictateID], before) << "the chord went to a hot key while recording";
    EXPECT_EQ(binds, 1);
    EXPECT_TRUE(keys->dictateBound());
    EXPECT_EQ(Settings::holdKey(), "shortcut");
    EXPECT_EQ(Settings::shortcut(Name::dictate), (Settings::Combo{keyK, cmd | option}));

    EXPECT_TRUE(reachesHotKey("super+alt+k")) << "the new chord is not grabbed after the recording";
    const int hotBefore = presses[AppKeys::dictateID];
    EXPECT_TRUE(reachesWindow("super+shift+space", Qt::Key_Space)) << "the old chord is still grabbed";
    EXPECT_EQ(presses[AppKeys::dictateID], hotBefore);
}

TEST_F(ShortcutRecordingDesktop, TheOldChordReachesTheRecordingNotTheGrabWhileListening) {
    // Were the hot key still grabbed, the page would never see its own chord.
    clickSlot(Slot::start);
    type("super+shift+space");
    ASSERT_TRUE(ended()) << "the grab swallowed the chord";
    EXPECT_EQ(presses[AppKeys::dictateID], 0);
    EXPECT_EQ(Settings::shortcut(Name::dictate), (Settings::Combo{keySpace, cmd | shift}));
    EXPECT_TRUE(reachesHotKey("super+shift+space"));
}

TEST_F(ShortcutRecordingDesktop, EscEndsARecordingWithNothingStoredAndTheHotKeysBack) {
    struct Case {
        Slot slot;
        Name name;
        Settings::Combo stored;
    };
    const Case cases[] = {{Slot::start, Name::dictate, {keySpace, cmd | shift}}, {Slot::undo, Name::undo, {keyZ, 0}}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        ++round;
        clickSlot(c.slot);
        EXPECT_FALSE(keys->dictateBound());
        type("Escape");
        ASSERT_TRUE(ended()) << "Esc did not end the recording";
        EXPECT_EQ(binds, round);
        EXPECT_EQ(unbinds, round);
        EXPECT_EQ(Settings::shortcut(c.name), c.stored);
        EXPECT_FALSE(panel->keys(c.slot)->isListening());
        EXPECT_TRUE(reachesHotKey("super+shift+space"));
    }
}

TEST_F(ShortcutRecordingDesktop, AModifierTappedAloneIsTakenAndAModifierWithAKeyIsNot) {
    // Press and release of one modifier, nothing between: the start and pen
    // keys can be a lone modifier; Control alone cannot start. A modifier with
    // a key is a chord, never the modifier alone, however the two event
    // streams (the listener's and the window's) interleave.
    struct Case {
        Slot slot;
        const char* keys;
        const char* holdKey;  // expected start key; empty: unchanged
        const char* drawKey;  // expected pen key; empty: unchanged
        std::optional<Settings::Combo> combo;  // expected start shortcut
        bool ends;
    };
    const Case cases[] = {
        {Slot::start, "alt", "option", "", std::nullopt, true},
        {Slot::start, "super", "command", "", std::nullopt, true},
        {Slot::start, "ctrl", "shortcut", "", std::nullopt, false},
        {Slot::draw, "shift", "", "shift", std::nullopt, true},
        {Slot::start, "alt+k", "shortcut", "", Settings::Combo{keyK, option}, true},
        {Slot::start, "super+k", "shortcut", "", Settings::Combo{keyK, cmd}, true},
    };
    for (bool listener : {false, true}) {
        open(listener);
        for (int round = 0; round < 3; ++round)
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.keys) + " for slot " + std::to_string(static_cast<int>(c.slot)) +
                             (listener ? " through the listener" : " through the window"));
                Settings::setHoldKey("shortcut");
                Settings::setShortcut(Name::dictate, {keySpace, cmd | shift});
                Settings::setDrawKey("control");
                keys->bindHotKeys();
                clickSlot(c.slot);
                if (listener) {
                    ASSERT_TRUE(listenerSaw) << "the key listener sees no input here";
                }
                type(c.keys);
                if (c.ends) {
                    ASSERT_TRUE(ended()) << "the keys were not taken";
                } else {
                    ASSERT_TRUE(waitFor([&] { return panel->keys(c.slot)->shown().startsWith("Not"); }))
                        << panel->keys(c.slot)->shown().toStdString();
                    type("Escape");
                    ASSERT_TRUE(ended());
                }
                if (*c.holdKey) {
                    EXPECT_EQ(Settings::holdKey(), c.holdKey);
                }
                EXPECT_EQ(Settings::drawKey(), *c.drawKey ? std::string(c.drawKey) : std::string("control"));
                if (c.combo) {
                    EXPECT_EQ(Settings::shortcut(Name::dictate), *c.combo);
                }
                EXPECT_EQ(binds, unbinds) << "a recording ended without binding the hot keys again";
            }
    }
}

TEST_F(ShortcutRecordingDesktop, AChordStillHeldAfterItIsRecordedDoesNotFireTheNewHotKey) {
    // The X server repeats a held key; a grab made while the key is down takes
    // the repeats, and the release after them would toggle a capture. So the
    // hot keys come back only once the recorded key is let go.
    ASSERT_EQ(desk->run({"xset", "r", "rate", "250", "30"}), 0);
    struct Rate {
        ~Rate() { desk->run({"xset", "r", "rate", "660", "25"}); }  // the server's defaults for later tests
    } rate;
    clickSlot(Slot::start);
    ASSERT_EQ(desk->run({"xdotool", "keydown", "super+alt+k"}), 0);
    ASSERT_TRUE(waitFor([&] { return !panel->recording(); })) << "the chord did not reach the recording";
    EXPECT_EQ(Settings::shortcut(Name::dictate), (Settings::Combo{keyK, cmd | option}));
    // The key repeats while held: the repeats reach the window, not a grab.
    const int seen = windowSaw[Qt::Key_K];
    EXPECT_TRUE(waitFor([&] { return windowSaw[Qt::Key_K] >= seen + 3; })) << "the held key's repeats went to a grab";
    EXPECT_FALSE(keys->dictateBound()) << "the hot key was bound again while its key was held";
    EXPECT_EQ(binds, unbinds - 1);
    ASSERT_EQ(desk->run({"xdotool", "keyup", "k"}), 0);
    EXPECT_TRUE(waitFor([&] { return keys->dictateBound() && binds == unbinds; }))
        << "letting go did not bind the hot keys again";
    ASSERT_EQ(desk->run({"xdotool", "keyup", "super+alt"}), 0);
    EXPECT_EQ(presses[AppKeys::dictateID], 0) << "the held chord fired the new hot key";
    EXPECT_EQ(binds, unbinds);
    EXPECT_TRUE(reachesHotKey("super+alt+k"));
}

TEST_F(ShortcutRecordingDesktop, TheLockKeysChangeNeitherTheRecordedChordNorTheHotKey) {
    // Caps Lock and Num Lock are part of the X state of every key; the chord
    // recorded and the one that fires are the same with them on.
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        type(lock);  // on
        clickSlot(Slot::start);
        type("super+alt+k");
        ASSERT_TRUE(ended());
        EXPECT_EQ(Settings::shortcut(Name::dictate), (Settings::Combo{keyK, cmd | option}));
        EXPECT_TRUE(reachesHotKey("super+alt+k"));
        type(lock);  // off again
        EXPECT_TRUE(reachesHotKey("super+alt+k"));
        Settings::setShortcut(Name::dictate, {keySpace, cmd | shift});
        keys->bindHotKeys();
    }
}

TEST_F(ShortcutRecordingDesktop, ASecondClickOnTheListeningButtonEndsTheRecording) {
    clickSlot(Slot::start);
    auto* b = panel->keys(Slot::start);
    const QPoint at = b->mapToGlobal(b->rect().center());
    ASSERT_EQ(desk->run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}), 0);
    ASSERT_TRUE(ended());
    EXPECT_EQ(binds, 1);
    EXPECT_EQ(Settings::shortcut(Name::dictate), (Settings::Combo{keySpace, cmd | shift}));
    EXPECT_TRUE(reachesHotKey("super+shift+space"));
}

}  // namespace
}  // namespace lumra
