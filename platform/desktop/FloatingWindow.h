#pragma once
// What a floating tool window (the orb, its find ring) needs from the desktop
// beyond what the toolkit offers: whether a compositor draws translucency, a
// place on every desktop, and an input region narrower than the window so
// clicks on its empty parts reach the window below. Main thread only. On
// Wayland the window becomes an overlay layer where the compositor offers
// one; elsewhere off X11 each is a no-op.

#include <QRegion>
#include <functional>

class QWidget;

namespace lumra {

struct FloatingWindow {
    // Before the window is first shown: on Wayland, makes it an overlay layer
    // surface (false when the compositor offers no layer shell).
    static bool prepare(QWidget* window);
    // A compositing manager owns the screen's compositor selection.
    static bool compositorRunning();
    // Shown on every desktop, above normal windows, kept off the task bar and
    // pager. Call after the window is shown (the window manager reads it then).
    static void joinAllDesktops(QWidget* window);
    // Only the region (in the window's coordinates) takes clicks.
    static void setInputRegion(QWidget* window, const QRegion& region);
    // Reports when the window becomes fully covered (false) or seen again
    // (true), as the X server tells it. The watch ends with the window.
    static void watchVisibility(QWidget* window, std::function<void(bool visible)> changed);
};

}  // namespace lumra
