#pragma once
// Stills of chosen windows of one screen: each window's own pixels (its
// offscreen image where the X server keeps one through Composite, else what
// is visible of it), laid on white in stacking order, with an optional ink
// layer on top for the inked still. Any thread: every call opens its own
// connection, so a slow server holds up nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/DesktopWindows.h"
#include "platform/vision/Raster.h"

namespace lumra::desktop {

class WindowStills {
public:
    // Asks the server to keep every top-level window's contents offscreen
    // (automatic redirection), so covered windows can be shot too. Once per
    // process; the redirection lasts while the process runs. False without
    // the Composite extension (stills then show what is visible).
    static bool prepare();
    // Ends that redirection (before the desktop itself goes away).
    static void release();

    // A compositing manager runs (it owns the screen's _NET_WM_CM_S0), so
    // translucent windows show what lies below them.
    static bool compositing();

    struct Shot {
        Raster clean;                          // the windows on white
        Raster still;                          // the same with the ink layer on top
        std::optional<PixelRect> windowRect;   // the windows' union in the shot's pixels
    };

    // `area` is the screen in root coordinates (pixels); `under` the client
    // windows to show (any order; drawn bottom to top as the window manager
    // stacks them). The root window stands for the desktop and shows as
    // white. `ink` (the area's size) is laid over the still when given.
    static std::optional<Shot> take(const Rect& area, const std::vector<WindowId>& under, const Raster* ink,
                                    std::string& error);

    // Alpha-blends `top` onto `base` at (0, 0).
    static void over(Raster& base, const Raster& top);
};

}  // namespace lumra::desktop
