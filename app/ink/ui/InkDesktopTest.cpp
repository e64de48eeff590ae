// The ink on a real X desktop: an overlay shows the strokes over another
// app's window and goes away with them; the stills show only the windows
// under a stroke, on white, with the ink in the inked one.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include "app/ink/AnnotationLog.h"
#include "app/ink/InkStore.h"
#include "app/ink/InkMarks.h"
#include "app/ink/InkPen.h"
#include "app/ink/ui/InkDesk.h"
#include "app/ink/ui/OverlayWindow.h"
#include "app/session/MarkSteps.h"
#include "platform/image/QtImageCodec.h"
#include "platform/store/Files.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/desktop/DesktopWindows.h"
#include "platform/desktop/WindowStills.h"
#include "tests/support/DesktopQtSuite.h"
#include "tests/support/TestData.h"

// Last: Xlib defines macros (None, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using lumra::testing::DesktopSession;

// What the screen shows now, as the X server has it.
QImage screenshot() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    QImage out;
    if (img && img->bits_per_pixel == 32) {
        out = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.setPixel(x, y, QRgb(XGetPixel(img, x, y)) | 0xFF000000u);
    }
    if (img) XDestroyImage(img);
    XCloseDisplay(d);
    return out;
}

QImage qimage(const Raster& r) {
    QImage image(r.rgba.data(), r.width, r.height, r.width * 4, QImage::Format_RGBA8888);
    return image.copy();
}

void keep(const QImage& image, const std::string& name) {
    // Kept for a look at what was drawn (LUMRA_TEST_SHOTS names a folder).
    if (const char* dir = std::getenv("LUMRA_TEST_SHOTS")) image.save(QString::fromStdString(std::string(dir) + "/" + name));
}

bool bluish(QRgb p) { return qBlue(p) > 180 && qRed(p) < 90; }

// Main-queue work runs in Qt's loop, on the test's thread, as in the app.
class InkDesktop : public lumra::testing::DesktopQtSuite {
protected:
    static void SetUpTestSuite() {
        DesktopQtSuite::SetUpTestSuite();
        if (desk->ok()) desktop::WindowStills::prepare();
    }
    static void TearDownTestSuite() {
        desktop::WindowStills::release();
        DesktopQtSuite::TearDownTestSuite();
    }
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
    }
    static void pump(int ms = 200) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    }
    // The screen once it shows what `want` looks for (the last one after `seconds`).
    static QImage shotUntil(const std::function<bool(const QImage&)>& want, double seconds = 15) {
        QElapsedTimer t;
        t.start();
        QImage shot;
        do {
            pump(100);
            shot = screenshot();
        } while (!(shot.isNull() ? false : want(shot)) && t.elapsed() < seconds * 1000);
        return shot;
    }
    // Waits until a window has painted its middle (the root around it is black).
    static void drawn(const desktop::WindowInfo& w) {
        auto cx = w.client.x + w.client.width / 2, cy = w.client.y + w.client.height / 2;
        shotUntil([&](const QImage& s) { return qGray(s.pixel(cx, cy)) > 100; });
        pump(200);
    }
};

TEST_F(InkDesktop, AnOverlayShowsTheStrokeAboveAnotherAppAndGoesAwayWithIt) {
    const pid_t field = desk->launch({DesktopSession::testFieldApp().string(), "--title", "Under the ink"});
    auto win = desk->windowOf(field);
    ASSERT_NE(win, 0u);
    desk->activate(win);
    auto info = desktop::DesktopWindows(desktop::XConnection::open()).window(win);
    ASSERT_TRUE(info);

    OverlayWindow overlay(QGuiApplication::primaryScreen(), !desktop::WindowStills::compositing());
    EXPECT_FALSE(overlay.isVisible()) << "no ink: no window";
    double x = info->client.x + 20, y = info->client.y + 20;
    overlay.orderFront();
    overlay.beginStroke(x, y, AnnotationLog::now());
    for (int i = 1; i <= 40; ++i) overlay.extendStroke(x + i * 4, y + i * 2);
    auto drawing = shotUntil([&](const QImage& s) { return bluish(s.pixel(int(x + 80), int(y + 40))); });
    keep(drawing, "ink-drawing.png");
    EXPECT_TRUE(bluish(drawing.pixel(int(x + 80), int(y + 40)))) << "the stroke shows while it is drawn";
    overlay.endStroke(AnnotationLog::now());
    auto shot = shotUntil([&](const QImage& s) { return bluish(s.pixel(int(x + 80), int(y + 40))); });
    EXPECT_TRUE(overlay.isVisible());
    ASSERT_FALSE(shot.isNull());
    keep(shot, "ink-overlay.png");
    // The middle of the stroke is the pen's blue; beside it the field shows through.
    EXPECT_TRUE(bluish(shot.pixel(int(x + 80), int(y + 40)))) << std::hex << shot.pixel(int(x + 80), int(y + 40));
    EXPECT_FALSE(bluish(shot.pixel(int(x + 80), int(y + 90))));

    overlay.clear();
    auto after = shotUntil([&](const QImage& s) { return !bluish(s.pixel(int(x + 80), int(y + 40))); });
    EXPECT_FALSE(overlay.isVisible());
    keep(after, "ink-cleared.png");
    EXPECT_FALSE(bluish(after.pixel(int(x + 80), int(y + 40))));
}

