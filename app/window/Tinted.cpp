#include "app/window/Tinted.h"

#include <QPainter>

namespace lumra {

QImage Tinted::image(const QImage& templ, const QColor& tint) {
    if (templ.isNull()) return templ;
    QImage out = templ.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), tint);
    p.end();
    out.setDevicePixelRatio(templ.devicePixelRatio());
    return out;
}

}  // namespace lumra
