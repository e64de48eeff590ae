// Hot keys, the global listener and key names against a real X server, with
// keys pressed through XTest as another client would.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <chrono>
#include <vector>

#include "platform/desktop/GlobalInput.h"
#include "platform/dispatch/Queue.h"
#include "platform/desktop/HotKeys.h"
#include "platform/desktop/KeyNames.h"
#include "platform/desktop/KeySpace.h"
#include "platform/desktop/PostedEvents.h"
#include "platform/desktop/X11Loop.h"
#include "platform/dispatch/TestLoop.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

using testing::DesktopSession;
using testing::eventually;

class KeysDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::DesktopOptions o;
        o.accessibility = false;
        desk = new DesktopSession(o);
    }
    static void TearDownTestSuite() {
        delete desk;
        desk = nullptr;
    }
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
    }
    int xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return desk->run(args);
    }
    static DesktopSession* desk;
};
DesktopSession* KeysDesktopTest::desk = nullptr;

struct HotKeyLog {
    std::mutex lock;
    std::vector<std::pair<int, bool>> events;
    void add(int id, bool pressed) {
        std::lock_guard guard(lock);
        events.emplace_back(id, pressed);
    }
    std::size_t size() {
        std::lock_guard guard(lock);
        return events.size();
    }
    std::vector<std::pair<int, bool>> copy() {
        std::lock_guard guard(lock);
        return events;
    }
};

TEST_F(KeysDesktopTest, hotKeysFireWhateverTheLocksAndRepeatNoRelease) {
    HotKeys keys;
    ASSERT_TRUE(keys.ok());
    HotKeyLog log;
    keys.onEvent = [&](int id, bool pressed, double) { log.add(id, pressed); };
    // Shift+Command+Space, the default shortcut.
    ASSERT_EQ(keys.add(4, 49, keyspace::shiftKey | keyspace::cmdKey), 0);

    ASSERT_EQ(xdotool({"key", "super+shift+space"}), 0);
    ASSERT_TRUE(eventually([&] { return log.size() >= 2; }));
    EXPECT_EQ(log.copy(), (std::vector<std::pair<int, bool>>{{4, true}, {4, false}}));

    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        ASSERT_EQ(xdotool({"key", lock}), 0);
        auto before = log.size();
        ASSERT_EQ(xdotool({"key", "super+shift+space"}), 0);
        EXPECT_TRUE(eventually([&] { return log.size() >= before + 2; })) << "with " << lock;
    }
    ASSERT_EQ(xdotool({"key", "Num_Lock", "Caps_Lock"}), 0);

    // A shortcut someone else holds is refused and leaves nothing grabbed.
    HotKeys other;
    EXPECT_NE(other.add(5, 49, keyspace::shiftKey | keyspace::cmdKey), 0);

    keys.remove(4);
    auto before = log.size();
    ASSERT_EQ(xdotool({"key", "super+shift+space"}), 0);
    ASSERT_EQ(other.add(5, 49, keyspace::shiftKey | keyspace::cmdKey), 0);  // free again
    EXPECT_EQ(log.size(), before);
}

TEST_F(KeysDesktopTest, aHeldHotKeyReleasesOnlyOnce) {
    HotKeys keys;
    HotKeyLog log;
    keys.onEvent = [&](int id, bool pressed, double) { log.add(id, pressed); };
    ASSERT_EQ(keys.add(5, 96, 0), 0);  // F5, no modifier
    ASSERT_EQ(xdotool({"keydown", "F5"}), 0);
    ASSERT_TRUE(eventually([&] { return log.size() >= 1; }));
    // The server's auto-repeat: presses, no releases in between.
    desk->run({"xset", "r", "rate", "200", "30"});
    desk->run({"sleep", "0.8"});
    ASSERT_EQ(xdotool({"keyup", "F5"}), 0);
    ASSERT_TRUE(eventually([&] { auto e = log.copy(); return !e.empty() && !e.back().second; }));
    auto events = log.copy();
    int releases = 0;
    for (auto& [id, pressed] : events) releases += pressed ? 0 : 1;
    EXPECT_EQ(releases, 1);
}

struct InputLog {
    std::mutex lock;
    std::vector<GlobalInput::Event> events;
    void add(const GlobalInput::Event& e) {
        std::lock_guard guard(lock);
        events.push_back(e);
    }
    std::vector<GlobalInput::Event> copy() {
        std::lock_guard guard(lock);
        return events;
    }
    void clear() {
        std::lock_guard guard(lock);
        events.clear();
    }
};

