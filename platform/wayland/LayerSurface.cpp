#include "platform/wayland/LayerSurface.h"

#include <dlfcn.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <wayland-client.h>

#include <wayland-protocols/wlr-layer-shell-unstable-v1-client.h>

#include "platform/wayland/PlasmaPanels.h"

class QPlatformNativeInterface;

namespace lumra::wayland {

namespace {

// The toolkit's Wayland plugin's native interface, found by name: Qt ships
// no public header for it. Every entry point is looked up at once, so what is
// missing is known (and said) before any window relies on it.
struct QtWaylandEntries {
    using ForWindow = void* (*)(void*, const QByteArray&, QWindow*);
    using ForIntegration = void* (*)(void*, const QByteArray&);
    using ForScreen = void* (*)(void*, const QByteArray&, QScreen*);
    ForWindow forWindow = nullptr;
    ForIntegration forIntegration = nullptr;
    ForScreen forScreen = nullptr;
    std::string missing;  // what is not there, empty when all is
};

const QtWaylandEntries& qtWayland() {
    static const QtWaylandEntries* e = [] {
        auto* out = new QtWaylandEntries;
        void* lib = dlopen("libQt6WaylandClient.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (!lib) {
            out->missing = "libQt6WaylandClient.so.6 is not loaded";
            return out;
        }
        struct Entry {
            const char* name;
            const char* symbol;
            void** slot;
        } entries[] = {
            {"nativeResourceForWindow",
             "_ZN15QtWaylandClient23QWaylandNativeInterface23nativeResourceForWindowERK10QByteArrayP7QWindow",
             reinterpret_cast<void**>(&out->forWindow)},
            {"nativeResourceForIntegration",
             "_ZN15QtWaylandClient23QWaylandNativeInterface28nativeResourceForIntegrationERK10QByteArray",
             reinterpret_cast<void**>(&out->forIntegration)},
            {"nativeResourceForScreen",
             "_ZN15QtWaylandClient23QWaylandNativeInterface23nativeResourceForScreenERK10QByteArrayP7QScreen",
             reinterpret_cast<void**>(&out->forScreen)},
        };
        for (auto& entry : entries) {
            *entry.slot = dlsym(lib, entry.symbol);
            if (*entry.slot) continue;
            out->missing += (out->missing.empty() ? "" : ", ") + std::string("QWaylandNativeInterface::") + entry.name;
        }
        if (!out->missing.empty()) out->missing = "its Wayland plugin lacks " + out->missing;
        return out;
    }();
    return *e;
}

void* nativeSelf() {
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    return native ? dynamic_cast<void*>(native) : nullptr;
}

// The toolkit's own connection and a window's surface.
void* qtResource(const char* name, QWindow* window) {
    if (!qGuiApp || qGuiApp->platformName() != "wayland") return nullptr;
    const auto& q = qtWayland();
    void* self = nativeSelf();
    if (!self) return nullptr;
    const QByteArray resource(name);
    if (window) return q.forWindow ? q.forWindow(self, resource, window) : nullptr;
    return q.forIntegration ? q.forIntegration(self, resource) : nullptr;
}

// A screen's wl_output on the toolkit's connection.
wl_output* qtOutput(QScreen* screen) {
    if (!screen || !qGuiApp || qGuiApp->platformName() != "wayland") return nullptr;
    const auto& q = qtWayland();
    void* self = nativeSelf();
    if (!self || !q.forScreen) return nullptr;
    return static_cast<wl_output*>(q.forScreen(self, QByteArray("output"), screen));
}

struct Shell {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    zwlr_layer_shell_v1* shell = nullptr;
    std::uint32_t version = 0;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* s = static_cast<Shell*>(data);
    if (!s->shell && std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        s->version = std::min<std::uint32_t>(version, 4);
        s->shell = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, s->version));
    }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// Bound once on the toolkit's connection, on a queue of our own.
Shell* shell() {
    static Shell* s = [] {
        auto* out = new Shell;
        out->display = static_cast<wl_display*>(qtResource("wl_display", nullptr));
        if (!out->display) return out;
        out->queue = wl_display_create_queue(out->display);
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(out->display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), out->queue);
        wl_registry* registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_registry_add_listener(registry, &registryListener, out);
        wl_display_roundtrip_queue(out->display, out->queue);
        wl_registry_destroy(registry);
        return out;
    }();
    return s;
}

std::function<void(const std::string&)>& logSink() {
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}
void say(const std::string& line) {
    if (const auto& sink = logSink(); sink) sink(line);
}

// Set when the toolkit gave a shown window no surface before it ever had a
// layer: the entry point is there but yields nothing, so no window gets one.
std::string& noSurface() {
    static std::string* why = new std::string;
    return *why;
}

