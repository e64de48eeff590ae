#include "app/orb/FindRingLook.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(FindRingLook, contractsAlongTheEaseOutCurve) {
    EXPECT_NEAR(FindRingLook::easeOut(0.5), 0.685, 0.005);
    EXPECT_NEAR(FindRingLook::easeOut(0), 0, 1e-6);
    EXPECT_NEAR(FindRingLook::easeOut(1), 1, 1e-6);
    struct Case {
        double c, diameter, stroke, fill, tolerance;
    };
    const Case cases[] = {
        {0, 240, 0.5, 0, 1e-6},
        {0.25, 170, 0.6, 0.04, 2},
        {0.5, 114, 0.7, 0.08, 1.5},
        {1, 56, 0, 0.3, 1e-6},
    };
    for (const auto& c : cases) {
        auto l = FindRingLook::closing(c.c);
        EXPECT_NEAR(l.diameter, c.diameter, c.tolerance) << c.c;
        EXPECT_NEAR(l.stroke, c.stroke, 1e-9) << c.c;
        EXPECT_NEAR(l.fill, c.fill, 1e-9) << c.c;
    }
}

TEST(FindRingLook, closesThenFadesInNineTenthsOfASecond) {
    FindRingLook r;
    r.begin(10, false);
    EXPECT_EQ(r.look, FindRingLook::large);
    EXPECT_EQ(r.alpha, 1);
    EXPECT_TRUE(r.step(10.25));
    EXPECT_NEAR(r.look.stroke, 0.7, 1e-9);
    EXPECT_NEAR(r.look.fill, 0.08, 1e-9);
    EXPECT_TRUE(r.step(10.5));
    EXPECT_EQ(r.phase, FindRingLook::Phase::fading);
    EXPECT_EQ(r.look, FindRingLook::small);
    EXPECT_TRUE(r.step(10.7));
    EXPECT_NEAR(r.alpha, 0.5, 1e-9);
    EXPECT_FALSE(r.step(10.9));
    EXPECT_EQ(r.phase, FindRingLook::Phase::idle);
    EXPECT_FALSE(r.step(11));
}

TEST(FindRingLook, reducedMotionOnlyFades) {
    FindRingLook r;
    r.begin(0, true);
    EXPECT_EQ(r.look, FindRingLook::small);
    EXPECT_EQ(r.alpha, 0);
    r.step(0.125);
    EXPECT_NEAR(r.alpha, 0.5, 1e-9);
    EXPECT_EQ(r.look, FindRingLook::small);
    r.step(0.25);
    EXPECT_EQ(r.phase, FindRingLook::Phase::fading);
    r.step(0.45);
    EXPECT_NEAR(r.alpha, 0.5, 1e-9);
    EXPECT_FALSE(r.step(0.65));
    // Starting again while fading restarts from the large ring.
    r.begin(1, false);
    EXPECT_EQ(r.look, FindRingLook::large);
    EXPECT_EQ(r.phase, FindRingLook::Phase::closing);
}

}  // namespace
}  // namespace lumra
