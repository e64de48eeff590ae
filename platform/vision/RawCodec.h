#pragma once
// A trivial lossless codec ("LRAW", width, height, RGBA bytes) for tests of
// rules that cut and write images, so they need no toolkit.

#include <cstring>

#include "platform/vision/Raster.h"

namespace lumra {

class RawCodec : public ImageCodec {
public:
    std::optional<Raster> decode(std::string_view b) const override {
        if (b.size() < 12 || b.substr(0, 4) != "LRAW") return std::nullopt;
        std::uint32_t w = 0, h = 0;
        std::memcpy(&w, b.data() + 4, 4);
        std::memcpy(&h, b.data() + 8, 4);
        if (w == 0 || h == 0 || w > 20000 || h > 20000 || b.size() != 12 + std::size_t(w) * h * 4) return std::nullopt;
        Raster r{int(w), int(h)};
        std::memcpy(r.rgba.data(), b.data() + 12, r.rgba.size());
        return r;
    }
    std::optional<std::string> png(const Raster& r) const override { return encode(r); }
    std::optional<std::string> jpeg(const Raster& r, double) const override { return encode(r); }

    static std::optional<std::string> encode(const Raster& r) {
        if (r.empty()) return std::nullopt;
        std::string out = "LRAW";
        std::uint32_t w = std::uint32_t(r.width), h = std::uint32_t(r.height);
        out.append(reinterpret_cast<const char*>(&w), 4);
        out.append(reinterpret_cast<const char*>(&h), 4);
        out.append(reinterpret_cast<const char*>(r.rgba.data()), r.rgba.size());
        return out;
    }
};

}  // namespace lumra