TEST_F(KeysDesktopTest, theListenerSeesKeysInTheAppsKeySpace) {
    GlobalInput input;
    ASSERT_TRUE(input.available());
    InputLog log;
    ASSERT_TRUE(input.start([&](const GlobalInput::Event& e) { log.add(e); }));
    using T = GlobalInput::Event::Type;

    ASSERT_EQ(xdotool({"keydown", "shift"}), 0);
    ASSERT_EQ(xdotool({"key", "z"}), 0);
    ASSERT_EQ(xdotool({"keyup", "shift"}), 0);
    ASSERT_TRUE(eventually([&] { return log.copy().size() >= 4; }));
    auto e = log.copy();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].type, T::flagsChanged);
    EXPECT_EQ(e[0].keyCode, 56);
    EXPECT_EQ(e[0].flags, keyspace::shiftFlag);
    EXPECT_EQ(e[1].type, T::keyDown);
    EXPECT_EQ(e[1].keyCode, 6);
    EXPECT_EQ(e[1].flags, keyspace::shiftFlag);
    EXPECT_EQ(e[2].type, T::keyUp);
    EXPECT_EQ(e[3].type, T::flagsChanged);
    EXPECT_EQ(e[3].flags, 0u);
    for (auto& ev : e) EXPECT_FALSE(ev.own);

    // Super is Command, Alt is Option, Control is Control.
    log.clear();
    ASSERT_EQ(xdotool({"keydown", "super", "alt", "ctrl"}), 0);
    ASSERT_EQ(xdotool({"keyup", "ctrl", "alt", "super"}), 0);
    ASSERT_TRUE(eventually([&] { return log.copy().size() >= 6; }));
    e = log.copy();
    EXPECT_EQ(e[2].flags, keyspace::commandFlag | keyspace::optionFlag | keyspace::controlFlag);
    EXPECT_EQ(e[0].keyCode, 55);
    EXPECT_EQ(e[1].keyCode, 58);
    EXPECT_EQ(e[2].keyCode, 59);

    // A click the app posts itself comes back marked as its own; one posted by
    // another client does not.
    log.clear();
    ASSERT_TRUE(PostedEvents::shared().postButton(true, 300, 200));
    ASSERT_TRUE(PostedEvents::shared().postButton(false, 300, 200));
    ASSERT_EQ(xdotool({"click", "1"}), 0);
    ASSERT_TRUE(eventually([&] { return log.copy().size() >= 4; }));
    e = log.copy();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].type, T::leftMouseDown);
    EXPECT_TRUE(e[0].own);
    EXPECT_EQ(e[0].x, 300);
    EXPECT_EQ(e[0].y, 200);
    EXPECT_TRUE(e[1].own);
    EXPECT_FALSE(e[2].own);
    EXPECT_FALSE(e[3].own);
    EXPECT_FALSE(input.leftButtonDown());
}

// A window of another client that counts the keys and clicks it gets.
class Witness {
public:
    Witness() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 300, 0, 0, 0xFFFFFF);
        // Mapped as it is, without waiting for the window manager.
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attrs);
        XSelectInput(display_, window_, KeyPressMask | ButtonPressMask | ButtonReleaseMask | ExposureMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~Witness() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    unsigned long id() const { return window_; }
    bool viewable() {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
    }
    void focus() {
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    // Reads what arrived so far.
    void drain() {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_Escape) ++keys;
            if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_z) ++zs;
            if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_x) ++xs;
            if (e.type == ButtonPress) ++presses;
            if (e.type == ButtonRelease) ++releases;
        }
    }
    int keys = 0, zs = 0, xs = 0, presses = 0, releases = 0;  // keys: Esc presses

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Events reach a client in the order the server takes them: once a marker
// key typed after some input has arrived, that input has arrived too (or
// never will).
bool markerArrived(Witness& app, KeysDesktopTest* test, int& markers) {
    (void)test;
    ++markers;
    return eventually([&] {
        app.drain();
        return app.xs >= markers;
    }, 30);
}

