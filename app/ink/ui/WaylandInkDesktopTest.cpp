// The ink on a Wayland desktop (a headless sway run as the session's user):
// the overlays let clicks through to the windows under them until the pen
// is held; strokes drawn with the pen held and the compositor's virtual
// pointer moving become marks with the active window's app and title, crops
// cut from the compositor's still, the screen text read from it and the
// words said around each mark.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>


#include "app/ink/AnnotationLog.h"
#include "app/ink/InkFile.h"
#include "app/ink/InkMarks.h"
#include "app/ink/InkPen.h"
#include "app/ink/InkStore.h"
#include "app/ink/ui/InkDesk.h"
#include "app/ink/ui/OverlayWindow.h"
#include "app/ink/ui/WaylandInk.h"
#include "app/ink/ui/WaylandPen.h"
#include "app/session/MarkSteps.h"
#include "app/session/SessionManifest.h"
#include "platform/dispatch/Queue.h"
#include "platform/image/QtImageCodec.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/wayland/Backends.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/LayerSurface.h"
#include "platform/wayland/ScreenCopy.h"
#include "platform/wayland/Session.h"
#include "platform/wayland/VirtualPointer.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaylandSession.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::WaylandSession;

constexpr int screenW = 1280, screenH = 800;
bool bluish(QRgb p) { return qBlue(p) > 180 && qRed(p) < 110; }
bool light(QRgb p) { return qGray(p) > 200; }

void keep(const QImage& image, const std::string& name) {
    // Kept for a look at what was drawn (LUMRA_TEST_SHOTS names a folder).
    if (const char* dir = std::getenv("LUMRA_TEST_SHOTS"))
        image.save(QString::fromStdString(std::string(dir) + "/" + name));
}

class WaylandInkDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::WaylandOptions o;
        o.width = screenW;
        o.height = screenH;
        session = new WaylandSession(o);
        if (!session->ok()) return;
        // Focus moves by clicks only, so a click is what the tests see; the
        // fields float where they are put.
        session->run({"swaymsg", "focus_follows_mouse no"});
        session->run({"swaymsg", "for_window [app_id=\"lumra-test-field\"] floating enable"});
        own = new testing::TempDir();
        setenv("XDG_RUNTIME_DIR", own->path().c_str(), 1);
        setenv("WAYLAND_DISPLAY", (session->runtime() / session->waylandDisplay()).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        unsetenv("DISPLAY");
        wayland::prepareToolkit();
        static int argc = 1;
        static char name[] = "wayland-ink";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        connection = wayland::Connection::open();
    }
    static void TearDownTestSuite() {
        Queue::setMainPoster(nullptr);
        connection.reset();
        delete app;
        app = nullptr;
        delete session;
        session = nullptr;
        delete own;
        own = nullptr;
    }
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*session);
        ASSERT_TRUE(connection) << "no connection to the session's compositor";
        ASSERT_EQ(qGuiApp->platformName(), "wayland");
    }

    static bool waitFor(const std::function<bool()>& done, double seconds = 15) {
        return eventually(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            },
            seconds);
    }
    // Qt's loop turns while the compositor takes its time.
    static void pump(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    }

    pid_t field(const std::string& title, const std::string& text = {}) {
        std::vector<std::string> args = {session->reachable(testing::DesktopSession::testFieldApp()).string(),
                                         "--title", title};
        if (!text.empty()) args.insert(args.end(), {"--text", text});
        return session->launch(args);
    }
    bool activeIs(const std::string& title) {
        return waitFor([&] {
            auto a = toplevels->active();
            return a && a->title == title;
        });
    }
    QImage screen() {
        const fs::path shot = session->scratch() / "wayland-ink.png";
        if (!session->screenshot(shot)) return {};
        return QImage(QString::fromStdString(shot.string()));
    }
    // Where the compositor put the window of that title.
    QRect windowRect(const std::string& title) {
        std::string tree;
        if (session->run({"swaymsg", "-t", "get_tree", "--raw"}, 10.0, &tree) != 0) return {};
        auto doc = nlohmann::json::parse(tree, nullptr, false);
        QRect found;
        std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
            if (!node.is_object()) return;
            if (node.value("name", nlohmann::json()).is_string() && node["name"] == title && node.contains("rect")) {
                const auto& r = node["rect"];
                found = QRect(r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0));
            }
            for (const char* kids : {"nodes", "floating_nodes"})
                if (node.contains(kids))
                    for (const auto& k : node[kids]) walk(k);
        };
        walk(doc);
        return found;
    }

    static inline WaylandSession* session = nullptr;
    static inline testing::TempDir* own = nullptr;
    static inline QApplication* app = nullptr;
    static inline std::shared_ptr<wayland::Connection> connection;
    std::shared_ptr<wayland::Toplevels> toplevels = wayland::foreignToplevels(connection);
};

