#pragma once
// How a button's fill changes under the pointer.

#include "app/startup/Theme.h"

namespace lumra {

struct WellColors {
    // `from` moved `fraction` of the way to `to`, alpha included.
    static Theme::Color blend(const Theme::Color& from, double fraction, const Theme::Color& to);
    // The well under the pointer: Theme::wellHover for Theme::well; otherwise 8 %
    // towards black for a light colour (luminance above 0.6), towards white else.
    static Theme::Color hoverColor(const Theme::Color& color);
    // The confirmation's answer pill under the pointer: 12 % towards black.
    static Theme::Color answerHover(const Theme::Color& color);
    static double luminance(const Theme::Color& color);
};

}  // namespace lumra