class Overlay : public QObject {
public:
    explicit Overlay(QWidget* widget) : QObject(widget), widget_(widget) {
        // A monitor plugged in again: a layer its screen took away comes back.
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, this, [this] { renewIfLost(true); });
    }
    ~Overlay() override { drop(); }

    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Show:
                // The surface comes just after this event; it gets its role
                // before the first paint, which is a later turn of the loop.
                QTimer::singleShot(0, this, [this] { ensure(); });
                break;
            case QEvent::Hide: drop(); break;
            case QEvent::Move:
            case QEvent::Resize:
                if (layer_ && !wholeScreen_) place(true);
                break;
            default: break;
        }
        return false;
    }

    bool ensure() {
        if (!widget_ || !widget_->isVisible() || !widget_->windowHandle()) return false;
        auto* surface = static_cast<wl_surface*>(qtResource("surface", widget_->windowHandle()));
        if (!surface) {
            if (!everLayered_ && noSurface().empty())
                noSurface() = std::string("the toolkit gave a shown window no Wayland surface (Qt ") + qVersion() + ")";
            return false;
        }
        if (layer_ && surface == surface_) return true;
        drop();
        Shell* s = shell();
        if (!s->shell) return false;
        surface_ = surface;
        if (QWindow* w = widget_->windowHandle(); w && w != watchedWindow_) {
            watchedWindow_ = w;
            // Moved to another screen (its own unplugged): a layer tied to
            // the old output, or one the compositor closed, is made anew.
            QObject::connect(w, &QWindow::screenChanged, this, [this] {
                if (wholeScreen_ && layer_) renew();
                else renewIfLost(true);
            });
        }
        wl_output* output = wholeScreen_ ? qtOutput(widget_->screen()) : nullptr;
        layer_ = zwlr_layer_shell_v1_get_layer_surface(s->shell, surface, output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                       wholeScreen_ ? "lumra-ink" : "lumra");
        zwlr_layer_surface_v1_add_listener(layer_, &listener, this);
        everLayered_ = true;
        // The ink covers the whole output, panels too; the orb keeps clear
        // of the panels (0: placed inside what other layers' zones leave).
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, wholeScreen_ ? -1 : 0);
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        if (wholeScreen_) {
            // Every edge of its output: the compositor gives it the output's size.
            zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
            zwlr_layer_surface_v1_set_size(layer_, 0, 0);
            applyInput();
        } else {
            zwlr_layer_surface_v1_set_anchor(layer_,
                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
            // Placed off the panels last known; moved once plasmashell says
            // where they are now (asked below, once the layer is configured).
            // What it knew of the screens before says nothing now: a monitor
            // turned off can leave another at the very same place.
            place(false);
            panelAsks_ = 0;
            if (panelAsk_) panelAsk_->stop();
        }
        wl_surface_commit(surface);
        // The first configure is answered before the toolkit attaches a buffer.
        configured_ = false;
        for (int i = 0; i < 5 && !configured_ && layer_; ++i)
            if (wl_display_roundtrip_queue(s->display, s->queue) < 0) break;
        // Later events (a new size, the layer closed) stay on our queue: the
        // toolkit dispatches only its own, so this one is dispatched here.
        if (layer_) {
            if (!pump_) {
                pump_ = new QTimer(this);
                pump_->setInterval(200);
                QObject::connect(pump_, &QTimer::timeout, this, [] {
                    if (Shell* sh = shell(); sh->display && sh->queue)
                        wl_display_dispatch_queue_pending(sh->display, sh->queue);
                });
            }
            pump_->start();
            // The main loop never waits on plasmashell.
            if (!wholeScreen_) askPanels();
        }
        return layer_ != nullptr;
    }

    OverlayState state() const {
        OverlayState s = placed_;
        s.layered = layer_ != nullptr;
        return s;
    }

    // A whole screen's overlay, taking the pointer only when asked.
    void setWholeScreen() { wholeScreen_ = true; }
    void setTakesPointer(bool take) {
        if (take == takesPointer_) return;
        takesPointer_ = take;
        if (layer_) {
            applyInput();
            wl_surface_commit(surface_);
            if (Shell* s = shell(); s->display) wl_display_flush(s->display);
        }
    }
    bool takesPointer() const { return takesPointer_; }

