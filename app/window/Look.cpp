#include "app/window/Look.h"

namespace lumra {

QColor qcolor(const Theme::Color& color) {
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.alpha));
}

namespace {
QColor grey(double white, double alpha) { return qcolor(Theme::Color::white(white, alpha)); }
}  // namespace

const QColor& Look::well() {
    static const QColor c = qcolor(Theme::Color::srgb(0.239, 0.239, 0.239));
    return c;
}
const QColor& Look::sidebar() {
    static const QColor c = grey(0.078, 1);
    return c;
}
const QColor& Look::navSelected() {
    static const QColor c = grey(0.189, 1);
    return c;
}
const QColor& Look::groupFill() {
    static const QColor c = grey(1, 0.04);
    return c;
}
const QColor& Look::wellSoft() {
    static const QColor c = grey(1, 0.08);
    return c;
}
const QColor& Look::focusRing() {
    // The accent with its opacity set to 0.7, not multiplied.
    static const QColor c = [] {
        QColor blue = qcolor(Theme::blue());
        blue.setAlphaF(0.7f);
        return blue;
    }();
    return c;
}

}  // namespace lumra
