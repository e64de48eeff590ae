#pragma once
// The grains of the orb's particle drawing: fixed tables made from seeded
// generators and the pure functions that place one grain for a frame. Particle
// space is 40 units high, its vertical centre at y = 20, y growing downwards.

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace lumra {

struct VoiceParticles {
    struct Grain {
        double x = 0, g = 0, u = 0, phase = 0, freq = 0, size = 0, theta = 0, longitude = 0;
        int string = 0;
        double stringX = 0;
    };
    struct Voice {
        double freq = 0, phase = 0, gain = 0, release = 0, envelope = 0;
    };
    struct Dot {
        double x = 0, y = 0, radius = 0, alpha = 0;
    };
    struct Point {
        double x = 0, y = 0;
    };

    static constexpr int count = 230;
    static constexpr int restCount = 150;
    static constexpr int stringCount = 24;
    static constexpr double sphereRadius = 16.5;
    static constexpr double drift = 0.07;
    static constexpr double centreY = 20;
    static constexpr double tilt = 0.38;
    static constexpr double lightX = -0.45, lightY = -0.6, lightZ = 0.66;
    static constexpr double restRotation = 0.15;
    static constexpr double sweepPeriod = 1.3;
    static constexpr double sweepPeak = 0.5;
    static constexpr double sweepHalfWidth = 1.6;
    static constexpr double attack = 0.02;
    static constexpr double touchReach = 12;
    static constexpr double touchPush = 5;

    using Strings = std::array<double, stringCount>;

    // Built once per process, on first use.
    static const std::vector<Grain>& all();
    static const std::vector<Voice>& voices();
    static const std::vector<std::pair<double, double>>& arrivals();  // (angle, delay)

    static std::vector<Grain> makeGrains();
    static std::vector<Voice> makeVoices();
    static std::vector<std::pair<double, double>> makeArrivals();

    // The processing bump: 24 string targets at sweep time t.
    static Strings sweepTargets(double t);
    static void step(Strings& strings, double dt, const Strings& targets);
    static void step(Strings& strings, double dt, double drive);

    static Dot dot(const Grain& grain, double stringLevel, double t, double mixW, double centreX, double spread);
    static Point arriving(Point p, std::size_t index, double progress, Point centre, double reach);
    static Dot touched(Dot dot, Point pointer, double strength, double centreX);
};

}  // namespace lumra
