#pragma once
// The orb body's size animation as a fixed-step simulation: a damped spring
// when the body opens wider, a cosine ease when it narrows into another pill,
// a shut-then-pop when it closes into the circle, and the command bar's fades.
// The view owns the ticker and feeds real time; everything here is pure.

#include <optional>

namespace lumra {

struct BodyMotion {
    enum class WidthPhase { idle, spring, ease, shut };
    enum class HeightPhase { idle, ease, hold, pop };

    static constexpr double stepSeconds = 1.0 / 240;
    static constexpr double tickInterval = 1.0 / 120;
    static constexpr double maxTake = 0.05;
    static constexpr double circle = 40.5;
    static constexpr double minDamping = 37.232;

    double openC = minDamping;
    bool running = false;  // the ticker runs
    double acc = 0;
    double bodyW = 40, bodyWV = 0;
    double bodyH = 40, bodyHV = 0;
    WidthPhase wPhase = WidthPhase::idle;
    HeightPhase hPhase = HeightPhase::idle;
    double wFrom = 40, wTo = 40, wDur = 0, wT = 0;
    double hFrom = 40, hTo = 40, hT = 0;
    double fadeT = -1;
    double fadeOutT = -1;
    double fadeOutFrom = 1;
    bool showsStack = false;

    // A close already under way toward the circle goes on unchanged.
    bool closing() const;
    // Aims the motion at W × H. Returns true when the caller must start the
    // ticker (none ran). A running close is kept when W is a circle.
    bool start(double W, double H, bool showStack, bool reduceMotion);
    // The spring's damping that keeps the overshoot within about 3 points.
    static double damping(double width, double velocity, double target);
    void stop() {
        running = false;
        fadeT = -1;
    }
    // Sets the size at once, no motion.
    void set(double W, double H);
    void beginFadeOut(double fromAlpha) {
        fadeOutT = 0;
        fadeOutFrom = fromAlpha;
    }

    struct Frame {
        double width = 40, height = 40;
        std::optional<double> stackAlpha;
        std::optional<double> grainAlpha;
        bool clearStack = false;  // the bar's fade-out is over: empty it and hide the stack
        bool ended = false;       // the motion is over and the ticker stopped
    };
    // Real seconds since the last tick (clamped to 0…0.05), whether the orb rests.
    Frame tick(double elapsed, bool rest);
    // One fixed step of s seconds.
    void advance(double s, bool rest);
};

}  // namespace lumra
