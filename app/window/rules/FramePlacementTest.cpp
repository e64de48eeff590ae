#include "app/window/rules/FramePlacement.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using FP = FramePlacement;
using R = FP::Rect;

// Stored form: y upwards from the primary screen's bottom. A 1920×1080 primary
// with a 28-point panel at its top; a 1280×1024 screen to its right.
const FP::Screen primary{{0, 0, 1920, 1080}, {0, 0, 1920, 1052}};
const FP::Screen second{{1920, 56, 1280, 1024}, {1920, 56, 1280, 1024}};

TEST(FramePlacement, StoredAndDesktopFormsConvertBothWays) {
    // A window 100 from the top of a 1080-high primary, 540 high: bottom edge at 440.
    R desktop{50, 100, 780, 540};
    R stored = FP::toStored(desktop, 1080);
    EXPECT_EQ(stored, (R{50, 440, 780, 540}));
    EXPECT_EQ(FP::fromStored(stored, 1080), desktop);
    // A screen above the primary has negative top-left y and a stored y above it.
    EXPECT_EQ(FP::toStored(R{0, -1024, 1280, 1024}, 1080), (R{0, 1080, 1280, 1024}));
}

TEST(FramePlacement, PlacesAndClamps) {
    struct Case {
        const char* what;
        std::optional<R> stored;
        FP::Point mouse;
        R placed;
    } cases[] = {
        {"first open: centred on the screen under the pointer", std::nullopt, {100, 100},
         {570, 256, 780, 540}},
        {"first open with the pointer on the second screen", std::nullopt, {2000, 500},
         {2170, 298, 780, 540}},
        {"a remembered frame on the second screen stays there", R{2000, 300, 800, 600}, {10, 10},
         {2000, 300, 800, 600}},
        {"a frame off every screen comes up under the pointer, pushed inside", R{5000, 3000, 800, 600},
         {2500, 500}, {2400, 480, 800, 600}},
        {"too large: the visible frame's size at its origin", R{100, 100, 2000, 1500}, {10, 10},
         {0, 0, 1920, 1052}},
        {"too small grows to the least size, keeping its top edge", R{100, 500, 300, 200}, {10, 10},
         {100, 160, 780, 540}},
        {"partly under the panel is pushed down below it", R{100, 700, 800, 600}, {10, 10},
         {100, 452, 800, 600}},
        {"partly off the left edge is pushed right", R{-200, 100, 800, 600}, {10, 10}, {0, 100, 800, 600}},
    };
    for (const auto& c : cases) {
        R placed = FP::place(c.stored, {primary, second}, c.mouse, 0, 780, 540);
        EXPECT_EQ(placed, c.placed) << c.what << ": " << placed.x << "," << placed.y << " " << placed.width << "x"
                                    << placed.height;
    }
}

TEST(FramePlacement, WithoutScreensTheFrameIsLeftAsAsked) {
    EXPECT_EQ(FP::place(std::nullopt, {}, {0, 0}, std::nullopt, 780, 540), (R{0, 0, 780, 540}));
    EXPECT_EQ(FP::place(R{5, 6, 900, 700}, {}, {0, 0}, std::nullopt, 780, 540), (R{5, 6, 900, 700}));
}

TEST(FramePlacement, PointerOnNoScreenFallsBackToTheMainScreen) {
    R placed = FP::place(std::nullopt, {primary, second}, {-5000, -5000}, 1, 780, 540);
    EXPECT_EQ(placed, (R{2170, 298, 780, 540}));
}

}  // namespace
}  // namespace lumra
