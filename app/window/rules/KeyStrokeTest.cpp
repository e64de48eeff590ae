#include "app/window/rules/KeyStroke.h"

#include <gtest/gtest.h>

#include "app/window/rules/WellColors.h"

namespace lumra {
namespace {

TEST(KeyPress, PressesOnlyReturnSpaceAndKeypadEnterWithoutMenuModifiersOrRepeat) {
    struct Case {
        std::uint32_t code;
        std::uint32_t modifiers;
        bool repeat;
        bool presses;
    } cases[] = {
        {KeyCode::returnKey, 0, false, true},
        {KeyCode::space, 0, false, true},
        {KeyCode::keypadEnter, 0, false, true},
        {KeyCode::space, KeyStroke::shift, false, true},
        {KeyCode::returnKey, 0, true, false},  // a held Return presses once
        {KeyCode::space, KeyStroke::command, false, false},
        {KeyCode::returnKey, KeyStroke::control, false, false},
        {KeyCode::returnKey, KeyStroke::option, false, false},
        {KeyCode::escape, 0, false, false},
        {KeyCode::tab, 0, false, false},
        {0, 0, false, false},  // "a"
    };
    for (const auto& c : cases) {
        KeyStroke key{c.code, c.modifiers, c.repeat, ""};
        EXPECT_EQ(isPress(key), c.presses) << "code " << c.code << " mods " << c.modifiers << " repeat " << c.repeat;
    }
}

TEST(WellColors, HoverOfTheWellIsTheHoverWellAndOthersMoveEightPercent) {
    EXPECT_EQ(WellColors::hoverColor(Theme::well()), Theme::wellHover());
    // Light (luminance above 0.6): towards black.
    auto light = WellColors::hoverColor(Theme::Color::srgb(1, 1, 1));
    EXPECT_NEAR(light.red, 0.92, 1e-9);
    EXPECT_NEAR(light.alpha, 1, 1e-9);
    // Dark: towards white.
    auto dark = WellColors::hoverColor(Theme::Color::srgb(0.239, 0.239, 0.239));
    EXPECT_NEAR(dark.red, 0.239 + (1 - 0.239) * 0.08, 1e-9);
    // Exactly 0.6 is not above it: towards white.
    auto edge = WellColors::hoverColor(Theme::Color::srgb(0.6, 0.6, 0.6));
    EXPECT_GT(edge.red, 0.6);
    EXPECT_NEAR(WellColors::luminance(Theme::blue()), 0.299 * 0.039 + 0.587 * 0.518 + 0.114, 1e-9);
}

TEST(WellColors, AnswerPillDarkensTwelvePercentTowardsBlack) {
    auto red = WellColors::answerHover(Theme::red());
    EXPECT_NEAR(red.red, 0.88, 1e-9);
    EXPECT_NEAR(red.green, 0.271 * 0.88, 1e-9);
    EXPECT_NEAR(red.alpha, 1, 1e-9);
}

}  // namespace
}  // namespace lumra
