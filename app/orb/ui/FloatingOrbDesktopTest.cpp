// Before any toolkit header: the toolkit defines `forever` as a macro.
#include "app/startup/Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/orb/ui/CommandBarViews.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/orb/ui/SphereShell.h"
#include "app/startup/Log.h"
#include "platform/desktop/FloatingWindow.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Paths.h"
#include "platform/store/Defaults.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

using testing::DesktopSession;

DesktopSession* desk = nullptr;
QApplication* app = nullptr;

void pump(double seconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::vector<unsigned long> cardinals(Display* d, Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format, &n, &left, &data) ==
            Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        // Format-32 items come as C longs, sign-extended.
        for (unsigned long i = 0; i < n; ++i) out.push_back(values[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return out;
}

class FloatingOrbDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desk = new DesktopSession();
        if (!desk->ok()) return;
        static int argc = 1;
        static char name[] = "orb-desktop-test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        Queue::setMainPoster(
            [](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        Defaults::resetStandardForTesting((desk->scratch() / "defaults").string());
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        delete desk;
        desk = nullptr;
    }
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
    }
};

TEST_F(FloatingOrbDesktop, aToolWindowOnEveryDesktopThatTakesClicksWithoutFocus) {
    FloatingOrb orb;
    int ups = 0;
    orb.onPointerUp = [&] { ++ups; };
    orb.present();
    pump(1.0);
    ASSERT_TRUE(orb.panel()->isVisible());
    // No compositor runs on this desktop: the clean opaque form, shaped to the body.
    EXPECT_FALSE(orb.translucent());
    EXPECT_FALSE(orb.panel()->mask().isEmpty());

    Display* d = XOpenDisplay(desk->display().c_str());
    ASSERT_TRUE(d);
    const Window w = static_cast<Window>(orb.windowID());
    EXPECT_EQ(cardinals(d, w, "_NET_WM_DESKTOP", XA_CARDINAL), std::vector<unsigned long>{0xFFFFFFFFul});
    auto states = cardinals(d, w, "_NET_WM_STATE", XA_ATOM);
    auto has = [&](const char* atom) {
        Atom a = XInternAtom(d, atom, False);
        return std::find(states.begin(), states.end(), a) != states.end();
    };
    EXPECT_TRUE(has("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(has("_NET_WM_STATE_SKIP_TASKBAR"));
    XWMHints* hints = XGetWMHints(d, w);
    ASSERT_TRUE(hints);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);  // never takes the keyboard
    XFree(hints);
    XCloseDisplay(d);

    // Another app is in front and keeps the keyboard through a click on the orb.
    const pid_t field = desk->launch({DesktopSession::testFieldApp().string()});
    ASSERT_GT(field, 0);
    const unsigned long fieldWindow = desk->windowOf(field);
    ASSERT_NE(fieldWindow, 0ul) << desk->logOf(field);
    ASSERT_TRUE(desk->activate(fieldWindow));
    pump(0.3);

    // A real click on the body, through the X server.
    const QRect panel = orb.panel()->geometry();
    const int cx = panel.x() + panel.width() / 2, cy = panel.y() + panel.height() - 40;
    const unsigned long before = desk->activeWindow();
    EXPECT_EQ(before, fieldWindow);
    ASSERT_EQ(desk->run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"}), 0);
    pump(0.5);
    EXPECT_EQ(ups, 1);
    EXPECT_NE(desk->activeWindow(), static_cast<unsigned long>(w));
    EXPECT_EQ(desk->activeWindow(), before);

    // The panel's empty part above the body is not the orb's: no click.
    ASSERT_EQ(desk->run({"xdotool", "mousemove", std::to_string(panel.x() + 2), std::to_string(panel.y() + 2),
                         "click", "1"}),
              0);
    pump(0.5);
    EXPECT_EQ(ups, 1);
    desk->stop(field);
}

TEST_F(FloatingOrbDesktop, aCoveredOrbThatIsNotParkedIsLoggedOnceUntilSeenAgain) {
    FloatingOrb orb;
    orb.present();
    pump(1.0);
    ASSERT_TRUE(orb.panel()->isVisible());
    // Another always-on-top window shown later stacks above the orb.
    QWidget cover(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    cover.setGeometry(orb.panel()->geometry().adjusted(-20, -20, 20, 20));
    cover.show();
    pump(1.0);
    cover.hide();
    pump(1.0);
    ASSERT_TRUE(Log::flush());
    const std::string log = testing::readFile(Paths::logs() / "Lumra.log");
    const auto hidden = log.find("sphere: not visible, not parked (mode rest, ordered in, at ");
    ASSERT_NE(hidden, std::string::npos) << log;
    EXPECT_EQ(log.find("sphere: not visible, not parked", hidden + 1), std::string::npos);
    EXPECT_NE(log.find("sphere: visible again (mode rest, ordered in, at ", hidden), std::string::npos) << log;
}

// What the screen shows now, as the X server has it.
QImage screenshot(Display* d) {
    const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    QImage out;
    if (img && img->bits_per_pixel == 32) {
        out = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.setPixel(x, y, QRgb(XGetPixel(img, x, y)) | 0xFF000000u);
    }
    if (img) XDestroyImage(img);
    return out;
}

// Without a compositor the panel is cut to what it shows: the hint's chip is
// a whole pill, with the desktop around its round ends and no dark pixel of
// the panel's empty ground inside its rectangle.
TEST_F(FloatingOrbDesktop, theHintChipIsAWholePillWithoutACompositor) {
    ASSERT_EQ(desk->run({"xsetroot", "-solid", "white"}), 0);
    struct Black {
        ~Black() { desk->run({"xsetroot", "-solid", "black"}); }
    } black;
    FloatingOrb orb;
    orb.present();
    pump(0.5);
    ASSERT_FALSE(orb.translucent());
    for (const char* text : {"Copied", "Could not save the capture."}) {
        SCOPED_TRACE(text);
        orb.announce(text, true);
        pump(0.6);
        QWidget* label = orb.label();
        ASSERT_TRUE(label->isVisible());
        const QRect chip(label->mapToGlobal(QPoint(0, 0)), label->size());
        Display* d = XOpenDisplay(desk->display().c_str());
        ASSERT_TRUE(d);
        const QImage shot = screenshot(d);
        XCloseDisplay(d);
        ASSERT_FALSE(shot.isNull());
        if (const char* dir = std::getenv("LUMRA_TEST_SHOTS"))
            shot.copy(chip.adjusted(-20, -20, 20, 60)).scaled(chip.width() * 4 + 160, chip.height() * 4 + 320)
                .save(QString(dir) + "/orb-chip-" + QString::number(chip.width()) + ".png");
        auto white = [&](QPoint p) { return qGray(shot.pixel(p)) > 240; };
        // The round ends leave the rectangle's corners to the desktop.
        for (QPoint corner : {chip.topLeft(), chip.topRight(), chip.bottomLeft(), chip.bottomRight()})
            EXPECT_TRUE(white(corner)) << "corner " << corner.x() << "," << corner.y();
        // Inside, the chip's ground or its letters, never darker than the ground.
        const int ground = qGray(QColor::fromRgbF(0.102f, 0.102f, 0.102f).rgb());
        int dark = 0;
        for (int y = chip.top(); y <= chip.bottom(); ++y)
            for (int x = chip.left(); x <= chip.right(); ++x)
                if (qGray(shot.pixel(x, y)) < ground - 3) ++dark;
        EXPECT_EQ(dark, 0) << "pixels darker than the chip";
        EXPECT_FALSE(white(QPoint(chip.left() + 4, chip.center().y()))) << "the pill reaches its round end";
        orb.clearNotice();
    }
}

TEST_F(FloatingOrbDesktop, translucentUnderACompositorWithClicksOnlyOnTheBody) {
    const pid_t compositor = desk->launch({"xcompmgr"});
    ASSERT_GT(compositor, 0);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        pump(0.05);
        up = FloatingWindow::compositorRunning();
    }
    ASSERT_TRUE(up) << desk->logOf(compositor);
    {
        FloatingOrb orb;
        int ups = 0;
        orb.onPointerUp = [&] { ++ups; };
        orb.present();
        pump(1.0);
        EXPECT_TRUE(orb.translucent());
        EXPECT_TRUE(orb.panel()->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(orb.panel()->mask().isEmpty());  // the shadow stays; only the input is narrowed
        const QRect panel = orb.panel()->geometry();
        const int cx = panel.x() + panel.width() / 2, cy = panel.y() + panel.height() - 40;
        ASSERT_EQ(desk->run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"}), 0);
        pump(0.5);
        EXPECT_EQ(ups, 1);
        ASSERT_EQ(desk->run({"xdotool", "mousemove", std::to_string(panel.x() + 2), std::to_string(panel.y() + 2),
                             "click", "1"}),
                  0);
        pump(0.5);
        EXPECT_EQ(ups, 1);
    }
    desk->stop(compositor);
}

}  // namespace
}  // namespace lumra
