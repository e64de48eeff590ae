#pragma once
// Template images: an image's shape drawn in one colour.

#include <QColor>
#include <QImage>

namespace lumra {

struct Tinted {
    // The image's alpha filled with `tint`; the image's device pixel ratio is kept.
    static QImage image(const QImage& templ, const QColor& tint);
};

}  // namespace lumra
