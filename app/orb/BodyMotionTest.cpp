#include "app/orb/BodyMotion.h"

#include <cmath>
#include <gtest/gtest.h>

namespace lumra {
namespace {

// Runs the motion at the ticker's 1/120 s until it ends; returns its length.
struct Run {
    double seconds = 0;
    double peakW = 0, peakH = 0;
    double heightAt018 = 0;
};

Run runToEnd(BodyMotion& m, bool rest, double limit = 3) {
    Run r;
    double t = 0;
    while (m.running && t < limit) {
        auto f = m.tick(BodyMotion::tickInterval, rest);
        t += BodyMotion::tickInterval;
        r.peakW = std::max(r.peakW, f.width);
        r.peakH = std::max(r.peakH, f.height);
        if (std::abs(t - 0.18) < 0.004) r.heightAt018 = f.height;
        if (f.ended) break;
    }
    r.seconds = t;
    return r;
}

TEST(BodyMotion, opensWithASpringThatOvershootsALittle) {
    BodyMotion m;
    EXPECT_TRUE(m.start(140, 38, false, false));
    EXPECT_EQ(m.wPhase, BodyMotion::WidthPhase::spring);
    EXPECT_DOUBLE_EQ(m.openC, 37.232);  // the search lies below the floor
    auto r = runToEnd(m, false);
    EXPECT_GT(r.peakW, 140);
    EXPECT_LT(r.peakW, 143);
    EXPECT_EQ(m.bodyW, 140);
    EXPECT_EQ(m.bodyH, 38);
    EXPECT_NEAR(r.heightAt018, 38, 1e-9);
    EXPECT_NEAR(r.seconds, 0.45, 0.1);
}

TEST(BodyMotion, dampingSearchKeepsOvershootNearThreePoints) {
    // A long opening with speed already in it needs more damping than the floor.
    const double c = BodyMotion::damping(40, 800, 300);
    EXPECT_GT(c, BodyMotion::minDamping);
    double w = 40, v = 800, peak = 40;
    for (int i = 0; i < 720; ++i) {
        v += (-676 * (w - 300) - c * v) / 240;
        w += v / 240;
        peak = std::max(peak, w);
    }
    EXPECT_NEAR(peak, 303, 0.1);
}

TEST(BodyMotion, closesByShuttingThenPopping) {
    BodyMotion m;
    m.set(140, 38);
    EXPECT_TRUE(m.start(40, 40, false, false));
    EXPECT_EQ(m.wPhase, BodyMotion::WidthPhase::shut);
    EXPECT_EQ(m.hPhase, BodyMotion::HeightPhase::hold);
    // Shut over 0.18 s towards the height.
    for (int i = 0; i < 22; ++i) m.tick(BodyMotion::tickInterval, true);
    EXPECT_EQ(m.hPhase, BodyMotion::HeightPhase::pop);
    EXPECT_EQ(m.bodyW, m.bodyH);
    double peak = 0, t = 0;
    bool circle = true;
    while (m.running && t < 2) {
        auto f = m.tick(BodyMotion::tickInterval, true);
        t += BodyMotion::tickInterval;
        peak = std::max(peak, f.height);
        circle = circle && f.width == f.height;
        if (f.ended) break;
    }
    EXPECT_NEAR(peak, 41.5, 0.3);
    EXPECT_TRUE(circle);
    EXPECT_EQ(m.bodyH, 40);
    EXPECT_EQ(m.bodyW, 40);
    EXPECT_NEAR(t, 0.27, 0.08);
}

TEST(BodyMotion, aSecondCloseIsIgnoredAndAReopenReaims) {
    BodyMotion m;
    m.set(140, 38);
    m.start(40, 40, false, false);
    for (int i = 0; i < 10; ++i) m.tick(BodyMotion::tickInterval, true);
    const double wT = m.wT;
    EXPECT_FALSE(m.start(40, 40, false, false));
    EXPECT_EQ(m.wT, wT);  // not restarted
    const double w = m.bodyW;
    EXPECT_FALSE(m.start(140, 38, false, false));  // re-aimed, ticker already runs
    EXPECT_EQ(m.wPhase, BodyMotion::WidthPhase::spring);
    EXPECT_EQ(m.wFrom, w);
}

TEST(BodyMotion, reducedMotionEasesWithoutOvershoot) {
    for (double target : {140.0, 40.0}) {
        BodyMotion m;
        if (target == 40) m.set(140, 38);
        m.start(target, target == 40 ? 40 : 38, false, true);
        EXPECT_EQ(m.wPhase, BodyMotion::WidthPhase::ease);
        EXPECT_EQ(m.hPhase, BodyMotion::HeightPhase::ease);
        auto r = runToEnd(m, target == 40);
        EXPECT_LE(r.peakW, 140);
        EXPECT_LE(r.peakH, 40);
        EXPECT_NEAR(r.seconds, 0.22, 0.02);
        EXPECT_EQ(m.bodyW, target);
    }
}

TEST(BodyMotion, narrowingIntoASmallerPillEases) {
    BodyMotion m;
    m.set(202, 38);
    m.start(140, 38, false, false);
    EXPECT_EQ(m.wPhase, BodyMotion::WidthPhase::ease);
    m.tick(0.11, false);  // one tick takes at most 0.05 s
    EXPECT_NEAR(m.bodyW, 202 + (140 - 202) * (0.5 - 0.5 * std::cos(3.14159265358979 * 0.05 / 0.22)), 0.2);
}

TEST(BodyMotion, barFadesInAfterTheBodyOpens) {
    BodyMotion m;
    m.start(108, 38, true, false);
    double t = 0;
    std::optional<double> alphaAt020, alphaAt031, alphaAt039;
    BodyMotion::Frame f;
    while (m.running && t < 1) {
        f = m.tick(BodyMotion::tickInterval, false);
        t += BodyMotion::tickInterval;
        if (std::abs(t - 0.20) < 0.004) alphaAt020 = f.stackAlpha;
        if (std::abs(t - 0.31) < 0.004) alphaAt031 = f.stackAlpha;
        if (std::abs(t - 0.39) < 0.004) alphaAt039 = f.stackAlpha;
        if (f.ended) break;
    }
    EXPECT_EQ(alphaAt020.value_or(-1), 0);
    EXPECT_NEAR(alphaAt031.value_or(-1), 0.5, 0.05);
    EXPECT_GT(alphaAt039.value_or(-1), 0.9);
    EXPECT_GE(t, 0.4 - 1e-9);  // not before the fade is in
    EXPECT_TRUE(f.ended);
    EXPECT_EQ(*f.stackAlpha, 1);
}

TEST(BodyMotion, leavingTheBarFadesItOutThenEmptiesIt) {
    BodyMotion m;
    m.set(108, 38);
    m.start(40, 40, false, false);
    m.beginFadeOut(1);
    auto f = m.tick(0.05, true);
    EXPECT_NEAR(*f.stackAlpha, 0.5, 0.03);
    EXPECT_NEAR(*f.grainAlpha, 0.5, 0.03);
    EXPECT_FALSE(f.clearStack);
    f = m.tick(0.05, true);
    EXPECT_TRUE(f.clearStack);
    EXPECT_EQ(*f.grainAlpha, 1);
    EXPECT_EQ(m.fadeOutT, -1);
}

TEST(BodyMotion, aStallAdvancesOnlyAFewHundredthsOfASecond) {
    BodyMotion m;
    m.start(140, 38, false, false);
    m.tick(2.0, false);
    EXPECT_NEAR(m.hT, 0.05, 1e-9);
}

}  // namespace
}  // namespace lumra