private:
    void applyInput() {
        // No region means everywhere; an empty region lets every click through.
        if (takesPointer_) {
            wl_surface_set_input_region(surface_, nullptr);
            return;
        }
        auto* compositor = static_cast<wl_compositor*>(qtResource("compositor", nullptr));
        if (!compositor) return;
        wl_region* none = wl_compositor_create_region(compositor);
        wl_surface_set_input_region(surface_, none);
        wl_region_destroy(none);
    }

    void askPanels() {
        const unsigned asked = ++panelsAsked_;
        QPointer<Overlay> self(this);
        plasmaPanels([self, asked](std::vector<PlasmaPanel> panels) {
            // An answer for an earlier layer, or for none now, moves nothing.
            if (!self || asked != self->panelsAsked_ || !self->layer_) return;
            self->panels_ = std::move(panels);
            self->place(true);
            if (Shell* s = shell(); s->display) wl_display_flush(s->display);
            self->askPanelsAgain();
        });
    }

    void place(bool commit) {
        const QRect g = widget_->geometry();
        QScreen* screen = widget_->screen() ? widget_->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, g.right() + 1, g.bottom() + 1);
        OverlayState s;
        s.left = g.x() - area.x();
        s.bottom = (area.y() + area.height()) - (g.y() + g.height());
        s.width = std::max(1, g.width());
        s.height = std::max(1, g.height());
        const PanelMargins clear = clearOfPanels({s.left, s.bottom}, s.width, s.height, area.x(), area.y(),
                                                 area.width(), area.height(), panels_);
        s.left = clear.left;
        s.bottom = clear.bottom;
        if (commit && s.left == placed_.left && s.bottom == placed_.bottom && s.width == placed_.width &&
            s.height == placed_.height)
            return;
        placed_ = s;
        zwlr_layer_surface_v1_set_size(layer_, static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height));
        zwlr_layer_surface_v1_set_margin(layer_, 0, 0, s.bottom, s.left);
        if (commit) wl_surface_commit(surface_);
    }

    void drop() {
        if (layer_) zwlr_layer_surface_v1_destroy(layer_);
        layer_ = nullptr;
        surface_ = nullptr;
        if (pump_) pump_->stop();
        if (panelAsk_) panelAsk_->stop();
    }

    // plasmashell names no panel on the orb's screen while it starts, or
    // while it moves its panels to the monitors left when one is turned
    // off: after each such answer it is asked again 2 s later, ten times at
    // most for a layer, and the orb moves off the panels it then names.
    void askPanelsAgain() {
        if (panelOnScreen() || !onPlasma() || panelAsks_ >= 10) {
            if (panelAsk_) panelAsk_->stop();
            return;
        }
        if (!panelAsk_) {
            panelAsk_ = new QTimer(this);
            panelAsk_->setSingleShot(true);
            panelAsk_->setInterval(2000);
            QObject::connect(panelAsk_, &QTimer::timeout, this, [this] {
                if (!layer_) return;
                ++panelAsks_;
                askPanels();
            });
        }
        if (!panelAsk_->isActive()) panelAsk_->start();
    }
    bool panelOnScreen() const {
        QScreen* screen = widget_ && widget_->screen() ? widget_->screen() : QGuiApplication::primaryScreen();
        if (!screen) return false;
        const QRect area = screen->geometry();
        for (const auto& p : panels_)
            if (p.screenX == area.x() && p.screenY == area.y() && p.screenWidth == area.width() &&
                p.screenHeight == area.height())
                return true;
        return false;
    }
    static bool onPlasma() {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        return desktop && std::strstr(desktop, "KDE");
    }

    // The log's words for this window (the orb's, or a screen's ink) and
    // the screen the toolkit has it on.
    std::string prefix() const { return wholeScreen_ ? "ink: " : "sphere: "; }
    std::string whose() const { return wholeScreen_ ? "a screen's ink" : "the orb's"; }
    std::string onScreen() const {
        QScreen* screen = widget_ ? widget_->screen() : nullptr;
        return " (Qt's screen " + (screen ? screen->name().toStdString() : std::string("none")) + ")";
    }

    // A surface whose layer was closed cannot take another: the window is
    // shown again, which gives it a new surface and that a new layer.
    void renew() {
        if (!widget_ || !widget_->isVisible()) return;
        drop();
        renewed_ = true;
        widget_->hide();
        widget_->show();
    }
    // After a close, once at once; when that one is closed too (no output
    // to show it on), at the next screen change.
    void renewIfLost(bool screenChanged) {
        if (layer_ || !lost_) return;
        if (!screenChanged && closedInARow_ > 1) {
            say(prefix() + "the desktop closed " + whose() +
                " new layer at once; it is made again at the next screen change");
            return;
        }
        if (screenChanged) closedInARow_ = 0;
        renew();
    }

    static void onConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t,
                            std::uint32_t) {
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        auto* self = static_cast<Overlay*>(data);
        self->configured_ = true;
        self->lost_ = false;
        self->closedInARow_ = 0;
        if (self->renewed_) {
            self->renewed_ = false;
            say(self->prefix() + self->whose() + " layer was made again" + self->onScreen());
        }
    }
    static void onClosed(void* data, zwlr_layer_surface_v1*) {
        // The compositor took the layer away (its output went, or it closed it).
        auto* self = static_cast<Overlay*>(data);
        say(self->prefix() + "the desktop closed " + self->whose() + " layer" + self->onScreen());
        self->drop();
        self->lost_ = true;
        ++self->closedInARow_;
        QTimer::singleShot(0, self, [self] { self->renewIfLost(false); });
    }
    static constexpr zwlr_layer_surface_v1_listener listener = {onConfigure, onClosed};

    QPointer<QWidget> widget_;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    bool configured_ = false;
    OverlayState placed_;
    // The panels the orb keeps clear of, asked each time it gets its layer.
    std::vector<PlasmaPanel> panels_;
    unsigned panelsAsked_ = 0;
    bool wholeScreen_ = false;
    bool takesPointer_ = false;
    bool everLayered_ = false;
    bool lost_ = false;  // the compositor closed the layer while the window showed
    bool renewed_ = false;  // shown again for a new layer, not yet configured
    int closedInARow_ = 0;
    QPointer<QWindow> watchedWindow_;
    QTimer* pump_ = nullptr;
    QTimer* panelAsk_ = nullptr;
    int panelAsks_ = 0;
};

