// The accessibility layer's connections belong to its own thread. In the app
// the GUI thread turns GLib's default main context (the toolkit's loop); a
// connection of the layer served there is used on two threads, and when an
// app quits, the layer closes that app's own connection while the GUI thread
// may be dispatching its hang-up: a use after the last unref that kills the
// program. Here a thread turns the default context as the toolkit does,
// watches what it polls, and GTK apps come and go while the layer reads them.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/ports/Accessibility.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/DesktopSuite.h"
#include "tests/support/TestData.h"

namespace lumra::desktop {
namespace {

using lumra::testing::DesktopSession;
using lumra::testing::eventually;

// The sockets this process holds, by descriptor.
std::set<int> sockets() {
    std::set<int> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(e.path().filename().string());
        } catch (...) {
            continue;
        }
        struct stat st{};
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) out.insert(fd);
    }
    return out;
}

// GLib's default main context turned on a thread of its own, as the GUI
// thread turns it in the app; every descriptor it polls is noted.
class ToolkitLoop {
public:
    ToolkitLoop() {
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_main_context_set_poll_func(g_main_context_default(), &ToolkitLoop::poll);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(nullptr);
            g_main_loop_run(loop_);
        });
        eventually([&] { return g_main_loop_is_running(loop_); }, 10.0);
    }
    ~ToolkitLoop() {
        GMainLoop* loop = loop_;
        g_idle_add(
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
        thread_.join();
        g_main_context_set_poll_func(g_main_context_default(), g_poll);
        g_main_loop_unref(loop_);
    }
    static std::set<int> polled() {
        std::lock_guard<std::mutex> l(m());
        return seen();
    }

private:
    static gint poll(GPollFD* fds, guint n, gint timeout) {
        {
            std::lock_guard<std::mutex> l(m());
            for (guint i = 0; i < n; ++i) seen().insert(fds[i].fd);
        }
        return g_poll(fds, n, timeout);
    }
    static std::mutex& m() {
        static std::mutex mu;
        return mu;
    }
    static std::set<int>& seen() {
        static std::set<int> s;
        return s;
    }
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

class AccessibilityThreadsTest : public lumra::testing::DesktopSuite {};

TEST_F(AccessibilityThreadsTest, AppsComingAndGoingNeverPutTheLayersConnectionsOnTheToolkitsLoop) {
    LUMRA_NEED_DATA(lumra::testing::onPath("zenity"), "no zenity");
    ToolkitLoop toolkit;
    auto ax = Accessibility::atspi();
    ASSERT_TRUE(ax);
    ASSERT_TRUE(ax->trusted());
    const std::set<int> before = sockets();
    std::set<int> opened;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const pid_t gtk = desk->launch({"zenity", "--entry", "--text=Name", "--entry-text=round"});
        ASSERT_GT(gtk, 0);
        ASSERT_TRUE(desk->activate(desk->windowOf(gtk)));
        Element field;
        ASSERT_TRUE(eventually(
            [&] {
                auto app = ax->application(gtk, 0.5);
                if (!app) return false;
                auto f = ax->attribute(app, "AXFocusedUIElement", 0.5);
                if (!f.ok() || !f.value.element) return false;
                field = f.value.element;
                return ax->attribute(field, "AXValue", 0.5).ok();
            },
            20.0));
        // A GTK app gives the layer a connection of its own to it.
        ASSERT_TRUE(eventually(
            [&] {
                for (int fd : sockets())
                    if (!before.count(fd)) opened.insert(fd);
                return !opened.empty();
            },
            10.0));
        field.reset();
        // The app quits: its connection hangs up while the layer is told the
        // app is gone, and the layer goes on answering.
        desk->stop(gtk);
        EXPECT_TRUE(ax->trusted());
        EXPECT_TRUE(eventually([&] { return !ax->application(gtk, 0.5); }, 10.0));
    }
    const std::set<int> polled = ToolkitLoop::polled();
    for (int fd : opened) EXPECT_FALSE(polled.count(fd)) << "the toolkit's loop polled the layer's socket " << fd;
}

}  // namespace
}  // namespace lumra::desktop
