#include "app/pages/rules/MarkGridLayout.h"

#include <algorithm>
#include <cmath>

namespace lumra {

int MarkGridLayout::columns(double width) {
    if (!(width > 0)) return 1;
    const double whole = std::floor((width + gap) / (leastColumn + gap));
    return int(std::clamp(whole, 1.0, 10000.0));
}

double MarkGridLayout::tileWidth(double width) {
    const int n = columns(width);
    return (width - (n - 1) * gap) / n;
}

double MarkGridLayout::tileHeight(double width) {
    return (tileWidth(width) - 2 * inset) * stillRatio + 2 * inset + timeGap + timeLine;
}

MarkGridLayout::Frame MarkGridLayout::frame(std::size_t index, double width) {
    const auto n = std::size_t(columns(width));
    const double w = tileWidth(width), h = tileHeight(width);
    const double column = double(index % n), row = double(index / n);
    return {column * (w + gap), row * (h + gap), w, h};
}

double MarkGridLayout::height(std::size_t count, double width) {
    if (!(width > 0) || count == 0) return 0;
    const auto n = std::size_t(columns(width));
    const double rows = double((count + n - 1) / n);
    return rows * tileHeight(width) + (rows - 1) * gap;
}

int StillPixels::forBox(int w, int h, double boxWidth, double boxHeight, double scale) {
    if (w <= 0 || h <= 0) return 0;
    const int longest = std::max(w, h);
    // Multiplied before dividing, so whole answers stay whole (610 × 1600 × 2 / 1600).
    const double wanted = std::ceil(std::max(boxWidth * longest * scale / w, boxHeight * longest * scale / h));
    if (!(wanted < longest)) return longest;  // also for a NaN box or scale
    return std::max(1, int(wanted));
}

}  // namespace lumra
