#pragma once
// What the main window asks of the X11 desktop: which window is active, handing
// activation back to another app's window, keeping a window above others while
// it floats, and whether a mouse button is down elsewhere. Off X11 (the tests'
// offscreen platform) every answer is neutral and nothing is sent.

#include <cstdint>
#include <optional>

class QWidget;

namespace lumra {

struct DesktopWindows {
    using WindowId = std::uint32_t;

    static bool available();
    // _NET_ACTIVE_WINDOW of the root window.
    static std::optional<WindowId> activeWindow();
    // Whether the window belongs to this process (its _NET_WM_PID).
    static bool isOwn(WindowId window);
    static bool exists(WindowId window);
    // Asks the window manager to activate the window, as a pager would.
    static void activate(WindowId window);
    // Adds or removes _NET_WM_STATE_ABOVE on a shown top-level widget.
    static void setAbove(QWidget* window, bool above);
    static bool isAbove(QWidget* window);
    // The window is mapped and viewable.
    static bool isMapped(QWidget* window);
    // A mouse button is down with the pointer outside `window`.
    static bool clickOutside(QWidget* window);
};

}  // namespace lumra
