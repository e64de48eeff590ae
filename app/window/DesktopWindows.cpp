#include "app/window/DesktopWindows.h"

#include <QCursor>
#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace lumra {

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : 0;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name);
    auto* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    auto cookie = xcb_get_property(c, 0, w, property, type, 0, 1);
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::uint32_t> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                std::uint32_t d2) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = 0;
    xcb_send_event(c, 0, root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

}  // namespace

bool DesktopWindows::available() { return connection() != nullptr; }

std::optional<DesktopWindows::WindowId> DesktopWindows::activeWindow() {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    auto w = cardinal(c, root(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!w || *w == 0) return std::nullopt;
    return w;
}

bool DesktopWindows::isOwn(WindowId window) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->internalWinId() && WindowId(top->internalWinId()) == window) return true;
    auto pid = cardinal(c, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    return pid && *pid == std::uint32_t(::getpid());
}

bool DesktopWindows::exists(WindowId window) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (!reply) return false;
    std::free(reply);
    return true;
}

void DesktopWindows::activate(WindowId window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    // Source 2: a pager's request, which window managers honour without the
    // focus-stealing checks an application's request meets.
    sendToRoot(c, window, atom(c, "_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME, 0);
}

void DesktopWindows::setAbove(QWidget* window, bool above) {
    xcb_connection_t* c = connection();
    if (!c || !window || !window->internalWinId()) return;
    const auto w = xcb_window_t(window->internalWinId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE"), aboveAtom = atom(c, "_NET_WM_STATE_ABOVE");
    if (isMapped(window)) {
        sendToRoot(c, w, state, above ? 1 : 0, aboveAtom, 0);
        return;
    }
    // Not mapped yet: the window manager reads the state when it maps the window.
    std::vector<xcb_atom_t> atoms;
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 32), nullptr);
    if (reply) {
        const int n = xcb_get_property_value_length(reply) / 4;
        auto* list = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < n; ++i)
            if (list[i] != aboveAtom) atoms.push_back(list[i]);
        std::free(reply);
    }
    if (above) atoms.push_back(aboveAtom);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()),
                        atoms.data());
    xcb_flush(c);
}

bool DesktopWindows::isMapped(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window || !window->internalWinId()) return false;
    auto* reply = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, xcb_window_t(window->internalWinId())), nullptr);
    if (!reply) return false;
    const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

bool DesktopWindows::isAbove(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window || !window->internalWinId()) return false;
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    auto cookie = xcb_get_property(c, 0, xcb_window_t(window->internalWinId()), atom(c, "_NET_WM_STATE"),
                                   XCB_ATOM_ATOM, 0, 32);
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return false;
    bool found = false;
    const int n = xcb_get_property_value_length(reply) / 4;
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
    for (int i = 0; i < n; ++i) found = found || atoms[i] == above;
    std::free(reply);
    return found;
}

bool DesktopWindows::clickOutside(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root(c)), nullptr);
    if (!reply) return false;
    const bool down = reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3);
    std::free(reply);
    if (!down) return false;
    return !(window && window->isVisible() && window->frameGeometry().contains(QCursor::pos()));
}

}  // namespace lumra