// Where nothing composites, the window is cut to the ink: the live line must
// be whole inside its shape while it grows, move after move, with no part cut
// away and no dark pixel of the window's empty ground left in the shape.
TEST_F(InkDesktop, ALiveStrokeIsWholeWithoutACompositor) {
    if (desktop::WindowStills::compositing()) LUMRA_SKIP_HERE("a compositor runs on the test desktop");
    const pid_t field = desk->launch({DesktopSession::testFieldApp().string(), "--title", "Under the live ink"});
    auto win = desk->windowOf(field);
    ASSERT_NE(win, 0u);
    desk->activate(win);
    auto info = desktop::DesktopWindows(desktop::XConnection::open()).window(win);
    ASSERT_TRUE(info);
    drawn(*info);

    OverlayWindow overlay(QGuiApplication::primaryScreen(), true);
    const double x0 = info->client.x + 30, y0 = info->client.y + info->client.height / 2.0;
    overlay.orderFront();
    overlay.beginStroke(x0, y0, AnnotationLog::now());
    // A wavy line drawn at a hand's pace, slow then fast: the window
    // repaints between moves.
    double x = x0;
    for (int i = 1; i <= 40; ++i) {
        x += i <= 25 ? 6 : 16;
        overlay.extendStroke(x, y0 + 22 * std::sin(i / 4.0));
        pump(16);
    }
    pump(200);
    auto shot = screenshot();
    ASSERT_FALSE(shot.isNull());
    keep(shot, "ink-live-shaped.png");
    const auto local = overlay.view()->mapToGlobal(QPoint(0, 0));
    int gaps = 0, dark = 0, samples = 0;
    QRect box;
    for (const auto& seg : overlay.view()->model().current()) {
        const QPointF mid((seg.from.x + seg.to.x) / 2 + local.x(), (seg.from.y + seg.to.y) / 2 + local.y());
        box |= QRect(mid.toPoint(), QSize(1, 1));
        ++samples;
        if (!bluish(shot.pixel(mid.toPoint()))) ++gaps;
    }
    box.adjust(-10, -10, 10, 10);
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb p = shot.pixel(x, y);  // the field under it has no black
            if (qRed(p) < 12 && qGreen(p) < 12 && qBlue(p) < 12) ++dark;
        }
    EXPECT_GT(samples, 40);
    EXPECT_EQ(gaps, 0) << "of " << samples << " points along the line";
    EXPECT_EQ(dark, 0) << "black pixels around the line";
    overlay.endStroke(AnnotationLog::now());
    overlay.clear();
    desk->stop(field);
}

TEST_F(InkDesktop, StillsShowOnlyTheWindowsUnderTheStrokeOnWhite) {
    const pid_t a = desk->launch({DesktopSession::testFieldApp().string(), "--title", "Window A"});
    const pid_t b = desk->launch({DesktopSession::testFieldApp().string(), "--title", "Window B"});
    auto wa = desk->windowOf(a), wb = desk->windowOf(b);
    ASSERT_NE(wa, 0u);
    ASSERT_NE(wb, 0u);
    desk->activate(wb);  // B on top of A: A is still shot whole
    desktop::DesktopWindows windows(desktop::XConnection::open());
    auto ia = windows.window(wa);
    ASSERT_TRUE(ia);
    drawn(*ia);
    auto area = windows.screen();
    Raster ink(area.width, area.height, 0);
    for (int yy = 100; yy < 110; ++yy)
        for (int xx = 100; xx < 300; ++xx) {
            auto* p = ink.at(xx, yy);
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
        }
    std::string error;
    auto shot = desktop::WindowStills::take(area, {wa}, &ink, error);
    ASSERT_TRUE(shot) << error;
    keep(qimage(shot->clean), "still-clean.png");
    keep(qimage(shot->still), "still-ink.png");
    ASSERT_TRUE(shot->windowRect);
    EXPECT_EQ(shot->windowRect->x, ia->frame.x);
    EXPECT_EQ(shot->windowRect->width, ia->frame.width);
    auto clean = qimage(shot->clean);
    // Outside window A everything is white, even where B lies.
    EXPECT_EQ(clean.pixel(area.width - 2, area.height - 2), qRgb(255, 255, 255));
    // Inside A: its own pixels (not all white).
    bool content = false;
    for (int yy = ia->client.y; yy < ia->client.y + ia->client.height && !content; yy += 3)
        for (int xx = ia->client.x; xx < ia->client.x + ia->client.width; xx += 3)
            if (clean.pixel(xx, yy) != qRgb(255, 255, 255)) {
                content = true;
                break;
            }
    EXPECT_TRUE(content);
    EXPECT_EQ(qimage(shot->still).pixel(150, 105), qRgb(255, 0, 0));
    EXPECT_NE(clean.pixel(150, 105), qRgb(255, 0, 0));
}