TEST_F(KeysDesktopTest, heldEventsNeverReachTheAppInFront) {
    Witness app;
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(eventually([&] { return app.viewable(); }, 30));
    app.focus();
    ASSERT_EQ(xdotool({"mousemove", "300", "250"}), 0);
    GlobalInput input;
    InputLog log;
    // The events come back through the main queue (a thread of its own here):
    // it is drained before the listener and the log go, whatever ends the test.
    struct Drain {
        GlobalInput& input;
        ~Drain() {
            input.stop();
            Queue::main().sync([] {});
        }
    } drain{input};
    ASSERT_TRUE(input.start([&](const GlobalInput::Event& e) { log.add(e); }));
    using T = GlobalInput::Event::Type;
    int markers = 0;
    auto marker = [&] {
        EXPECT_EQ(xdotool({"key", "x"}), 0);
        return markerArrived(app, this, markers);
    };
    auto heard = [&](auto&& pick) {
        int n = 0;
        for (auto& e : log.copy()) n += pick(e) ? 1 : 0;
        return n;
    };
    auto escs = [](const GlobalInput::Event& e) { return e.type == T::keyDown && e.keyCode == 53; };

    // Nothing held: Esc and a Control click reach the app.
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_EQ(xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"}), 0);
    ASSERT_TRUE(marker());
    EXPECT_EQ(app.keys, 1);
    EXPECT_EQ(app.presses, 1);

    // Held: the listener still hears them, the app does not.
    GlobalInput::Holds holds;
    holds.esc = true;
    holds.penButton = true;
    holds.drawFlag = keyspace::controlFlag;
    holds.penKeys = {6};
    input.hold(holds);
    app.keys = app.presses = app.releases = 0;
    log.clear();
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_EQ(xdotool({"keydown", "ctrl", "key", "z", "mousedown", "1", "mousemove", "340", "250", "mouseup", "1",
                       "keyup", "ctrl"}),
              0);
    ASSERT_EQ(xdotool({"key", "shift+Escape"}), 0);  // an Esc chord belongs to the app
    ASSERT_TRUE(marker());
    EXPECT_EQ(app.presses, 0);
    EXPECT_EQ(app.zs, 0);
    EXPECT_EQ(app.keys, 1) << "only the Esc chord";
    EXPECT_TRUE(eventually([&] { return heard(escs) == 2; }, 30));
    EXPECT_TRUE(eventually([&] { return heard([](auto& e) { return e.type == T::leftMouseDown; }) == 1; }, 30));
    EXPECT_TRUE(eventually([&] { return heard([](auto& e) { return e.type == T::leftMouseDragged; }) > 0; }, 30));

    // A pen click handed back reaches the app once, marked as ours for the listener.
    log.clear();
    ASSERT_EQ(xdotool({"keydown", "ctrl", "click", "1"}), 0);
    ASSERT_TRUE(marker());
    EXPECT_EQ(app.presses, 0);
    input.handBack(true, 300, 250);
    input.handBack(false, 300, 250);
    ASSERT_EQ(xdotool({"keyup", "ctrl"}), 0);
    ASSERT_TRUE(eventually([&] {
        app.drain();
        return app.presses == 1 && app.releases == 1;
    }, 30));
    auto own = [](const GlobalInput::Event& e) {
        return (e.type == T::leftMouseDown || e.type == T::leftMouseUp) && e.own;
    };
    EXPECT_TRUE(eventually([&] { return heard(own) == 2; }, 30));

    // The grab comes back after the hand-back; letting go of the holds frees everything.
    ASSERT_EQ(xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"}), 0);
    ASSERT_TRUE(marker());
    EXPECT_EQ(app.presses, 1);
    input.hold({});
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_EQ(xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"}), 0);
    ASSERT_TRUE(marker());
    EXPECT_EQ(app.presses, 2);
    EXPECT_EQ(app.keys, 2);
}

// The listener's own grabs make the server route the grabbed device's events
// through the grab while it is active; the releases must still be heard, or
// the next press looks like a repeat and a stroke never ends.
TEST_F(KeysDesktopTest, whatTheListenerHoldsBackItStillHearsLetGo) {
    Witness app;
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(eventually([&] { return app.viewable(); }, 10));
    app.focus();
    ASSERT_EQ(xdotool({"mousemove", "300", "250"}), 0);
    GlobalInput input;
    InputLog log;
    struct Drain {
        GlobalInput& input;
        ~Drain() {
            input.stop();
            Queue::main().sync([] {});
        }
    } drain{input};
    ASSERT_TRUE(input.start([&](const GlobalInput::Event& e) { log.add(e); }));
    GlobalInput::Holds holds;
    holds.esc = true;
    holds.penButton = true;
    holds.drawFlag = keyspace::controlFlag;
    holds.penKeys = {6};
    input.hold(holds);
    using T = GlobalInput::Event::Type;
    int markers = 0;
    auto count = [&](auto&& pick) {
        int n = 0;
        for (auto& e : log.copy()) n += pick(e) ? 1 : 0;
        return n;
    };
    auto escDown = [](const GlobalInput::Event& e) { return e.type == T::keyDown && e.keyCode == 53; };

    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(xdotool({"key", "Escape"}), 0);
        ASSERT_TRUE(eventually([&] { return count([](auto& e) { return e.type == T::keyUp && e.keyCode == 53; }) == i; },
                               10))
            << "Esc " << i << " let go";
        auto downs = log.copy();
        for (auto& e : downs) {
            if (escDown(e)) {
                EXPECT_FALSE(e.autorepeat) << "Esc " << i << " is a press of its own";
            }
        }
        EXPECT_EQ(count(escDown), i);
    }

    // Three pen strokes: each press ends with its release, and the modifier
    // let go during a grab is heard too.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(xdotool({"keydown", "ctrl", "mousedown", "1", "mousemove", "340", "260", "mousemove", "380", "270",
                           "mouseup", "1", "keyup", "ctrl"}),
                  0);
        ASSERT_TRUE(eventually([&] { return count([](auto& e) { return e.type == T::leftMouseUp; }) == i; }, 10))
            << "stroke " << i << " let go";
        EXPECT_TRUE(eventually([&] { return !input.leftButtonDown() && input.flags() == 0; }, 10)) << "stroke " << i;
        ASSERT_EQ(xdotool({"mousemove", "300", "250"}), 0);
    }
    EXPECT_EQ(count([](auto& e) { return e.type == T::leftMouseDown; }), 3);

    // The pen keys: Control+Z grabbed, then Control let go before Z.
    ASSERT_EQ(xdotool({"keydown", "ctrl", "keydown", "z", "keyup", "ctrl", "keyup", "z"}), 0);
    ASSERT_TRUE(eventually([&] { return count([](auto& e) { return e.type == T::keyUp && e.keyCode == 6; }) == 1; }, 10));
    EXPECT_TRUE(eventually([&] { return input.flags() == 0; }, 10));
    ASSERT_EQ(xdotool({"key", "z"}), 0);
    ASSERT_TRUE(eventually([&] { return count([](auto& e) { return e.type == T::keyDown && e.keyCode == 6; }) == 2; }, 10));
    for (auto& e : log.copy()) {
        if (e.type == T::keyDown && e.keyCode == 6) {
            EXPECT_FALSE(e.autorepeat);
        }
    }

    // None of it reached the app in front.
    EXPECT_EQ(xdotool({"key", "x"}), 0);
    ASSERT_TRUE(markerArrived(app, this, markers));
    EXPECT_EQ(app.keys, 0);
    EXPECT_EQ(app.presses, 0);
    EXPECT_EQ(app.zs, 1) << "only the plain z";
}

