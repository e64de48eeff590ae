#pragma once
// The image codec behind QImage (works without a display).

#include "platform/vision/Raster.h"

namespace lumra {

class QtImageCodec : public ImageCodec {
public:
    std::optional<Raster> decode(std::string_view bytes) const override;
    std::optional<std::string> png(const Raster& image) const override;
    std::optional<std::string> jpeg(const Raster& image, double quality) const override;
};

}  // namespace lumra
