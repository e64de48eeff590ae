#include "app/orb/ui/OrbIcons.h"

#include <QPainter>
#include <QSvgRenderer>

#include "app/window/Tinted.h"

namespace lumra {

namespace {

// Stroked line drawings on a 24-unit grid; only their shape counts.
const char* svgOf(const QString& name) {
    if (name == "rl-mic")
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="9" y="2.5" width="6" height="12" rx="3"/><path d="M5 11a7 7 0 0 0 14 0"/><path d="M12 18v3.5"/></svg>)";
    if (name == "rl-check")
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"><path d="M4.5 12.5l5 5 10-11"/></svg>)";
    if (name == "rl-copy")
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="8.5" y="8.5" width="12" height="12" rx="2.5"/><path d="M15.5 8.5V6a2.5 2.5 0 0 0-2.5-2.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 15.5h2.5"/></svg>)";
    if (name == "rl-x")
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round"><path d="M6 6l12 12M18 6L6 18"/></svg>)";
    return nullptr;
}

}  // namespace

bool OrbIcons::has(const QString& name) { return svgOf(name) != nullptr; }

QImage OrbIcons::templ(const QString& name, int size, qreal scale) {
    const char* svg = svgOf(name);
    if (!svg || size <= 0) return {};
    const int px = qRound(size * scale);
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer{QByteArray(svg)};
    QPainter paint(&image);
    paint.setRenderHint(QPainter::Antialiasing);
    renderer.render(&paint, QRectF(0, 0, px, px));
    paint.end();
    image.setDevicePixelRatio(scale);
    return image;
}

QImage OrbIcons::tinted(const QString& name, int size, const QColor& colour, qreal scale) {
    QImage t = templ(name, size, scale);
    return t.isNull() ? t : Tinted::image(t, colour);
}

}  // namespace lumra
