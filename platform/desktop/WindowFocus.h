#pragma once
// Asking the window manager for the focus and the stacking the toolkit does
// not offer on X11: keeping a window above others, and activating another
// app's window again (the EWMH _NET_ACTIVE_WINDOW request). Main thread; each
// is a no-op off X11.

#include <cstdint>
#include <optional>

class QWidget;

namespace lumra {

struct WindowFocus {
    // Adds or removes the window's "above" state.
    static void keepAbove(QWidget* window, bool above);
    // The window the window manager has active now; none without one.
    static std::optional<std::uint64_t> activeWindow();
    // Whether the window is still on the server.
    static bool exists(std::uint64_t window);
    // Asks the window manager to activate the window.
    static void activate(std::uint64_t window);
};

}  // namespace lumra
