#include "platform/desktop/FloatingWindow.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

#include "platform/wayland/LayerSurface.h"

namespace lumra {

namespace {

Display* display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

void sendState(Display* dpy, Window win, Atom state, Atom first, Atom second) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = static_cast<long>(first);
    e.xclient.data.l[2] = static_cast<long>(second);
    e.xclient.data.l[3] = 1;  // from a normal application
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// One filter for every watched window; entries whose window is gone are dropped.
class VisibilityFilter : public QAbstractNativeEventFilter {
public:
    struct Watch {
        QPointer<QWidget> widget;
        unsigned long window = 0;
        std::function<void(bool)> changed;
    };
    std::vector<Watch> watches;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
        auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
        std::erase_if(watches, [](const Watch& w) { return w.widget.isNull(); });
        for (auto& w : watches)
            if (w.window == v->window && w.changed) w.changed(v->state != XCB_VISIBILITY_FULLY_OBSCURED);
        return false;
    }
};

}  // namespace

void FloatingWindow::watchVisibility(QWidget* window, std::function<void(bool)> changed) {
    Display* dpy = display();
    if (!dpy || !window) return;
    static VisibilityFilter* filter = [] {
        auto* f = new VisibilityFilter;
        QCoreApplication::instance()->installNativeEventFilter(f);
        return f;
    }();
    const Window win = static_cast<Window>(window->winId());
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, win, &attributes)) return;
    // Added to the toolkit's own mask, never in place of it.
    XSelectInput(dpy, win, attributes.your_event_mask | VisibilityChangeMask);
    XFlush(dpy);
    filter->watches.push_back({window, win, std::move(changed)});
}

bool FloatingWindow::prepare(QWidget* window) { return wayland::makeOverlay(window); }

bool FloatingWindow::compositorRunning() {
    // A Wayland compositor always blends.
    if (qGuiApp && qGuiApp->platformName() == "wayland") return true;
    Display* dpy = display();
    if (!dpy) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    Atom selection = XInternAtom(dpy, name.c_str(), False);
    return XGetSelectionOwner(dpy, selection) != None;
}

void FloatingWindow::joinAllDesktops(QWidget* window) {
    // An overlay layer is above every window on every workspace already.
    if (wayland::overlayShown(window)) return;
    Display* dpy = display();
    if (!dpy || !window) return;
    const Window win = static_cast<Window>(window->winId());
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    sendState(dpy, win, state, XInternAtom(dpy, "_NET_WM_STATE_STICKY", False),
              XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False));
    sendState(dpy, win, state, XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False),
              XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0xFFFFFFFF;  // all desktops
    e.xclient.data.l[1] = 1;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

void FloatingWindow::setInputRegion(QWidget* window, const QRegion& region) {
    // On Wayland a window's mask is its surface's input region only.
    if (qGuiApp && qGuiApp->platformName() == "wayland") {
        if (window && window->windowHandle()) window->windowHandle()->setMask(region);
        return;
    }
    Display* dpy = display();
    if (!dpy || !window || !window->windowHandle()) return;
    const qreal scale = window->devicePixelRatioF();
    std::vector<XRectangle> rects;
    for (const QRect& r : region) {
        XRectangle x;
        x.x = static_cast<short>(r.x() * scale);
        x.y = static_cast<short>(r.y() * scale);
        x.width = static_cast<unsigned short>(r.width() * scale);
        x.height = static_cast<unsigned short>(r.height() * scale);
        rects.push_back(x);
    }
    XserverRegion xr = XFixesCreateRegion(dpy, rects.data(), static_cast<int>(rects.size()));
    XFixesSetWindowShapeRegion(dpy, static_cast<Window>(window->winId()), ShapeInput, 0, 0, xr);
    XFixesDestroyRegion(dpy, xr);
    XFlush(dpy);
}

}  // namespace lumra
