#pragma once
// Where the main window comes up. The remembered frame ("settingsFrame") is kept
// in the stored form: origin at the bottom-left corner of the primary screen, y
// upwards. The desktop's windows and screens use the top-left form, y downwards;
// a rectangle converts between them through the primary screen's height.

#include <optional>
#include <vector>

#include "app/startup/Settings.h"

namespace lumra {

struct FramePlacement {
    using Rect = Settings::Rect;  // x, y: the minimum corner in the form at hand
    using Point = Settings::Point;

    struct Screen {
        Rect frame;    // the whole screen
        Rect visible;  // without panels and docks
    };

    // Between the top-left form of the desktop and the stored bottom-left form;
    // `primaryHeight` is the primary screen's height. Each is the other's inverse.
    static Rect toStored(const Rect& topLeft, double primaryHeight);
    static Rect fromStored(const Rect& stored, double primaryHeight);

    // The frame to show the window in, in the stored form. `screens` in the
    // system's order, `mainScreen` an index into them (or none), `mouse` the
    // pointer; all in the stored form. Without a stored frame: `size` centred on
    // the screen under the pointer. With one: on the first screen it meets, with
    // its top-left corner kept, at least `size` and at most the screen, pushed
    // inside the visible frame; a frame off every screen comes up on the screen
    // under the pointer. No screen at all: the frame as asked, or `size` at 0, 0.
    static Rect place(const std::optional<Rect>& stored, const std::vector<Screen>& screens, const Point& mouse,
                      std::optional<std::size_t> mainScreen, double minWidth, double minHeight);

    static bool intersects(const Rect& a, const Rect& b);
    static bool contains(const Rect& r, const Point& p);
};

}  // namespace lumra