TEST_F(KeysDesktopTest, keyNamesFollowTheLayout) {
    EXPECT_EQ(KeyNames::text(6), "z");
    EXPECT_EQ(KeyNames::text(0), "a");
    EXPECT_EQ(KeyNames::text(48), std::nullopt);  // Tab types no visible text
    LUMRA_NEED_DATA(testing::onPath("setxkbmap"), "no setxkbmap (x11-xkb-utils)");
    ASSERT_EQ(desk->run({"setxkbmap", "de"}), 0);
    EXPECT_EQ(KeyNames::text(6), "y");
    EXPECT_EQ(KeyNames::text(41), "ö");
    ASSERT_EQ(desk->run({"setxkbmap", "us"}), 0);
    EXPECT_EQ(KeyNames::text(6), "z");
}

TEST(KeySpace, serverTimesComeOnTheMonotonicClock) {
    TestLoop loop;
    loop.advance(5000.0);
    const double now = loop.now();
    auto ms = [](double s) { return static_cast<unsigned long>(static_cast<std::uint64_t>(s * 1000.0) & 0xFFFFFFFFu); };
    EXPECT_NEAR(X11Loop::monotonic(ms(now - 0.25)), now - 0.25, 0.002);
    EXPECT_NEAR(X11Loop::monotonic(ms(now)), now, 0.002);
    // Another clock (or an event over a minute old): its arrival time.
    EXPECT_NEAR(X11Loop::monotonic(ms(now - 3600)), now, 0.002);
    EXPECT_NEAR(X11Loop::monotonic(ms(now + 7200)), now, 0.002);
}

TEST(KeySpace, translatesPositionsAndModifiers) {
    struct Row {
        unsigned x;
        std::int64_t app;
    };
    // X key codes are evdev positions + 8.
    const Row rows[] = {{38, 0}, {52, 6}, {54, 8}, {65, 49}, {9, 53}, {36, 36}, {71, 96}, {133, 55}, {64, 58},
                        {37, 59}, {50, 56}, {111, 126}, {119, 117}};
    for (auto& r : rows) {
        EXPECT_EQ(keyspace::fromX(r.x), r.app) << r.x;
        EXPECT_EQ(keyspace::toX(r.app), r.x) << r.app;
    }
    EXPECT_EQ(keyspace::fromX(3), std::nullopt);
    keyspace::ModifierMasks m;
    EXPECT_EQ(keyspace::flagsFromState(0x01 | 0x04 | 0x08 | 0x40 | 0x02 | 0x10, m),
              keyspace::shiftFlag | keyspace::controlFlag | keyspace::optionFlag | keyspace::commandFlag);
    EXPECT_EQ(keyspace::maskFromCarbon(keyspace::shiftKey | keyspace::cmdKey, m), 0x41u);
    keyspace::ModifierMasks noSuper{0x08, 0, 0x10};
    EXPECT_EQ(keyspace::maskFromCarbon(keyspace::cmdKey, noSuper), std::nullopt);
}

}  // namespace
}  // namespace lumra
