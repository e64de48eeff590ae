// Before any Qt header: the settings name a case "forever", which Qt defines as a macro.
#include "app/startup/Settings.h"
#include "app/ink/ui/InkDesk.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <QGuiApplication>
#include <QScreen>

#include "app/ink/AnnotationLog.h"
#include "app/ink/InkPen.h"
#include "app/ink/WindowUnder.h"
#include "app/ink/ui/WaylandInk.h"
#include "app/ink/ui/WaylandPen.h"
#include "app/ink/ui/StillFiles.h"
#include "app/startup/Log.h"
#include "platform/desktop/DesktopWindows.h"
#include "platform/desktop/WindowStills.h"

namespace lumra {

namespace fs = std::filesystem;

namespace {

InkDesk* desk = nullptr;

// Stills can be taken wherever there is an X display to take them from. On
// Wayland every stroke is kept: with the compositor's still where it gives
// one, else without a still.
bool screenAccess() {
    if (WaylandInk::session()) return true;
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

void writeShots(const StillJob& job, const desktop::Rect& area, const std::function<void(StillResult)>& done) {
    if (!stillFolder(job)) return done({});
    if (job.under.empty()) {
        Log::write("ink: no window under the stroke; no still");
        return done({});
    }
    std::vector<desktop::WindowId> under(job.under.begin(), job.under.end());
    std::string error;
    auto shot = desktop::WindowStills::take(area, under, job.inkLayer.get(), error);
    if (!shot) {
        Log::write("ink: still failed: " + error);
        return done({});
    }
    if (!writeStills(job, shot->still, shot->clean)) return done({});
    StillResult result;
    result.ok = true;
    if (!job.desktop && shot->windowRect) {
        auto r = *shot->windowRect;
        // In the stills' own pixels when the screen is imaged at another scale.
        double sx = double(job.width) / area.width, sy = double(job.height) / area.height;
        auto scaled = integralClip(r.x * sx, r.y * sy, r.width * sx, r.height * sy, job.width, job.height);
        if (!scaled.empty()) result.windowRect = std::vector<std::int64_t>{scaled.x, scaled.y, scaled.width, scaled.height};
    }
    done(result);
}

}  // namespace

InkDesk* InkDesk::current() { return desk; }

double InkDesk::flipHeight() {
    auto* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

std::vector<InkScreen> InkDesk::screens() {
    std::vector<InkScreen> out;
    double h = flipHeight();
    auto list = QGuiApplication::screens();
    // The primary screen first: a stroke found on no screen goes there.
    for (int i = 0; i < list.size(); ++i) {
        auto g = list[i]->geometry();
        InkScreen s{std::uint32_t(i + 1), double(g.x()), h - double(g.y() + g.height()), double(g.width()),
                    double(g.height()), list[i]->devicePixelRatio()};
        if (list[i] == QGuiApplication::primaryScreen())
            out.insert(out.begin(), s);
        else
            out.push_back(s);
    }
    return out;
}

std::optional<std::vector<WindowUnder::Window>> InkDesk::windowList() {
    // A connection of its own per read: a stroke's end reads the list twice at most.
    auto conn = desktop::XConnection::open();
    if (!conn) return std::nullopt;
    desktop::DesktopWindows windows(conn);
    auto stack = windows.stacking();
    std::vector<WindowUnder::Window> out;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (!it->viewable) continue;
        WindowUnder::Window w;
        w.id = std::uint32_t(it->id);
        w.pid = it->pid;
        w.layer = WindowUnder::layerOf(it->types, it->states);
        w.frame = {double(it->frame.x), double(it->frame.y), double(it->frame.width), double(it->frame.height)};
        w.app = it->wmClass.empty() ? it->instance : it->wmClass;
        w.title = it->title;
        out.push_back(std::move(w));
    }
    // The root window is the desktop behind everything.
    auto s = windows.screen();
    out.push_back({std::uint32_t(conn->root()), 0, WindowUnder::desktopLayer, 1,
                   {0, 0, double(s.width), double(s.height)}, "", ""});
    return out;
}

InkDesk& InkDesk::start(Engine engine) {
    if (!desk) desk = new InkDesk(std::move(engine));
    return *desk;
}

InkDesk::InkDesk(Engine engine) : engine_(std::move(engine)) {
    if (WaylandInk::session()) {
        WindowUnder::setSource({[] { return WaylandInk::windowList(); }, [] { return flipHeight(); }});
    } else {
        shaped_ = !desktop::WindowStills::compositing();
        desktop::WindowStills::prepare();
        WindowUnder::setSource({[] { return windowList(); }, [] { return flipHeight(); }});
    }

    auto e = engine_;
    DrawView::clockShift() = [e] { return e.timelineShift ? e.timelineShift() : 0.0; };
    DrawView::flipHeight() = [] { return flipHeight(); };

    auto store = InkStore::shared();
    InkStore::Ports ports;
    ports.screenAccess = [] { return screenAccess(); };
    ports.screens = [] { return screens(); };
    ports.windowsUnder = [](const std::vector<InkPoint>& points, const WindowUnder::Skip& skip) {
        return WindowUnder::windows(points, skip);
    };
    ports.capture = [this](StillJob job, std::function<void(StillResult)> done) { capture(std::move(job), done); };
    ports.inkLayer = [this](std::uint32_t id) { return inkLayer(id); };
    ports.notice = e.notice;
    store->setPorts(std::move(ports));
    store->sphereWindowID = [e] { return e.orbWindow ? e.orbWindow() : 0u; };
    store->inkWindowIDs = [] { return InkPen::shared().windowIDs(); };

    InkPen::Engine hooks;
    hooks.inkActivity = e.inkActivity;
    hooks.takeDir = e.takeDir;
    hooks.continuesTake = e.continuesTake;
    hooks.isCapturing = e.isCapturing;
    hooks.screenAccess = [] { return screenAccess(); };
    InkPen::shared().setEngine(std::move(hooks));

    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        connect(s, &QScreen::geometryChanged, this, [this] { rebuild(); });
        rebuild();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this] { rebuild(); });
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { rebuild(); });
    for (auto* s : QGuiApplication::screens()) connect(s, &QScreen::geometryChanged, this, [this] { rebuild(); });
    rebuild();
}

