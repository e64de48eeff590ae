#include "app/ink/InkStrokes.h"

#include <cmath>

#include <gtest/gtest.h>

namespace lumra {
namespace {

struct Sheet {
    double t = 0;
    double hold = 3;
    InkStrokes ink;
    Sheet() {
        ink.penWidth = [] { return 10.0; };
        ink.fadeHold = [this] { return hold; };
        ink.clock = [this] { return t; };
    }
};

TEST(InkStrokes, DotsForTapsAndTinyStrokes) {
    struct Case {
        const char* name;
        std::vector<InkPoint> moves;
        InkPoint dotAt;
    } cases[] = {
        {"a tap", {}, {5, 5}},
        {"moves that smooth to under half a point", {{5.5, 5}, {5.7, 5.2}}, {5, 5}},
        {"one kept move: two points, a dot at the second", {{15, 5}}, {10.5, 5}},
    };
    for (auto& c : cases) {
        Sheet s;
        s.ink.start({5, 5}, 0);
        for (auto m : c.moves) s.ink.extend(m);
        auto kept = s.ink.finish(std::nullopt);
        ASSERT_TRUE(kept) << c.name;
        ASSERT_EQ(s.ink.strokes().size(), 1u) << c.name;
        const auto& seg = s.ink.strokes()[0].segments;
        ASSERT_EQ(seg.size(), 1u) << c.name;
        EXPECT_EQ(seg[0].from, c.dotAt) << c.name;
        EXPECT_DOUBLE_EQ(seg[0].width, 9.0) << c.name;  // 0.9 × pen width
        EXPECT_NEAR(seg[0].to.x - seg[0].from.x, 0.01, 1e-9) << c.name;
    }
}

TEST(InkStrokes, SmoothingAndPressure) {
    Sheet s;
    s.ink.start({0, 0}, 0);
    s.ink.extend({100, 0});  // S = 55: d = 55 ≥ 30 → target 0.3
    ASSERT_EQ(s.ink.points().size(), 2u);
    EXPECT_DOUBLE_EQ(s.ink.points()[1].x, 55);
    EXPECT_NEAR(s.ink.pressures()[1], 0.9 + 0.35 * (0.3 - 0.9), 1e-12);
    s.ink.extend({65, 0});  // S = 60.5: d = 5.5 → target 1 − 5.5/30
    EXPECT_NEAR(s.ink.pressures()[2], s.ink.pressures()[1] + 0.35 * ((1 - 5.5 / 30) - s.ink.pressures()[1]), 1e-12);
    auto kept = s.ink.finish(InkPoint{80, 0});  // more than half a point away: appended as is
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->back(), (InkPoint{80, 0}));
    for (auto& seg : s.ink.strokes()[0].segments) {
        EXPECT_GE(seg.width, 0.475 * 10 - 1e-9);
        EXPECT_LE(seg.width, 10 + 1e-9);
    }
}

TEST(InkStrokes, SegmentsThinAndStepThroughTheCurve) {
    std::vector<InkPoint> pts{{0, 0}, {10, 0}, {20, 0}};
    auto seg = InkStrokes::buildSegments(pts, {1, 1, 1}, 4);
    // 10 points apart: 5 steps per piece; samples 2 apart, all kept.
    ASSERT_EQ(seg.size(), 10u);
    EXPECT_EQ(seg.front().from, (InkPoint{0, 0}));
    EXPECT_EQ(seg.back().to, (InkPoint{20, 0}));
    EXPECT_DOUBLE_EQ(seg.front().width, 4);  // pressure 1 → full width
    // Points within half a point of each other: a dot at the first point.
    auto tight = InkStrokes::buildSegments({{1, 1}, {1.1, 1}, {1.2, 1}}, {0.9, 0.9, 0.9}, 4);
    ASSERT_EQ(tight.size(), 1u);
    EXPECT_EQ(tight[0].from, (InkPoint{1, 1}));
    EXPECT_TRUE(InkStrokes::buildSegments({}, {}, 4).empty());
}

TEST(InkStrokes, FinishWithoutAStrokeKeepsNothing) {
    Sheet s;
    EXPECT_FALSE(s.ink.finish(std::nullopt));
    EXPECT_FALSE(s.ink.hasInk());
    s.ink.extend({3, 3});
    EXPECT_FALSE(s.ink.drawing());
}

TEST(InkStrokes, FadeHoldsThenFadesThenGoes) {
    struct Case {
        double hold, age, opacity;
    } cases[] = {
        {3, 0, 1}, {3, 3, 1}, {3, 3.6, 0.5}, {3, 4.2, 0}, {0, 100, 1}, {-1, 100, 1},
    };
    for (auto& c : cases) {
        Sheet s;
        s.hold = c.hold;
        s.ink.start({1, 1}, 0);
        s.ink.finish(std::nullopt);
        s.t = c.age;
        EXPECT_NEAR(s.ink.opacity(s.ink.strokes()[0]), c.opacity, 1e-9) << c.hold << " " << c.age;
    }
}

TEST(InkStrokes, TimerOnlyWhileSomethingCanFade) {
    Sheet s;
    EXPECT_FALSE(s.ink.wantsTimer());
    s.ink.start({1, 1}, 0);
    s.ink.finish(std::nullopt);
    EXPECT_TRUE(s.ink.wantsTimer());
    s.t = 4.1;
    s.ink.fadeTick();
    EXPECT_TRUE(s.ink.hasInk());
    s.ink.resetFadeClock();  // the hold starts again from now
    s.t = 7.0;
    s.ink.fadeTick();
    EXPECT_TRUE(s.ink.hasInk());
    s.t = 8.3;
    s.ink.fadeTick();
    EXPECT_FALSE(s.ink.hasInk());
    EXPECT_FALSE(s.ink.wantsTimer());
    s.hold = 0;
    s.ink.start({1, 1}, 0);
    s.ink.finish(std::nullopt);
    EXPECT_FALSE(s.ink.wantsTimer());
    EXPECT_TRUE(s.ink.undo());
    EXPECT_FALSE(s.ink.undo());
}

}  // namespace
}  // namespace lumra
