// The window manager's view of a real desktop: the active window and its app,
// the stacking order with geometry, and activation changes as they happen.

#include <gtest/gtest.h>

#include <mutex>

#include "platform/desktop/ActivationWatch.h"
#include "platform/desktop/AppEntries.h"
#include "platform/desktop/DesktopWindows.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/DesktopSuite.h"
#include "tests/support/TestData.h"

namespace lumra::desktop {
namespace {

using lumra::testing::DesktopSession;
using lumra::testing::eventually;

class DesktopWindowsTest : public lumra::testing::DesktopSuite {};

TEST_F(DesktopWindowsTest, ActiveWindowStackingAndActivationChanges) {
    const pid_t a = desk->launch({DesktopSession::testFieldApp().string(), "--title", "First field"});
    const unsigned long wa = desk->windowOf(a);
    ASSERT_NE(wa, 0u);
    ASSERT_TRUE(desk->activate(wa));

    std::mutex m;
    std::vector<Activation> seen;
    Queue q("test.activation");
    auto watch = ActivationWatch::start(q, [&](const Activation& act) {
        std::lock_guard<std::mutex> l(m);
        seen.push_back(act);
    });
    ASSERT_TRUE(watch);

    const pid_t b = desk->launch({DesktopSession::testFieldApp().string(), "--title", "Second field"});
    const unsigned long wb = desk->windowOf(b);
    ASSERT_NE(wb, 0u);
    ASSERT_TRUE(desk->activate(wb));

    DesktopWindows windows(XConnection::open());
    EXPECT_TRUE(windows.available());
    EXPECT_EQ(windows.activeWindow(), std::optional<WindowId>(wb));
    EXPECT_EQ(windows.frontmostPid(), b);
    auto front = windows.frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->title, "Second field");
    EXPECT_EQ(front->instance, "lumra-test-field");
    EXPECT_FALSE(front->wmClass.empty());
    EXPECT_TRUE(front->hasType("normal")) << ::testing::PrintToString(front->types);
    EXPECT_TRUE(front->viewable);
    EXPECT_GE(front->client.width, 100);
    // The frame holds the client area and the decorations.
    EXPECT_LE(front->frame.x, front->client.x);
    EXPECT_LE(front->frame.y, front->client.y);
    EXPECT_GE(front->frame.width, front->client.width);

    auto stack = windows.stacking();
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ(stack.back().id, wb);  // the active one is on top
    bool hasA = false;
    for (const auto& w : stack) hasA = hasA || (w.id == wa && w.pid == a && w.title == "First field");
    EXPECT_TRUE(hasA);

    const double cx = front->client.x + front->client.width / 2.0, cy = front->client.y + front->client.height / 2.0;
    auto under = windows.topmostAt(cx, cy);
    ASSERT_TRUE(under);
    EXPECT_EQ(under->id, wb);
    auto skipping = windows.topmostAt(cx, cy, b);
    if (skipping) {
        EXPECT_NE(skipping->pid, b);
    }

    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> l(m);
        return !seen.empty() && seen.back().window == std::optional<WindowId>(wb) && seen.back().pid == b;
    }));
    ASSERT_TRUE(desk->activate(wa));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> l(m);
        return !seen.empty() && seen.back().window == std::optional<WindowId>(wa) && seen.back().pid == a;
    }));

    // A window that went away reads as none, never as an error that ends us.
    desk->stop(b);
    EXPECT_TRUE(eventually([&] { return !windows.window(wb).has_value(); }));
    watch.reset();
}

TEST_F(DesktopWindowsTest, AnAppIsNamedByItsDesktopEntry) {
    lumra::testing::writeFile(desk->home() / ".local/share/applications/org.example.FieldApp.desktop",
                              "[Desktop Entry]\nType=Application\nName=Field App\nName[de]=Feld-App\n"
                              "Exec=lumra-test-field %U\nStartupWMClass=lumra-test-field\n");
    const pid_t a = desk->launch({DesktopSession::testFieldApp().string(), "--title", "Named"});
    const unsigned long wa = desk->windowOf(a);
    ASSERT_NE(wa, 0u);
    DesktopWindows windows(XConnection::open());
    auto w = windows.window(wa);
    ASSERT_TRUE(w);
    AppEntries entries({desk->home() / ".local/share/applications"});
    setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    auto id = entries.identify(w->instance, w->wmClass, w->pid);
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(id.id, "org.example.FieldApp");
    EXPECT_EQ(id.name, "Feld-App");
    EXPECT_EQ(id.wmClass, w->wmClass);
}

}  // namespace
}  // namespace lumra::desktop
