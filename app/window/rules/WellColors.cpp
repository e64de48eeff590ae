#include "app/window/rules/WellColors.h"

namespace lumra {

Theme::Color WellColors::blend(const Theme::Color& from, double fraction, const Theme::Color& to) {
    auto mix = [fraction](double a, double b) { return a + (b - a) * fraction; };
    return {mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue), mix(from.alpha, to.alpha)};
}

double WellColors::luminance(const Theme::Color& c) { return 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue; }

Theme::Color WellColors::hoverColor(const Theme::Color& color) {
    if (color == Theme::well()) return Theme::wellHover();
    const Theme::Color target = luminance(color) > 0.6 ? Theme::Color::srgb(0, 0, 0) : Theme::Color::srgb(1, 1, 1);
    return blend(color, 0.08, target);
}

Theme::Color WellColors::answerHover(const Theme::Color& color) {
    return blend(color, 0.12, Theme::Color::srgb(0, 0, 0));
}

}  // namespace lumra
