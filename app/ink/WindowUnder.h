#pragma once
// What a stroke was drawn on: the app and window it names, and the windows
// whose stills are taken for it. Reads the desktop's on-screen window list
// (front to back) once per call and tests at most 32 of the stroke's points,
// preferring ordinary app windows, pop-up menus and our own windows over
// docks, panels, other high windows and the desktop.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/StrokeRecord.h"

namespace lumra {

struct WindowUnder {
    // A rectangle in display coordinates: origin at the top-left corner of
    // the primary screen, y downwards.
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        // Left and top edges inside, right and bottom edges outside.
        bool contains(InkPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    struct Window {
        std::uint32_t id = 0;
        std::int32_t pid = 0;
        long layer = 0;  // negative: the desktop
        double alpha = 1;
        Rect frame;
        std::string app;
        std::string title;
        friend bool operator==(const Window&, const Window&) = default;
    };

    struct Named {
        std::string app;
        std::string window;
        friend bool operator==(const Named&, const Named&) = default;
    };

    struct Under {
        std::vector<std::uint32_t> ids;
        bool desktop = false;
        friend bool operator==(const Under&, const Under&) = default;
    };

    using Skip = std::set<std::uint32_t>;

    // The layers the rules know. Windows of other apps at the dock layer or
    // above are not eligible, except at the menu layer.
    static constexpr long desktopLayer = -2147483623;
    static constexpr long floatingLayer = 3;
    static constexpr long dockLayer = 20;
    static constexpr long menuLayer = 101;
    static constexpr long overlayLayer = 1000;

    // The layer of an X window from its _NET_WM_WINDOW_TYPE atoms (names
    // without the prefix are accepted too) and its _NET_WM_STATE.
    static long layerOf(const std::vector<std::string>& types, const std::vector<std::string>& states);

    // ---- the pure rules, on points in display coordinates -------------------
    static std::vector<InkPoint> sample(const std::vector<InkPoint>& points);
    static const Window* there(InkPoint point, const std::vector<Window>& list, const Skip& skipping);
    static const Window* most(const std::vector<const Window*>& hits);
    static Named name(const std::vector<InkPoint>& points, const std::vector<Window>& list, const Skip& skipping,
                      std::int32_t me);
    static Under windows(const std::vector<InkPoint>& points, const std::vector<Window>& list, const Skip& skipping,
                         std::int32_t me);

    // ---- the live desktop ----------------------------------------------------
    // Where the window list and the primary screen's height come from; set at
    // launch. Without a source the list cannot be read.
    struct Source {
        std::function<std::optional<std::vector<Window>>()> onScreen;
        std::function<double()> primaryHeight;
    };
    static void setSource(Source source);
    static std::optional<std::vector<Window>> onScreen();

    // Points in global screen coordinates (y upwards).
    static Named name(const std::vector<InkPoint>& points, const Skip& skipping);
    static Under windows(const std::vector<InkPoint>& points, const Skip& skipping);
};

}  // namespace lumra
