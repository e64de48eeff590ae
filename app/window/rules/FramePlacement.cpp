#include "app/window/rules/FramePlacement.h"

#include <algorithm>

namespace lumra {

FramePlacement::Rect FramePlacement::toStored(const Rect& r, double primaryHeight) {
    return {r.x, primaryHeight - (r.y + r.height), r.width, r.height};
}

FramePlacement::Rect FramePlacement::fromStored(const Rect& r, double primaryHeight) {
    return {r.x, primaryHeight - (r.y + r.height), r.width, r.height};
}

bool FramePlacement::intersects(const Rect& a, const Rect& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool FramePlacement::contains(const Rect& r, const Point& p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

namespace {
// One axis: keep [pos, pos + length) inside [lo, lo + room).
double clampAxis(double pos, double length, double lo, double room) {
    if (length >= room) return lo;
    pos = std::max(pos, lo);
    return std::min(pos, lo + room - length);
}
}  // namespace

FramePlacement::Rect FramePlacement::place(const std::optional<Rect>& stored, const std::vector<Screen>& screens,
                                           const Point& mouse, std::optional<std::size_t> mainScreen,
                                           double minWidth, double minHeight) {
    if (screens.empty()) return stored ? *stored : Rect{0, 0, minWidth, minHeight};
    const Screen* screen = nullptr;
    if (stored)
        for (const auto& s : screens)
            if (intersects(s.visible, *stored)) {
                screen = &s;
                break;
            }
    if (!screen)
        for (const auto& s : screens)
            if (contains(s.frame, mouse)) {
                screen = &s;
                break;
            }
    if (!screen && mainScreen && *mainScreen < screens.size()) screen = &screens[*mainScreen];
    if (!screen) screen = &screens.front();
    const Rect& v = screen->visible;

    Rect out;
    if (!stored) {
        out.width = minWidth;
        out.height = minHeight;
        out.x = v.x + v.width / 2 - out.width / 2;
        out.y = v.y + v.height / 2 - out.height / 2;
    } else {
        out.width = std::max(minWidth, std::min(stored->width, v.width));
        out.height = std::max(minHeight, std::min(stored->height, v.height));
        out.x = stored->x;
        out.y = stored->y + stored->height - out.height;  // the top edge stays
    }
    out.x = clampAxis(out.x, out.width, v.x, v.width);
    out.y = clampAxis(out.y, out.height, v.y, v.height);
    return out;
}

}  // namespace lumra
