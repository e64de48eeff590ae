#include "app/orb/OrbLayout.h"

#include "app/orb/KeyCombo.h"

#include <cmath>
#include <gtest/gtest.h>

namespace lumra {
namespace {

using P = OrbLayout::Point;
using R = OrbLayout::Rect;

// A stand-in font: every character is 6 points wide at 11 points, 7 at 13.
double measure(const std::string& text, double size) {
    return static_cast<double>(text.size()) * (size == 13 ? 7 : 6);
}

TEST(OrbLayout, panelFrameRoundsToDevicePixels) {
    struct Case {
        P anchor;
        double width, scale;
        R frame;
    };
    const Case cases[] = {
        // 140 + 40 at 2×: 180 wide; the anchor 100.3 lands on 100.5.
        {{100.3, 500}, 140, 2, {100.5 - 90, 500 + 20 - 98, 180, 98}},
        {{100.3, 500}, 140, 1, {100 - 90, 422, 180, 98}},
        // 41 + 40 = 81 at 1× rounds up to an even 82.
        {{200, 300}, 41, 1, {200 - 41, 222, 82, 98}},
        // At 1.5×: ceil(81 × 1.5 / 2) × 2 / 1.5 = 82 × 2 / 1.5.
        {{200, 300}, 41, 1.5, {200 - 61 / 1.5, 222, 122 / 1.5, 98}},
    };
    for (const auto& c : cases) {
        auto f = OrbLayout::panelFrame(c.anchor, c.width, c.scale);
        EXPECT_NEAR(f.x, c.frame.x, 1e-9);
        EXPECT_NEAR(f.y, c.frame.y, 1e-9);
        EXPECT_NEAR(f.width, c.frame.width, 1e-9) << c.anchor.x << " " << c.width << " " << c.scale;
        EXPECT_EQ(f.height, 98);
        EXPECT_EQ(OrbLayout::anchorOf(f).y, std::round(c.anchor.y * c.scale) / c.scale);
    }
}

TEST(OrbLayout, clampKeepsThePanelInTheVisibleArea) {
    const R area{0, 0, 1000, 700};
    struct Case {
        R in, out;
    };
    const Case cases[] = {
        {{-30, 100, 80, 98}, {0, 100, 80, 98}},
        {{960, 100, 80, 98}, {920, 100, 80, 98}},
        {{100, 650, 80, 98}, {100, 602, 80, 98}},
        {{100, -5, 80, 98}, {100, 0, 80, 98}},
        // Wider than the area: the left edges meet.
        {{300, 100, 1200, 98}, {0, 100, 1200, 98}},
    };
    for (const auto& c : cases) EXPECT_EQ(OrbLayout::clamp(c.in, area), c.out);
}

TEST(OrbLayout, spotsAndScreens) {
    const R visible{0, 0, 1920, 1050};
    EXPECT_EQ(OrbLayout::defaultSpot(visible), (P{960, 1026}));
    // The default spot's body sits 24 points above the bottom.
    EXPECT_TRUE(OrbLayout::bodyFits({960, 1026}, {visible}));
    EXPECT_TRUE(OrbLayout::bodyFits({20, 40}, {visible}));
    EXPECT_FALSE(OrbLayout::bodyFits({19, 40}, {visible}));
    EXPECT_FALSE(OrbLayout::bodyFits({960, 1051}, {visible}));
    EXPECT_TRUE(OrbLayout::bodyFits({2100, 500}, {visible, R{1920, 0, 1280, 1024}}));
    EXPECT_TRUE(OrbLayout::onAScreen({10, 30}, {visible}));
    EXPECT_FALSE(OrbLayout::onAScreen({-10, 30}, {visible}));
    EXPECT_EQ(OrbLayout::bodyCentre(R{100, 200, 80, 98}), (P{140, 258}));
    EXPECT_EQ(OrbLayout::dockedFrame(400, 40), (R{160, 0, 80, 98}));
    EXPECT_EQ(OrbLayout::dockedFrame(401, 41), (R{160, 0, 82, 98}));  // 159.5 rounds away from zero
}

TEST(OrbLayout, commandBarButtonsAndWidth) {
    struct Case {
        std::vector<OrbLayout::Agent> agents;
        bool paste, resumable, check;
        std::vector<std::string> keys;
        double width;
    };
    const Case cases[] = {
        {{}, false, false, true, {"save", "copy", "cancel"}, 28 * 3 + 6 * 2 + 12},
        {{}, true, false, true, {"paste", "copy", "cancel"}, 108},
        {{}, false, false, false, {"copy", "cancel"}, 28 * 2 + 6 + 12},
        // One agent whose name is 30 points wide: 54 + 28 × 4 + 6 × 4 + 12 = 202.
        {{{"a1", "Abcd"}}, true, true, true, {"resume", "paste", "copy", "send:a1", "cancel"}, 202},
        // An empty label still gets a 28-point button.
        {{{"e", ""}}, false, false, true, {"save", "copy", "send:e", "cancel"}, 28 * 4 + 6 * 3 + 12},
    };
    auto wide = [](const std::string& text, double) { return text == "Abcd" ? 30.0 : 0.0; };
    for (const auto& c : cases) {
        auto bar = OrbLayout::bar(c.agents, c.paste, c.resumable, c.check, wide);
        std::vector<std::string> keys;
        for (const auto& b : bar) keys.push_back(b.key);
        EXPECT_EQ(keys, c.keys);
        EXPECT_DOUBLE_EQ(OrbLayout::barWidth(bar), c.width);
        EXPECT_TRUE(bar.back().dimmed);
        EXPECT_EQ(bar.back().icon, "rl-x");
    }
}

TEST(OrbLayout, choiceLabels) {
    const std::vector<OrbLayout::Agent> agents{{"a1", "Writer"}};
    const std::optional<std::string> hint = std::string("Paste into Notes");
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> pasteHint;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"resume", {}, "Resume"},
        {"copy", {}, "Copy"},
        {"cancel", {}, "Discard"},
        {"save", {}, "Save"},
        {"paste", hint, hint},
        {"paste", {}, std::nullopt},
        {"send:a1", {}, "Send to Writer"},
        {"send:gone", {}, "Send to gone"},
        {"other", {}, std::nullopt},
        {std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(OrbLayout::choiceLabel(c.key, c.pasteHint, agents), c.label);
}

TEST(OrbLayout, labelSpanOfTheBarReachesTheFarthestCaption) {
    const std::vector<OrbLayout::Agent> none;
    auto bar = OrbLayout::bar(none, false, false, true, measure);  // save, copy, cancel: 108 wide
    // Buttons centre at −54 + 6 + 14 = −34, 0, 34; "Discard" chip = 42 + 20.
    const double expected = 2 * std::max({34 + (24 + 20) / 2.0, 0 + (24 + 20) / 2.0, 34 + (42 + 20) / 2.0});
    EXPECT_DOUBLE_EQ(OrbLayout::barLabelSpan(bar, std::nullopt, none, measure), expected);
    EXPECT_DOUBLE_EQ(OrbLayout::chip("Copy", measure), 44);
    // A caption over the last button keeps 20 points from the right edge.
    EXPECT_DOUBLE_EQ(OrbLayout::labelCentre(140, 60, 160), 160 - 20 - 30);
    EXPECT_DOUBLE_EQ(OrbLayout::labelCentre(5, 60, 160), 50);
    EXPECT_DOUBLE_EQ(OrbLayout::labelCentre(80, 60, 160), 80);
}

TEST(OrbLayout, restHintFollowsTheStartKey) {
    EXPECT_EQ(OrbLayout::restHint("off", "Shift+Super+Space"), "Click to capture");
    EXPECT_EQ(OrbLayout::restHint("option", ""), "Tap Alt or click to capture");
    EXPECT_EQ(OrbLayout::restHint("command", ""), "Tap Super or click to capture");
    EXPECT_EQ(OrbLayout::restHint("fn", ""), "Tap Fn or click to capture");
    EXPECT_EQ(OrbLayout::restHint("shortcut", KeyCombo(49, 768).text()), "Tap Shift+Super+Space or click to capture");
}

}  // namespace
}  // namespace lumra