TEST_F(InkDesktop, AStrokeOverAWindowBecomesAMarkWithCropsAndScreenText) {
    const pid_t field =
        desk->launch({DesktopSession::testFieldApp().string(), "--title", "Settings form", "--text", "Save changes"});
    auto win = desk->windowOf(field);
    ASSERT_NE(win, 0u);
    desk->activate(win);
    auto info = desktop::DesktopWindows(desktop::XConnection::open()).window(win);
    ASSERT_TRUE(info);
    drawn(*info);
    lumra::testing::TempDir tmp;
    fs::path dir = tmp / "take.lumra";
    fs::create_directories(dir);

    InkDesk::Engine engine;
    engine.takeDir = [dir]() -> std::optional<fs::path> { return dir; };
    engine.isCapturing = [] { return true; };
    engine.continuesTake = [] { return false; };
    InkDesk::start(engine);
    auto& pen = InkPen::shared();
    pen.captureStarting();
    pump(100);

    // Along the middle of the field, under its words.
    double y = info->client.y + info->client.height / 2.0 - 2;
    double x0 = info->client.x + 14;
    pen.penBegin(x0, y);
    for (int i = 1; i <= 60; ++i) pen.penMove(x0 + i * 3, y + (i % 2));
    pen.penEnd();
    std::optional<InkFile> ink;
    for (int i = 0; i < 100 && !(ink && ink->strokes.size() == 1); ++i) {
        pump(100);
        ink = InkFile::read(dir);
    }
    ASSERT_TRUE(ink && ink->strokes.size() == 1) << "the stroke was not saved";
    const auto& stroke = ink->strokes[0];
    EXPECT_EQ(stroke.window, "Settings form");
    EXPECT_TRUE(stroke.windowRect);
    ASSERT_TRUE(fs::exists(dir / stroke.still));
    ASSERT_TRUE(fs::exists(dir / stroke.clean));
    QImage still(QString::fromStdString((dir / stroke.still).string()));
    QImage clean(QString::fromStdString((dir / stroke.clean).string()));
    keep(still, "stroke-still.jpg.png");
    keep(clean, "stroke-clean.jpg.png");
    int mx = int(x0 + 90), my = int(y);
    EXPECT_TRUE(bluish(still.pixel(mx, my))) << "the inked still shows the stroke";
    EXPECT_FALSE(bluish(clean.pixel(mx, my))) << "the clean one does not";

    std::string error;
    auto codec = std::make_shared<QtImageCodec>();
    ASSERT_EQ(InkMarks::apply(dir, 0, "Field", 10, "2026-12-26T10:00:00Z", *codec, error), 1) << error;
    EXPECT_TRUE(fs::exists(dir / "annotations/a01.png"));
    EXPECT_TRUE(fs::exists(dir / "annotations/a01-clean.png"));
    EXPECT_TRUE(fs::exists(dir / "annotations/a01-window.jpg"));
    EXPECT_FALSE(fs::exists(dir / "frames"));
    auto manifest = SessionManifest::read(dir);
    ASSERT_TRUE(manifest);
    LUMRA_NEED_DATA(TesseractRecognizer::available(), "no English model for the screen text (tesseract-ocr-eng)");
    MarkSteps::run(dir, *manifest, {codec, std::make_shared<TesseractRecognizer>(), nullptr});
    EXPECT_NE(manifest->annotations[0].text->find("Save"), std::string::npos) << *manifest->annotations[0].text;
    pen.captureLeft();
    pump(200);
}

}  // namespace
}  // namespace lumra
