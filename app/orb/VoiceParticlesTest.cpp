#include "app/orb/VoiceParticles.h"

#include <cmath>
#include <gtest/gtest.h>

#include "app/orb/SeededRandom.h"

namespace lumra {
namespace {

constexpr double pi = 3.14159265358979323846;

TEST(VoiceParticles, tablesComeFromTheirSeeds) {
    const auto& grains = VoiceParticles::all();
    ASSERT_EQ(grains.size(), 230u);
    // The first grain by hand from the generator: seed 9, multiplier 16807.
    double s = 9;
    auto next = [&s] {
        s = std::fmod(s * 16807, 2147483647.0);
        return s / 2147483647.0;
    };
    double r[10];
    for (double& v : r) v = next();
    EXPECT_DOUBLE_EQ(grains[0].x, 13 + 114 * r[0]);
    EXPECT_DOUBLE_EQ(grains[0].g, 1.7 * (r[1] + r[2] + r[3] + r[4] - 2));
    EXPECT_DOUBLE_EQ(grains[0].u, r[5]);
    EXPECT_DOUBLE_EQ(grains[0].phase, 6.28 * r[7]);
    EXPECT_DOUBLE_EQ(grains[0].freq, 0.6 + 1.6 * r[8]);
    EXPECT_DOUBLE_EQ(grains[0].size, r[9]);
    SeededRandom q(1234, 48271);
    const double q1 = q.next(), q2 = q.next();
    EXPECT_DOUBLE_EQ(grains[0].theta, std::acos(2 * q1 - 1));
    EXPECT_DOUBLE_EQ(grains[0].longitude, 6.283 * q2);

    for (const auto& g : grains) {
        EXPECT_GE(g.x, 13);
        EXPECT_LE(g.x, 127);
        EXPECT_GE(g.freq, 0.6);
        EXPECT_LE(g.freq, 2.2);
        EXPECT_GE(g.string, 0);
        EXPECT_LE(g.string, 23);
        EXPECT_EQ(g.string, static_cast<int>(std::round((g.x - 13) / 114 * 23)));
        EXPECT_DOUBLE_EQ(g.stringX, 14 + g.string * 112.0 / 23);
    }
    // Fixed seeds: the same table every time it is made.
    const auto again = VoiceParticles::makeGrains();
    EXPECT_DOUBLE_EQ(again[229].x, grains[229].x);
    EXPECT_DOUBLE_EQ(again[229].theta, grains[229].theta);

    const auto& voices = VoiceParticles::voices();
    ASSERT_EQ(voices.size(), 24u);
    SeededRandom v(3);
    EXPECT_DOUBLE_EQ(voices[0].freq, 0.55 + 0.9 * v.next());
    EXPECT_DOUBLE_EQ(voices[0].phase, 6.283 * v.next());
    EXPECT_DOUBLE_EQ(voices[0].gain, 0.62 + 0.38 * v.next());
    EXPECT_DOUBLE_EQ(voices[0].release, 0.13 + 0.22 * v.next());
    EXPECT_DOUBLE_EQ(voices[11].envelope, std::sin(11.5 * pi / 24));
    for (const auto& voice : voices) {
        EXPECT_GE(voice.release, 0.13);
        EXPECT_LE(voice.release, 0.35);
    }
    const auto& arrivals = VoiceParticles::arrivals();
    ASSERT_EQ(arrivals.size(), 150u);
    SeededRandom a(27);
    EXPECT_DOUBLE_EQ(arrivals[0].first, 2 * pi * a.next());
    EXPECT_DOUBLE_EQ(arrivals[0].second, 0.45 * a.next());
}

TEST(VoiceParticles, sweepRunsAcrossTheStrings) {
    struct Case {
        double t;
        int string;
        double level;
    };
    const Case cases[] = {
        {0, 0, std::max(0.0, 1 - 1.5 / 1.6) * 0.5},  // 0.03125
        {0, 1, 0},
        {0.65, 12, 0.5},
        {0.65, 11, (1 - 1 / 1.6) * 0.5},
        {0.65, 0, 0},
        {1.3 + 0.65, 12, 0.5},  // once per period
    };
    for (const auto& c : cases) {
        auto targets = VoiceParticles::sweepTargets(c.t);
        EXPECT_NEAR(targets[c.string], c.level, 1e-9) << c.t << " string " << c.string;
    }
    EXPECT_NEAR(VoiceParticles::sweepTargets(0)[0], 0.03125, 1e-12);
}

TEST(VoiceParticles, stringsRiseFastAndFallWithTheirRelease) {
    VoiceParticles::Strings s{};
    VoiceParticles::Strings targets{};
    targets[3] = 0.5;
    VoiceParticles::step(s, 0.01, targets);
    EXPECT_DOUBLE_EQ(s[3], 0.25);  // k = 0.01 / 0.02
    VoiceParticles::step(s, 0.05, targets);
    EXPECT_DOUBLE_EQ(s[3], 0.5);  // k capped at 1

    targets[3] = 0;
    const double r = VoiceParticles::voices()[3].release;
    VoiceParticles::step(s, 0.1, targets);
    EXPECT_NEAR(s[3], 0.5 * std::exp(-0.1 / r), 1e-12);
    for (int i = 0; i < 200; ++i) VoiceParticles::step(s, 0.05, targets);
    EXPECT_EQ(s[3], 0);  // snapped below 0.004

    // Driven by the voice: the middle strings are the tallest targets.
    VoiceParticles::Strings d{};
    VoiceParticles::step(d, 1, 1.0);
    const auto& v = VoiceParticles::voices();
    EXPECT_DOUBLE_EQ(d[12], v[12].gain * v[12].envelope);
    EXPECT_DOUBLE_EQ(d[0], v[0].gain * v[0].envelope);
}

TEST(VoiceParticles, grainOnTheSphereAndOnItsString) {
    VoiceParticles::Grain g;
    g.theta = pi / 2;  // on the equator
    g.longitude = 0;
    g.phase = 0;
    g.freq = 1;
    g.g = 0;
    g.size = 0.5;
    g.string = 5;
    g.stringX = 14 + 5 * 112.0 / 23;
    // At t = 0 the grain faces the viewer: λ = 0, φ = 0 → X = 0, B = 1.
    auto d = VoiceParticles::dot(g, 0, 0, 0, 20, 1);
    const double Y = -std::sin(0.38), Z = std::cos(0.38);
    const double L = std::max(0.0, -0.6 * Y + 0.66 * Z);
    EXPECT_NEAR(d.x, 20, 1e-12);
    EXPECT_NEAR(d.y, 20 + 16.5 * Y, 1e-12);
    EXPECT_NEAR(d.alpha, 0.8 * L + 0.18, 1e-12);
    EXPECT_NEAR(d.radius, (0.5 * L + 0.5) * 0.42 * Z + 0.22, 1e-12);

    // Fully on its string with level 0: the string look.
    auto s = VoiceParticles::dot(g, 0, 0, 1, 70, 1);
    EXPECT_NEAR(s.x, 70 + g.stringX - 70, 1e-12);
    EXPECT_NEAR(s.y, 20, 1e-12);  // g = 0 and sin(0) = 0
    EXPECT_NEAR(s.radius, 0.2 * 0.5 + 0.275, 1e-12);
    EXPECT_NEAR(s.alpha, 0.8 * 0.35 + 0.2, 1e-12);

    // Half-way blends every value.
    auto h = VoiceParticles::dot(g, 0, 0, 0.5, 20, 1);
    auto sphere = VoiceParticles::dot(g, 0, 0, 0, 20, 1);
    auto string = VoiceParticles::dot(g, 0, 0, 1, 20, 1);
    EXPECT_NEAR(h.y, (sphere.y + string.y) / 2, 1e-12);
    EXPECT_NEAR(h.alpha, (sphere.alpha + string.alpha) / 2, 1e-12);

    // The far side of the sphere is dim and small.
    g.longitude = pi;
    auto back = VoiceParticles::dot(g, 0, 0, 0, 20, 1);
    EXPECT_DOUBLE_EQ(back.alpha, 0.14);
    EXPECT_DOUBLE_EQ(back.radius, 0.2);
}

TEST(VoiceParticles, pointerPushesNearbyDots) {
    VoiceParticles::Dot d{23, 20, 1, 0.4};
    auto t = VoiceParticles::touched(d, {20, 20}, 1, 20);
    const double q = std::pow(1 - 3.0 / 12, 2);
    EXPECT_NEAR(t.x - d.x, 5 * q, 1e-12);  // 2.8125
    EXPECT_NEAR(5 * q, 2.8125, 1e-12);
    EXPECT_NEAR(t.radius - d.radius, 0.140625, 1e-12);
    EXPECT_NEAR(t.alpha, 0.4 + 0.5 * q, 1e-12);

    // Out of reach, or no strength: unchanged.
    auto far = VoiceParticles::touched(d, {0, 20}, 1, 20);
    EXPECT_EQ(far.x, d.x);
    auto none = VoiceParticles::touched(d, {22, 20}, 0, 20);
    EXPECT_EQ(none.x, d.x);

    // Under the pointer exactly: pushed straight up.
    auto up = VoiceParticles::touched({20, 20, 1, 0.4}, {20, 20}, 1, 20);
    EXPECT_NEAR(up.y, 15, 1e-12);
    EXPECT_NEAR(up.x, 20, 1e-12);

    // A dot pushed across the circle of 18 is held on it.
    auto edge = VoiceParticles::touched({37.5, 20, 1, 0.4}, {34, 20}, 1, 20);
    EXPECT_NEAR(edge.x, 38, 1e-12);
}

TEST(VoiceParticles, gatheringFliesHomeFromTheRing) {
    const auto& [angle, delay] = VoiceParticles::arrivals()[7];
    VoiceParticles::Point home{10, 20};
    auto waiting = VoiceParticles::arriving(home, 7, 0, {20, 20}, 50);
    EXPECT_NEAR(waiting.x, 20 + 50 * std::cos(angle), 1e-9);
    EXPECT_NEAR(waiting.y, 20 + 50 * std::sin(angle), 1e-9);
    auto done = VoiceParticles::arriving(home, 7, delay + 0.55, {20, 20}, 50);
    EXPECT_NEAR(done.x, 10, 1e-9);
    // Mid-flight eases out: (1 − e)³ of the way remains.
    auto mid = VoiceParticles::arriving(home, 7 + 150, delay + 0.275, {20, 20}, 50);
    EXPECT_NEAR(mid.x, 10 + (waiting.x - 10) * 0.125, 1e-9);
}

}  // namespace
}  // namespace lumra
