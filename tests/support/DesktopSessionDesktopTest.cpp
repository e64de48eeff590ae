// The desktop fixture itself: a private X server with a window manager, a
// session bus and the accessibility bus, apps of two toolkits that show a
// focused field, and typing that reaches it.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <cstdlib>

#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

TEST(DesktopSessionTest, PrivateDesktopWithFocusedFieldsOfBothToolkits) {
    const char* oldHome = std::getenv("HOME");
    const std::string home = oldHome ? oldHome : "";
    std::string display;
    pid_t qtPid = 0;
    {
        DesktopSession desk;
        LUMRA_NEED_DESKTOP(desk);
        display = desk.display();
        EXPECT_EQ(std::getenv("DISPLAY"), display);
        EXPECT_EQ(std::string(std::getenv("HOME")), desk.home().string());
        EXPECT_FALSE(desk.a11yBusAddress().empty());

        TempDir out;
        const pid_t qt = desk.launch({DesktopSession::testFieldApp().string(), "--report", (out / "qt.txt").string()});
        ASSERT_GT(qt, 0);
        qtPid = qt;
        // The app holds none of this process's descriptors (a lock held by the
        // test's parent would otherwise outlive a killed test).
        int probe = ::open((out / "held").c_str(), O_CREAT | O_WRONLY, 0600);
        const pid_t other = desk.launch({"sleep", "5"});
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(other) + "/fd")) {
            std::error_code ec;
            EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec), out / "held");
        }
        ::close(probe);
        desk.stop(other);
        const unsigned long qtWindow = desk.windowOf(qt);
        ASSERT_NE(qtWindow, 0u) << desk.logOf(qt);
        ASSERT_TRUE(desk.activate(qtWindow));
        ASSERT_EQ(desk.run({"xdotool", "type", "--delay", "20", "hello"}), 0);
        EXPECT_TRUE(eventually([&] { return readFile(out / "qt.txt") == "hello"; })) << readFile(out / "qt.txt");

        // The GTK field takes typing too: zenity prints what its entry holds.
        LUMRA_NEED_DATA(onPath("zenity"), "no zenity");
        const pid_t gtk = desk.launch({"zenity", "--entry", "--title=Gtk field", "--text=Name"});
        ASSERT_GT(gtk, 0);
        const unsigned long gtkWindow = desk.windowOf(gtk);
        ASSERT_NE(gtkWindow, 0u) << desk.logOf(gtk);
        ASSERT_TRUE(desk.activate(gtkWindow));
        ASSERT_EQ(desk.run({"xdotool", "type", "--delay", "20", "world"}), 0);
        ASSERT_EQ(desk.run({"xdotool", "key", "Return"}), 0);
        EXPECT_TRUE(eventually([&] { return desk.logOf(gtk).find("world") != std::string::npos; })) << desk.logOf(gtk);
        EXPECT_TRUE(desk.activate(qtWindow));
    }
    // Everything went with it: its apps are stopped and reaped (the display
    // number itself may already serve another test's server) and the
    // environment is restored.
    EXPECT_NE(::kill(qtPid, 0), 0);
    EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), home);
}

TEST(DesktopSessionTest, AudioOnRequest) {
    DesktopOptions o;
    o.pulse = true;
    o.windowManager = false;
    o.accessibility = false;
    DesktopSession desk(o);
    LUMRA_NEED_DESKTOP(desk);
    EXPECT_EQ(desk.pulseServer().rfind("unix:", 0), 0u);
    std::string info;
    EXPECT_EQ(desk.run({"pactl", "info"}, 10.0, &info), 0);
    EXPECT_NE(info.find(desk.pulseSink()), std::string::npos) << info;
}

}  // namespace
}  // namespace lumra::testing
