// The Wayland desktop fixture's own check: everything in it runs as one
// unprivileged user with nothing of the test's own desktop, two run side by
// side without meeting, and its screenshot is the whole output.

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <gtest/gtest.h>

#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"
#include "tests/support/WaylandSession.h"

namespace lumra::testing {
namespace {

TEST(WaylandSessionDesktop, EverythingRunsAsTheSessionsUserWithOnlyItsOwnVariables) {
    WaylandSession desk;
    LUMRA_NEED_DESKTOP(desk);
    std::string out;
    ASSERT_EQ(desk.run({"id", "-u"}, 10, &out), 0);
    EXPECT_EQ(std::stoul(out), desk.uid());
    if (::geteuid() == 0) {
        EXPECT_NE(desk.uid(), 0u) << "the compositor refuses root";
    }
    struct stat st {};
    ASSERT_EQ(::stat((desk.runtime() / desk.waylandDisplay()).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, desk.uid()) << "the compositor's socket is the user's";
    EXPECT_EQ(st.st_mode & S_IFMT, static_cast<unsigned>(S_IFSOCK));

    out.clear();
    ASSERT_EQ(desk.run({"env"}, 10, &out), 0);
    EXPECT_EQ(out.find("\nDISPLAY="), std::string::npos) << out;
    EXPECT_NE(out.find("WAYLAND_DISPLAY=" + desk.waylandDisplay()), std::string::npos) << out;
    EXPECT_NE(out.find("XDG_RUNTIME_DIR=" + desk.runtime().string()), std::string::npos) << out;
    EXPECT_NE(out.find("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (desk.runtime() / "bus").string()), std::string::npos)
        << out;
    // The user writes its own folders.
    EXPECT_EQ(desk.run({"touch", (desk.scratch() / "mine").string(), (desk.home() / "mine").string()}), 0);
}

TEST(WaylandSessionDesktop, TwoSessionsSideBySideDoNotMeet) {
    WaylandOptions small;
    small.width = 640;
    small.height = 480;
    WaylandSession a(small), b;
    LUMRA_NEED_DESKTOP(a);
    ASSERT_TRUE(b.ok()) << b.why();
    EXPECT_NE(a.runtime(), b.runtime());
    const pid_t field = a.launch({a.reachable(DesktopSession::testFieldApp()).string()});
    ASSERT_TRUE(a.focus(field)) << a.logOf(field);
    EXPECT_EQ(a.focusedAppId(), "lumra-test-field");
    EXPECT_EQ(b.focusedPid(), -1) << "the other session saw the window";

    const auto shot = a.scratch() / "a.png";
    ASSERT_TRUE(a.screenshot(shot));
    EXPECT_EQ(QImage(QString::fromStdString(shot.string())).size(), QSize(640, 480));
    ASSERT_TRUE(b.screenshot(b.scratch() / "b.png"));
    EXPECT_EQ(QImage(QString::fromStdString((b.scratch() / "b.png").string())).size(), QSize(1280, 800));
}

}  // namespace
}  // namespace lumra::testing
