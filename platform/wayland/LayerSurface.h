#pragma once
// The orb's window as an overlay layer of the compositor: over every
// window, placed by margins from the bottom left of its screen to where its
// geometry says (moved off Plasma's panels, PlasmaPanels.h), never the keyboard focus (its bars take clicks only), clicks only where its
// input region (QWindow::setMask on this platform) lets them in.
//
// The toolkit gives a window marked to bypass the window manager a bare
// surface (under QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT, which
// prepareToolkit sets before the toolkit starts); the role is given to that
// surface each time it is shown, before its first buffer, and again when the
// compositor closes the layer or the window's screen changes (a monitor
// unplugged). Main thread only; everything is a no-op off Wayland or
// without a layer shell.

#include <functional>
#include <string>

class QWidget;

namespace lumra::wayland {

// Qt runs on Wayland, its Wayland plugin gives everything a layer needs
// (its connection, a window's surface, a screen's output) and the compositor
// offers zwlr_layer_shell_v1.
bool layerShellOffered();
// Why not, in one line (what is missing, with Qt's version where the toolkit
// lacks it); empty when it is offered. A toolkit that gives a shown window no
// surface is known only once one is shown (overlayShown): from then on no
// layer is offered.
std::string overlayUnavailable();

// Marks the window and watches it; call before it is first shown. False
// (and nothing changed) when no layer shell is offered.
bool makeOverlay(QWidget* window);
// The window is an overlay and its surface has the role now: call right
// after showing it (the watch does it too, a turn of the event loop later).
bool overlayShown(QWidget* window);
// The overlay's surface has the layer role now, and its last placement
// (margins from the screen's left and bottom).
struct OverlayState {
    bool layered = false;
    int left = 0, bottom = 0, width = 0, height = 0;
};
OverlayState overlayState(QWidget* window);

// A whole screen's overlay (the ink's): anchored to every edge of the
// window's screen, never the keyboard focus, and with an empty input region,
// so every click reaches the window under it, until it is asked to take the
// pointer. Call before it is first shown; false without a layer shell.
bool makeScreenOverlay(QWidget* window);
// The whole screen's overlay takes the pointer everywhere, or none of it.
void overlayTakesPointer(QWidget* window, bool take);
bool overlayTakingPointer(QWidget* window);
// Every request the toolkit made so far has reached the compositor (what
// the window last drew is what the compositor shows next).
void overlaySynced(QWidget* window);

// Where a layer the compositor closed, and the one made in its place, are
// said (the app's log; nothing until it is set). Main thread.
void setOverlayLog(std::function<void(const std::string&)> sink);

}  // namespace lumra::wayland
