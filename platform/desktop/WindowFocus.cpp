#include "platform/desktop/WindowFocus.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumra {

namespace {

Display* display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

void WindowFocus::keepAbove(QWidget* window, bool above) {
    Display* dpy = display();
    if (!dpy || !window || !window->windowHandle()) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(window->winId());
    e.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = above ? 1 : 0;  // add or remove
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False));
    e.xclient.data.l[3] = 1;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

std::optional<std::uint64_t> WindowFocus::activeWindow() {
    Display* dpy = display();
    if (!dpy) return std::nullopt;
    Atom type;
    int format;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    std::optional<std::uint64_t> out;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &rest, &data) == Success &&
        data && count == 1 && format == 32) {
        const auto w = *reinterpret_cast<unsigned long*>(data);
        if (w != None) out = w;
    }
    if (data) XFree(data);
    return out;
}

bool WindowFocus::exists(std::uint64_t window) {
    Display* dpy = display();
    if (!dpy || !window) return false;
    XSync(dpy, False);
    auto* old = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes;
    const bool there = XGetWindowAttributes(dpy, static_cast<Window>(window), &attributes) != 0;
    XSync(dpy, False);
    XSetErrorHandler(old);
    return there;
}

void WindowFocus::activate(std::uint64_t window) {
    Display* dpy = display();
    if (!dpy || !window) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(window);
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // from a normal application
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

}  // namespace lumra
