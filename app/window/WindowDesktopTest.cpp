// The main window on a real X server with a window manager: it comes up active
// over another app's window, keeps itself above others while floating, and on
// hiding hands the activation back to the window the user came from.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include "app/window/DesktopWindows.h"
#include "app/window/LumraWindow.h"
#include "app/window/ShellWindow.h"
#include "platform/store/Defaults.h"
#include "tests/support/DesktopQtSuite.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

using lumra::testing::DesktopSession;

class WindowDesktop : public lumra::testing::DesktopQtSuite {
protected:
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
        Defaults::resetStandardForTesting((desk->scratch() / "defaults").string());
    }
};

TEST_F(WindowDesktop, HidingHandsTheActivationBackToThePreviousApp) {
    const pid_t field = desk->launch({DesktopSession::testFieldApp().string(), "--title", "Other app"});
    ASSERT_GT(field, 0);
    const unsigned long other = desk->windowOf(field);
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(desk->activate(other));

    LumraWindow win(WindowPageMakers{});
    win.open("status menu");
    const auto mine = DesktopWindows::WindowId(win.window()->winId());
    EXPECT_TRUE(waitFor([&] { return DesktopWindows::activeWindow() == mine || win.isFloating(); }))
        << "active " << DesktopWindows::activeWindow().value_or(0);
    EXPECT_TRUE(win.window()->isVisible());
    EXPECT_FALSE(DesktopWindows::isOwn(DesktopWindows::WindowId(other)));
    EXPECT_TRUE(DesktopWindows::isOwn(mine));
    waitFor([&] { return DesktopWindows::activeWindow() == mine; }, 3);

    win.hide();
    EXPECT_TRUE(waitFor([&] { return desk->activeWindow() == other; }))
        << "active after hiding: " << desk->activeWindow() << ", other app " << other;
    EXPECT_FALSE(win.window()->isVisible());
    desk->stop(field);
}

TEST_F(WindowDesktop, AFloatingWindowIsKeptAboveAndDropsBack) {
    LumraWindow win(WindowPageMakers{});
    win.open("status menu");
    ASSERT_TRUE(waitFor([&] { return DesktopWindows::isMapped(win.window()); }));
    const auto mine = DesktopWindows::WindowId(win.window()->winId());
    waitFor([&] { return DesktopWindows::activeWindow() == mine; }, 5);  // managed by now
    DesktopWindows::setAbove(win.window(), true);
    EXPECT_TRUE(waitFor([&] { return DesktopWindows::isAbove(win.window()); }));
    DesktopWindows::setAbove(win.window(), false);
    EXPECT_TRUE(waitFor([&] { return !DesktopWindows::isAbove(win.window()); }));
    win.hide();
}

}  // namespace
}  // namespace lumra
