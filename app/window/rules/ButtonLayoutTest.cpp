#include "app/window/rules/ButtonLayout.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using B = ButtonLayout::Button;

TEST(ButtonLayout, TheDesktopsLayoutPlacesTheButtonsTheWindowOffers) {
    struct Case {
        std::optional<std::string> text;
        std::vector<B> left, right;
    } cases[] = {
        {"close,minimize:", {B::close, B::minimize}, {}},
        {":minimize,close", {}, {B::minimize, B::close}},
        {"appmenu:close", {}, {B::close}},  // one desktop's default
        {"close,minimize,maximize:appmenu", {B::close, B::minimize, B::maximize}, {}},
        {"icon:minimize,maximize,close", {}, {B::minimize, B::maximize, B::close}},
        {" close , spacer ,minimize : maximize ", {B::close, B::minimize}, {B::maximize}},
        {"close,close:close,minimize", {B::close}, {B::minimize}},  // each once
        {"close:minimize:maximize", {B::close}, {B::minimize}},     // only the first colon splits
        {"menu:", {}, {B::close}},                                  // no button at all: close stays
        {":", {}, {B::close}},
        {"close,minimize", {}, {B::minimize, B::maximize, B::close}},  // no colon: unusable
        {"", {}, {B::minimize, B::maximize, B::close}},
        {std::nullopt, {}, {B::minimize, B::maximize, B::close}},     // no such setting
    };
    for (const auto& c : cases) {
        const auto got = ButtonLayout::parse(c.text);
        EXPECT_EQ(got.left, c.left) << c.text.value_or("(none)");
        EXPECT_EQ(got.right, c.right) << c.text.value_or("(none)");
    }
}

TEST(ButtonLayout, TheSettingsToolsPrintedValueAndTheButtonsNames) {
    EXPECT_EQ(ButtonLayout::unquoted("'close,minimize:'\n"), "close,minimize:");
    EXPECT_EQ(ButtonLayout::unquoted("@s ':close'"), ":close");
    EXPECT_EQ(ButtonLayout::unquoted("\"appmenu:close\""), "appmenu:close");
    EXPECT_EQ(ButtonLayout::unquoted("No such key “button-layout”"), std::nullopt);
    EXPECT_EQ(ButtonLayout::unquoted("'"), std::nullopt);
    EXPECT_EQ(ButtonLayout::unquoted(""), std::nullopt);
    EXPECT_STREQ(ButtonLayout::title(B::close), "Close");
    EXPECT_STREQ(ButtonLayout::title(B::minimize), "Minimize");
    EXPECT_STREQ(ButtonLayout::title(B::maximize), "Maximize");
    EXPECT_STREQ(ButtonLayout::title(B::maximize, true), "Restore");
}

}  // namespace
}  // namespace lumra
