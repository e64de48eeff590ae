#pragma once
// One finished pen stroke as the rest of the app sees it: where it was drawn,
// how wide and in which colour, when it began and ended on the capture's
// clock, and the app and window under it.

#include <string>
#include <vector>

namespace lumra {

// A point in global screen coordinates: origin at the bottom-left corner of
// the primary screen, x to the right, y upwards.
struct InkPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const InkPoint&, const InkPoint&) = default;
};

struct StrokeRecord {
    std::vector<InkPoint> points;  // smoothed points, in drawing order
    double width = 0;              // pen width in points
    std::string colorHex;          // "#RRGGBB"
    double start = 0;              // host seconds minus the take's timeline shift
    double end = 0;
    std::string app;     // owner of the window under the stroke; empty when none
    std::string window;  // its title; may be empty

    friend bool operator==(const StrokeRecord&, const StrokeRecord&) = default;
};

}  // namespace lumra
