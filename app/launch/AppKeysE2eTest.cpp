// The Lumra program's keys on a real desktop as a user presses them: takes
// started with the dictate shortcut and ended with Esc, again and again, while
// another app's window has the keyboard.

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "app/startup/Settings.h"
#include "platform/store/Paths.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::DesktopOptions;
using testing::DesktopSession;

using testing::eventually;

std::string logText() {
    auto file = Paths::logs() / "Lumra.log";
    std::error_code ec;
    return fs::exists(file, ec) ? testing::readFile(file) : std::string();
}

int countOf(const std::string& text, const std::regex& pattern) {
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// The app in front: a window of another client holding the keyboard focus,
// counting the Esc presses and the marker keys it gets.
class FrontApp {
public:
    FrontApp() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 200, 150, 400, 300, 0, 0, 0xFFFFFF);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attrs);
        XSelectInput(display_, window_, KeyPressMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~FrontApp() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    bool viewable() {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
    }
    void focus() {
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    void drain() {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type != KeyPress) continue;
            auto sym = XLookupKeysym(&e.xkey, 0);
            if (sym == XK_Escape) ++escs;
            if (sym == XK_x) ++markers;
        }
    }
    int escs = 0, markers = 0;

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST(AppKeysE2e, EscEndsEveryTakeThatWantsItAndNoOther) {
    fs::path program = testing::buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    DesktopOptions options;
    options.pulse = true;
    DesktopSession desk(options);
    LUMRA_NEED_DESKTOP(desk);
    Settings::setOnboardingJudged(true);
    Settings::setOnboardingDone(true);

    FrontApp front;
    ASSERT_TRUE(front.ok());
    ASSERT_TRUE(eventually([&] { return front.viewable(); }, 20));
    const pid_t app = desk.launch({program.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([] { return logText().find("hold-key: ") != std::string::npos; }, 60))
        << logText() << desk.logOf(app);
    front.focus();

    // Keys reach a client in the order the server takes them: once the
    // marker typed after an Esc has arrived, that Esc has arrived too, or
    // never will.
    int markers = 0;
    auto settle = [&] {
        ++markers;
        EXPECT_EQ(desk.run({"xdotool", "key", "x"}), 0);
        return eventually([&] {
            front.drain();
            return front.markers >= markers;
        }, 20);
    };
    const std::regex started(R"(dictation: take #\S+ start shortcut)");
    const std::regex stopped(R"(dictation: take #\S+ stop esc )");
    // Nothing was said: each take ends as "Nothing captured".
    const std::regex ended(R"(dictation: take #\S+ end empty)");

    // An Esc while no take runs belongs to the app in front.
    ASSERT_EQ(desk.run({"xdotool", "key", "Escape"}), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(front.escs, 1);
    int expectedEscs = 1;
    for (int take = 1; take <= 5; ++take) {
        ASSERT_EQ(desk.run({"xdotool", "key", "super+shift+space"}), 0);
        ASSERT_TRUE(eventually([&] { return countOf(logText(), started) == take; }, 20)) << logText();
        // The take holds Esc from its start: the state change that takes it
        // runs right after the start line. The grab itself cannot be seen
        // from here, so the listener gets a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (take == 3) {
            // An Esc chord belongs to the app, even during a take.
            ASSERT_EQ(desk.run({"xdotool", "key", "shift+Escape"}), 0);
            ++expectedEscs;
        }
        ASSERT_EQ(desk.run({"xdotool", "key", "Escape"}), 0);
        EXPECT_TRUE(eventually([&] { return countOf(logText(), stopped) == take; }, 20))
            << "take " << take << " stopped by its Esc\n" << logText();
        EXPECT_TRUE(eventually([&] { return countOf(logText(), ended) == take; }, 30))
            << "take " << take << " ended\n" << logText();
        ASSERT_TRUE(settle());
        EXPECT_EQ(front.escs, expectedEscs) << "take " << take << ": the take's Esc stayed with it";
    }
    // Once the takes are over Esc is the app's again.
    ASSERT_EQ(desk.run({"xdotool", "key", "Escape"}), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(front.escs, expectedEscs + 1);
    auto log = logText();
    EXPECT_EQ(countOf(log, std::regex("end stray")), 0) << log;
    EXPECT_EQ(countOf(log, std::regex("end pasted")), 0) << log;
    desk.stop(app);
}

}  // namespace
}  // namespace lumra