TEST_F(WaylandInkDesktop, TheCompositorOffersWhatTheInkNeeds) {
    for (const char* name : {"zwlr_layer_shell_v1", "zwlr_screencopy_manager_v1", "zwlr_virtual_pointer_manager_v1",
                             "zwlr_foreign_toplevel_manager_v1"})
        EXPECT_TRUE(connection->offers(name)) << name;
    auto copy = wayland::ScreenCopy::open(connection);
    ASSERT_TRUE(copy);
    auto outputs = copy->outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], QRect(0, 0, screenW, screenH));
    // Three copies in a row: each a whole frame of the output.
    for (int i = 0; i < 3; ++i) {
        std::string error;
        auto image = copy->capture(0, 0, error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->size(), QSize(screenW, screenH));
        // Its own pixels, readable after the copy's buffer is gone.
        EXPECT_EQ(qAlpha(image->pixel(screenW - 1, screenH - 1)), 255);
        EXPECT_EQ(image->copy(0, 0, 8, 8).size(), QSize(8, 8));
    }
}

// Two fields side by side; the overlays over them. Clicks reach the field
// under them while no pen is held, and none does while it is held.
TEST_F(WaylandInkDesktop, TheOverlaysLetClicksThroughUntilThePenIsHeld) {
    ASSERT_TRUE(toplevels);
    auto pointer = wayland::VirtualPointer::open(connection, screenW, screenH);
    ASSERT_TRUE(pointer);
    const pid_t left = field("Left field");
    ASSERT_TRUE(activeIs("Left field")) << session->logOf(left);
    ASSERT_EQ(session->run({"swaymsg", "[title=\"Left field\"]", "move", "position", "100", "300"}), 0);
    const pid_t right = field("Right field");
    ASSERT_TRUE(activeIs("Right field")) << session->logOf(right);
    ASSERT_EQ(session->run({"swaymsg", "[title=\"Right field\"]", "move", "position", "700", "300"}), 0);

    OverlayWindow overlay(QGuiApplication::primaryScreen(), false);
    ASSERT_TRUE(overlay.layered());
    ASSERT_TRUE(waitFor([&] { return wayland::overlayState(&overlay).layered; }));
    WaylandPen pen(InkPen::shared());
    std::shared_ptr<OverlayWindow> shown(&overlay, [](OverlayWindow*) {});
    pen.setOverlays({shown});
    pump(200);

    struct Step {
        bool held;
        int x;
        const char* active;  // the field in front after the click
    };
    // Each step clicks the field not in front.
    const Step steps[] = {{false, 340, "Left field"}, {true, 940, "Left field"}, {false, 940, "Right field"},
                          {true, 340, "Right field"}, {false, 340, "Left field"}};
    for (const auto& s : steps) {
        if (s.held)
            pen.start();
        else if (pen.held())
            pen.stop();
        pump(100);
        pointer->moveTo(s.x, 340);
        pointer->click();
        pump(300);
        EXPECT_TRUE(activeIs(s.active)) << (s.held ? "held" : "not held") << " at " << s.x << ": "
                                        << (toplevels->active() ? toplevels->active()->title : "none");
        EXPECT_FALSE(pen.drawing() && !s.held);
    }
    pen.stop();
    pen.setOverlays({});
    session->stop(left);
    session->stop(right);
}