// By name: Overlay has no meta-object of its own, so a typed search would
// match any child.
Overlay* overlayOf(QWidget* window) {
    if (!window) return nullptr;
    return dynamic_cast<Overlay*>(window->findChild<QObject*>("lumra-overlay", Qt::FindDirectChildrenOnly));
}

}  // namespace

std::string overlayUnavailable() {
    if (!qGuiApp || qGuiApp->platformName() != "wayland") return "the toolkit does not run on Wayland";
    static const std::string* why = [] {
        const std::string qt = std::string(" (Qt ") + qVersion() + ")";
        if (!qtWayland().missing.empty()) return new std::string("the toolkit cannot give the orb a layer: " +
                                                                 qtWayland().missing + qt);
        if (!shell()->display) return new std::string("the toolkit gave no Wayland connection" + qt);
        if (!shell()->shell) return new std::string("no layer shell on this desktop");
        // Set by prepareToolkit before the toolkit starts: read when a window
        // is shown, a window with the hint gets a bare surface, not a toplevel.
        const char* bare = std::getenv("QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT");
        if (!bare || std::strcmp(bare, "1") != 0)
            return new std::string("the toolkit was started without bare surfaces for the orb");
        return new std::string();
    }();
    if (why->empty() && !noSurface().empty()) return noSurface();
    return *why;
}

bool layerShellOffered() { return overlayUnavailable().empty(); }

bool makeOverlay(QWidget* window) {
    if (!window || !layerShellOffered()) return false;
    if (overlayOf(window)) return true;
    // A bare surface (prepareToolkit set the toolkit up for it), given its role when shown.
    window->setWindowFlag(Qt::BypassWindowManagerHint, true);
    auto* o = new Overlay(window);
    o->setObjectName("lumra-overlay");
    window->installEventFilter(o);
    if (window->isVisible()) o->ensure();
    return true;
}

bool overlayShown(QWidget* window) {
    auto* o = overlayOf(window);
    return o && o->ensure();
}

OverlayState overlayState(QWidget* window) {
    auto* o = overlayOf(window);
    return o ? o->state() : OverlayState{};
}

}  // namespace lumra::wayland

namespace lumra::wayland {

bool makeScreenOverlay(QWidget* window) {
    if (!window || !layerShellOffered()) return false;
    if (!overlayOf(window)) {
        window->setWindowFlag(Qt::BypassWindowManagerHint, true);
        auto* o = new Overlay(window);
        o->setObjectName("lumra-overlay");
        o->setWholeScreen();
        window->installEventFilter(o);
        if (window->isVisible()) o->ensure();
    }
    return true;
}

void overlayTakesPointer(QWidget* window, bool take) {
    if (auto* o = overlayOf(window)) o->setTakesPointer(take);
}

bool overlayTakingPointer(QWidget* window) {
    auto* o = overlayOf(window);
    return o && o->takesPointer();
}

void setOverlayLog(std::function<void(const std::string&)> sink) { logSink() = std::move(sink); }

void overlaySynced(QWidget* window) {
    if (!overlayOf(window)) return;
    Shell* s = shell();
    if (s->display && s->queue) wl_display_roundtrip_queue(s->display, s->queue);
}

}  // namespace lumra::wayland