void InkDesk::rebuild() {
    for (auto& o : overlays_) o->hide();
    std::vector<std::shared_ptr<OverlayWindow>> fresh;
    std::vector<std::shared_ptr<PenSurface>> surfaces;
    for (auto* s : QGuiApplication::screens()) {
        auto o = std::make_shared<OverlayWindow>(s, shaped_);
        fresh.push_back(o);
        surfaces.push_back(o);
    }
    overlays_ = std::move(fresh);
    InkPen::shared().setSurfaces(std::move(surfaces));
    if (WaylandInk::session()) WaylandPen::shared().setOverlays(overlays_);
}

std::shared_ptr<const Raster> InkDesk::inkLayer(std::uint32_t displayID) const {
    if (displayID == 0 || displayID > overlays_.size()) return nullptr;
    auto& o = overlays_[displayID - 1];
    return std::make_shared<Raster>(rasterOf(o->view()->inkImage()));
}

void InkDesk::capture(StillJob job, std::function<void(StillResult)> done) {
    auto list = QGuiApplication::screens();
    if (job.displayID == 0 || job.displayID > std::uint32_t(list.size())) return done({});
    auto g = list[int(job.displayID - 1)]->geometry();
    if (WaylandInk::session()) return WaylandInk::capture(std::move(job), g, overlays_, std::move(done));
    desktop::Rect area{g.x(), g.y(), g.width(), g.height()};
    // Off the main thread; the ink capture gives up on it after its limit.
    std::thread([job = std::move(job), area, done = std::move(done)] { writeShots(job, area, done); }).detach();
}

}  // namespace lumra