// A take with two strokes through the field's words: the pen held for each
// (the command the desktop's binding sends), the virtual pointer moving.
TEST_F(WaylandInkDesktop, TwoStrokesWithThePenHeldBecomeMarksWithCropsScreenTextAndWords) {
    ASSERT_TRUE(toplevels);
    auto pointer = wayland::VirtualPointer::open(connection, screenW, screenH);
    ASSERT_TRUE(pointer);
    const pid_t notes = field("Release notes", "Save changes");
    ASSERT_TRUE(activeIs("Release notes")) << session->logOf(notes);
    QRect window;
    ASSERT_TRUE(waitFor([&] {
        window = windowRect("Release notes");
        if (window.width() < 200) return false;
        auto s = screen();
        return !s.isNull() && light(s.pixel(window.center()));
    })) << "the field never showed";

    testing::TempDir tmp;
    fs::path dir = tmp / "take.lumra";
    fs::create_directories(dir);
    InkDesk::Engine engine;
    engine.takeDir = [dir]() -> std::optional<fs::path> { return dir; };
    engine.isCapturing = [] { return true; };
    engine.continuesTake = [] { return false; };
    auto& desk = InkDesk::start(engine);
    ASSERT_EQ(desk.overlays().size(), 1u);
    ASSERT_TRUE(desk.overlays()[0]->layered());
    ASSERT_TRUE(WaylandInk::stillsOffered());
    auto& ink = InkPen::shared();
    ink.captureStarting();
    auto& pen = WaylandPen::shared();
    pump(300);
    const double zero = AnnotationLog::now();

    // The first stroke along the field's words (at its left, in its middle),
    // the second below them.
    const int x0 = window.left() + 14;
    const int ys[] = {window.center().y() - 2, window.center().y() + 28};
    for (int stroke = 0; stroke < 2; ++stroke) {
        const int y = ys[stroke];
        pointer->moveTo(x0, y);
        pump(50);
        ASSERT_EQ(pen.command("pen-start"), "ok");
        pump(100);
        for (int i = 0; i <= 30; ++i) {
            pointer->moveTo(x0 + i * 6, y + (i % 2));
            pump(20);
        }
        ASSERT_TRUE(waitFor([&] { return pen.drawing(); })) << "the overlay never took the pointer";
        ASSERT_EQ(pen.command("pen-stop"), "ok");
        std::optional<InkFile> file;
        ASSERT_TRUE(waitFor([&] {
            file = InkFile::read(dir);
            return file && int(file->strokes.size()) == stroke + 1;
        })) << "stroke " << stroke << " was not saved";
        pump(1300);  // the next mark comes a moment later, not joined to this one
    }
    auto file = InkFile::read(dir);
    ASSERT_TRUE(file);
    for (const auto& s : file->strokes) {
        EXPECT_EQ(s.app, "lumra-test-field");
        EXPECT_EQ(s.window, "Release notes");
        EXPECT_FALSE(s.windowRect) << "no client knows where windows lie";
        ASSERT_TRUE(fs::exists(dir / s.still));
        ASSERT_TRUE(fs::exists(dir / s.clean));
    }
    // The inked still shows the first stroke; the clean one shows the words alone.
    const auto& first = file->strokes[0];
    QImage still(QString::fromStdString((dir / first.still).string()));
    QImage clean(QString::fromStdString((dir / first.clean).string()));
    keep(still, "wayland-stroke-still.png");
    keep(clean, "wayland-stroke-clean.png");
    ASSERT_EQ(still.size(), QSize(screenW, screenH));
    // The file's points have y upwards from the screen's bottom.
    const auto& p = first.points[first.points.size() / 2];
    const std::vector<double> mid{p[0], screenH - p[1]};
    int blueInked = 0, blueClean = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            blueInked += bluish(still.pixel(int(mid[0]) + dx, int(mid[1]) + dy));
            blueClean += bluish(clean.pixel(int(mid[0]) + dx, int(mid[1]) + dy));
        }
    EXPECT_GT(blueInked, 10) << "the inked still shows the stroke";
    EXPECT_EQ(blueClean, 0) << "the clean still has no ink";
    // The ink was put back on the screen after the copy.
    EXPECT_TRUE(waitFor([&] { return desk.overlays()[0]->view()->isVisible(); }));

    std::string error;
    auto codec = std::make_shared<QtImageCodec>();
    ASSERT_EQ(InkMarks::apply(dir, zero, "lumra-test-field", 20, "2026-12-27T10:00:00Z", *codec, error), 2) << error;
    auto manifest = SessionManifest::read(dir);
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->annotations.size(), 2u);
    for (const auto& a : manifest->annotations) {
        EXPECT_TRUE(a.still);
        EXPECT_EQ(a.window, "Release notes");
        EXPECT_TRUE(fs::exists(dir / a.crop)) << a.crop;
        EXPECT_TRUE(fs::exists(dir / a.clean)) << a.clean;
        EXPECT_FALSE(a.windowShot);
        QImage crop(QString::fromStdString((dir / a.crop).string()));
        // The crop rules keep their sizes: at least 360 pixels each way.
        EXPECT_GE(crop.width(), 360);
        EXPECT_GE(crop.height(), 360);
    }
    // What was said while each mark was drawn is its words.
    const auto& a1 = manifest->annotations[0];
    const auto& a2 = manifest->annotations[1];
    std::vector<Transcript::Word> said = {{a1.t[0], a1.t[0] + 0.2, "Change"}, {a1.t[0] + 0.2, a1.t[1], "this."},
                                          {a2.t[0], a2.t[0] + 0.2, "And"},    {a2.t[0] + 0.2, a2.t[1], "here."}};
    Transcript transcript;
    transcript.words = said;
    for (auto& w : said) transcript.text += (transcript.text.empty() ? "" : " ") + w.text;
    transcript.duration = 20;
    ASSERT_FALSE(transcript.write(dir));
    LUMRA_NEED_DATA(TesseractRecognizer::available(), "no English model for the screen text (tesseract-ocr-eng)");
    MarkSteps::run(dir, *manifest, {codec, std::make_shared<TesseractRecognizer>(), nullptr});
    ASSERT_TRUE(manifest->annotations[0].text);
    EXPECT_NE(manifest->annotations[0].text->find("Save"), std::string::npos) << *manifest->annotations[0].text;
    EXPECT_NE(manifest->annotations[0].said.find("Change"), std::string::npos) << manifest->annotations[0].said;
    EXPECT_NE(manifest->annotations[1].said.find("here"), std::string::npos) << manifest->annotations[1].said;
    ink.captureLeft();
    pump(200);
    session->stop(notes);
}

}  // namespace
}  // namespace lumra
