#include "app/ink/ui/WaylandInk.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include "app/ink/ui/OverlayWindow.h"
#include "app/ink/ui/StillFiles.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/portal/Screenshot.h"
#include "platform/wayland/Backends.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/LayerSurface.h"
#include "platform/wayland/ScreenCopy.h"

namespace lumra::WaylandInk {

namespace fs = std::filesystem;

namespace {

// One private connection for the stills and the toplevels, opened on first use.
struct Compositor {
    std::shared_ptr<wayland::Connection> connection;
    std::shared_ptr<wayland::ScreenCopy> copy;
    std::shared_ptr<wayland::Toplevels> toplevels;
};

Compositor& compositor() {
    static Compositor c = [] {
        Compositor out;
        out.connection = wayland::Connection::open();
        out.copy = wayland::ScreenCopy::open(out.connection);
        out.toplevels = wayland::foreignToplevels(out.connection);
        Log::write(std::string("ink: wayland stills=") + (out.copy ? "screencopy" : "none") +
                   " window=" + (out.toplevels ? "toplevel" : "none"));
        return out;
    }();
    return c;
}

// Where the compositor copies nothing: the desktop's Screenshot portal.
// Made on the main thread, whose loop runs its answers.
portal::Screenshot& screenshots() {
    static auto* shots = [] {
        auto* made = new portal::Screenshot();
        // Whether the desktop has the portal at all, before the first mark asks.
        made->check();
        return made;
    }();
    return *shots;
}

void sayNoStill() {
    static std::once_flag said;
    std::call_once(said, [] { Log::write("ink: this desktop gives no still; marks keep their strokes and words"); });
}

QImage imageOf(const Raster& r) {
    QImage view(r.rgba.data(), r.width, r.height, r.width * 4, QImage::Format_RGBA8888);
    return view.copy();
}

// Off the main thread: the screen's pixels, the inked still over them, both written.
void writeShots(const StillJob& job, const std::optional<QImage>& screen, const std::string& error,
                const std::function<void(StillResult)>& done) {
    std::error_code ec;
    if (!fs::is_directory(job.dir, ec)) return done({});
    if (!screen) {
        Log::write("ink: still failed: " + error);
        return done({});
    }
    if (!stillFolder(job)) return done({});
    // The stills are the screen's pixel size; the ink goes over as it was drawn.
    QImage clean = screen->convertToFormat(QImage::Format_RGB32);
    if (job.width > 0 && job.height > 0 && (clean.width() != job.width || clean.height() != job.height))
        clean = clean.scaled(int(job.width), int(job.height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage inked = clean.copy();
    if (job.inkLayer && !job.inkLayer->empty()) {
        QPainter p(&inked);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(0, 0, inked.width(), inked.height()), imageOf(*job.inkLayer));
    }
    if (!writeStills(job, rasterOf(inked), rasterOf(clean))) return done({});
    // No client knows where other windows lie: no window rectangle.
    StillResult result;
    result.ok = true;
    done(result);
}

}  // namespace

bool session() { return qGuiApp && qGuiApp->platformName().startsWith("wayland"); }

bool stillsOffered() { return session() && (compositor().copy != nullptr || !screenshots().unavailable()); }

bool stillsAllowed() {
    if (!session() || compositor().copy) return true;
    using S = portal::Screenshot::State;
    const S state = screenshots().state();
    return state != S::absent && state != S::failing;
}

std::optional<std::vector<WindowUnder::Window>> windowList() {
    QRect all;
    for (auto* s : QGuiApplication::screens()) all = all.united(s->geometry());
    WindowUnder::Rect frame{double(all.x()), double(all.y()), double(all.width()), double(all.height())};
    std::vector<WindowUnder::Window> out;
    if (auto& t = compositor().toplevels)
        if (auto active = t->active()) out.push_back({activeWindowID, 0, 0, 1, frame, active->appId, active->title});
    out.push_back({desktopWindowID, 0, WindowUnder::desktopLayer, 1, frame, "", ""});
    return out;
}

void capture(StillJob job, QRect area, std::vector<std::shared_ptr<OverlayWindow>> overlays,
             std::function<void(StillResult)> done) {
    auto none = [](const std::function<void(StillResult)>& answer) {
        sayNoStill();
        StillResult result;
        result.noStill = true;
        answer(result);
    };
    if (!stillsOffered()) return none(done);
    // The screen copy shows our overlays too: their ink is hidden while the
    // screen is copied and laid over it afterwards, so the clean still is clean.
    std::vector<std::weak_ptr<OverlayWindow>> veiled;
    for (auto& o : overlays) {
        o->setVeiled(true);
        veiled.push_back(o);
    }
    for (auto& o : overlays) wayland::overlaySynced(o.get());
    auto unveil = [veiled] {
        Queue::main().async([veiled] {
            for (auto& w : veiled)
                if (auto o = w.lock()) o->setVeiled(false);
        });
    };
    if (auto copy = compositor().copy) {
        std::thread([copy, job = std::move(job), area, done = std::move(done), unveil] {
            std::string error;
            auto screen = copy->capture(area.x(), area.y(), error);
            unveil();
            writeShots(job, screen, error, done);
        }).detach();
        return;
    }
    // The portal's picture is the whole desktop, saved as a file of its own.
    auto shared = std::make_shared<StillJob>(std::move(job));
    screenshots().take([shared, area, done, unveil, none](portal::Screenshot::Outcome outcome, const std::string& file,
                                                           const std::string& why) {
        unveil();
        using O = portal::Screenshot::Outcome;
        if (outcome == O::absent) {
            Log::write("ink: no screenshots from the desktop (" + why + ")");
            return none(done);
        }
        if (outcome != O::taken) {
            Log::write("ink: no still from the desktop's portal this time (" + why + ")");
            return writeShots(*shared, std::nullopt, why, done);
        }
        std::thread([shared, area, done, file] {
            std::string unread;
            auto bytes = portal::Screenshot::read(file, &unread);
            QImage desktop;
            if (bytes) desktop.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()));
            else Log::write("ink: " + unread);
            std::optional<QImage> screen;
            if (!desktop.isNull()) screen = desktop.rect().contains(area) ? desktop.copy(area) : desktop;
            writeShots(*shared, screen, "the desktop's screenshot does not read", done);
        }).detach();
    });
}

}  // namespace lumra::WaylandInk
