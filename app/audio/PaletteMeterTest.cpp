#include <gtest/gtest.h>

#include <cmath>

#include "app/audio/PaletteMeter.h"
#include "platform/dispatch/TestLoop.h"

namespace lumra {
namespace {

struct Meter {
    TestLoop loop;
    PaletteMeter meter{0.16f};
    std::vector<float> shown;
    Meter() { meter.onLevel = [this](float v) { shown.push_back(v); }; }
    void ticks(int n) { loop.advance(n * PaletteMeter::interval + 1e-9); }
};

TEST(PaletteMeter, RisesAtOnceToTheLoudestPush) {
    Meter m;
    m.meter.start();
    m.meter.push(0.3f);
    m.meter.push(0.7f);
    m.meter.push(0.5f);
    m.ticks(1);
    EXPECT_FLOAT_EQ(m.meter.displayed(), 0.7f);
}

TEST(PaletteMeter, HoldsThenReleasesToExactlyZero) {
    Meter m;
    m.meter.start();
    m.meter.push(0.7f);
    m.ticks(1);
    m.ticks(27);  // ~0.47 s after the push: still held
    EXPECT_FLOAT_EQ(m.meter.displayed(), 0.7f);
    m.ticks(4);   // past 0.5 s: falling
    const float falling = m.meter.displayed();
    EXPECT_LT(falling, 0.7f);
    EXPECT_GT(falling, 0.3f);
    m.ticks(1);
    const float next = m.meter.displayed();
    // One 1/60 s tick with tau 0.16 s closes about 9.9 % of the gap.
    EXPECT_NEAR(next, falling * (1.0f - (1.0f - std::exp(-(1.0f / 60.0f) / 0.16f))), 1e-4);
    m.ticks(120);
    EXPECT_EQ(m.meter.displayed(), 0.0f);
    // It reached exactly 0 straight from above the floor.
    for (float v : m.shown) EXPECT_TRUE(v == 0.0f || v >= PaletteMeter::floor);
}

TEST(PaletteMeter, FloorAndRestartAndStop) {
    Meter m;
    m.meter.start();
    m.meter.push(0.01f);
    m.ticks(1);
    EXPECT_EQ(m.meter.displayed(), 0.0f);
    m.meter.push(0.6f);
    m.ticks(1);
    m.shown.clear();
    m.meter.start();  // restart: reports 0 at once, nothing pending
    ASSERT_FALSE(m.shown.empty());
    EXPECT_EQ(m.shown.front(), 0.0f);
    m.ticks(1);
    EXPECT_EQ(m.meter.displayed(), 0.0f);
    m.meter.push(0.5f);
    m.ticks(1);
    m.shown.clear();
    m.meter.stop();
    EXPECT_EQ(m.shown, std::vector<float>{0.0f});
    m.ticks(10);
    EXPECT_EQ(m.shown.size(), 1u);  // no ticks after a stop
    EXPECT_FALSE(m.meter.isRunning());
}

TEST(PaletteMeter, ResetSignalFallsAlongTheCurve) {
    Meter m;
    m.meter.start();
    m.meter.push(0.8f);
    m.ticks(1);
    m.meter.resetSignal();
    m.ticks(1);
    EXPECT_LT(m.meter.displayed(), 0.8f);
    EXPECT_GT(m.meter.displayed(), 0.6f);
}

TEST(PaletteMeter, EqualTargetKeepsTheDisplay) {
    Meter m;
    m.meter.start();
    m.meter.push(0.4f);
    m.ticks(1);
    m.meter.push(0.4f);
    m.ticks(1);
    EXPECT_FLOAT_EQ(m.meter.displayed(), 0.4f);
}

}  // namespace
}  // namespace lumra
