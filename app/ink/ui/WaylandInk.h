#pragma once
// The ink on a Wayland session, where no client may read the screen, other
// windows' places or the pointer of other apps: the stills come from the
// compositor's screen copy (the screen area around the stroke, the overlays
// veiled while it is taken and the ink laid over it as on X11), the window
// under a stroke is the compositor's active toplevel, and without a screen
// copy a stroke is kept with no still. Main thread unless said otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QRect>

#include "app/ink/InkStore.h"
#include "app/ink/WindowUnder.h"

namespace lumra {

class OverlayWindow;

namespace WaylandInk {

// The toolkit runs on Wayland.
bool session();
// The compositor copies its outputs for us.
bool stillsOffered();
// Whether stills can be had now: always through a screen copy; through the
// desktop's Screenshot portal while it is there and its last answer gave one.
bool stillsAllowed();
// The active toplevel over every screen (its app id and title), the desktop
// behind it; only the desktop when no toplevel is active.
std::optional<std::vector<WindowUnder::Window>> windowList();
// The numbers of those two stand-in windows.
constexpr std::uint32_t activeWindowID = 0xFFFFFF02u;
constexpr std::uint32_t desktopWindowID = 0xFFFFFF01u;
// Both stills of a stroke on the screen at `area` (logical), written as on
// X11; `overlays` are veiled while the screen is copied. Without a screen
// copy the answer is at once: no still.
void capture(StillJob job, QRect area, std::vector<std::shared_ptr<OverlayWindow>> overlays,
             std::function<void(StillResult)> done);

}  // namespace WaylandInk
}  // namespace lumra
