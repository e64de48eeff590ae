#pragma once
// A decoded image as plain pixels (8-bit RGBA, not premultiplied, rows top
// to bottom), and the codec that turns files into rasters and back. The
// rules that cut and compose images work on rasters and never see the
// toolkit behind the codec.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct PixelRect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4

    Raster() = default;
    Raster(int w, int h, std::uint32_t fill = 0xFFFFFFFF) : width(w), height(h), rgba(std::size_t(w) * h * 4) {
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = std::uint8_t(fill >> 24);
            rgba[i + 1] = std::uint8_t(fill >> 16);
            rgba[i + 2] = std::uint8_t(fill >> 8);
            rgba[i + 3] = std::uint8_t(fill);
        }
    }
    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* at(int x, int y) { return rgba.data() + (std::size_t(y) * width + x) * 4; }
    const std::uint8_t* at(int x, int y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }

    // The part of the image inside r (clipped to the image); empty when
    // nothing of r lies on it.
    Raster cut(PixelRect r) const {
        std::int64_t x0 = std::max<std::int64_t>(r.x, 0), y0 = std::max<std::int64_t>(r.y, 0);
        std::int64_t x1 = std::min<std::int64_t>(r.x + r.width, width);
        std::int64_t y1 = std::min<std::int64_t>(r.y + r.height, height);
        if (x1 <= x0 || y1 <= y0) return {};
        Raster out(int(x1 - x0), int(y1 - y0));
        for (std::int64_t y = y0; y < y1; ++y)
            std::copy_n(at(int(x0), int(y)), (x1 - x0) * 4, out.at(0, int(y - y0)));
        return out;
    }
};

// A rectangle of reals widened to whole-pixel edges and clipped to
// (0, 0, width, height).
inline PixelRect integralClip(double x, double y, double w, double h, std::int64_t width, std::int64_t height) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return {};
    double x0 = std::max(x, 0.0), y0 = std::max(y, 0.0);
    double x1 = std::min(x + w, double(width)), y1 = std::min(y + h, double(height));
    if (x1 <= x0 || y1 <= y0) return {};
    auto fx = std::floor(x0), fy = std::floor(y0);
    return {std::int64_t(fx), std::int64_t(fy), std::int64_t(std::ceil(x1) - fx), std::int64_t(std::ceil(y1) - fy)};
}

class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    // The first image of a PNG or JPEG file; none when it does not decode.
    virtual std::optional<Raster> decode(std::string_view bytes) const = 0;
    virtual std::optional<std::string> png(const Raster& image) const = 0;
    // quality 0…1 (0.85 for stills).
    virtual std::optional<std::string> jpeg(const Raster& image, double quality) const = 0;
};

}  // namespace lumra
