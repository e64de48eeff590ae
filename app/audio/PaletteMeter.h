#pragma once
// A smoothed audio level for the orb and the sound check: levels (already
// mapped to 0…1) are pushed at buffer rate and shown at 60 ticks a second,
// rising at once, falling along an exponential release, dropping to 0 after
// 0.5 s without a push and reading exactly 0 below 0.02. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Timer.h"

namespace lumra {

class PaletteMeter {
public:
    explicit PaletteMeter(float release = 0.5f);
    ~PaletteMeter();
    PaletteMeter(const PaletteMeter&) = delete;
    PaletteMeter& operator=(const PaletteMeter&) = delete;

    std::function<void(float)> onLevel;

    void push(float level);
    // Forgets the signal; a running display falls to 0 along the release curve.
    void resetSignal();
    // (Re)starts ticking every 1/60 s on the main queue; reports 0 first.
    void start();
    // Stops ticking and reports 0.
    void stop();
    // One display step (the timer's; public for tests driving it by hand).
    void tick();

    float displayed() const { return displayed_; }
    bool isRunning() const { return timer_ != nullptr; }

    static constexpr double interval = 1.0 / 60.0;
    static constexpr float floor = 0.02f;
    static constexpr double silenceAfter = 0.5;

private:
    float tau_;
    std::optional<float> pending_;
    float target_ = 0;
    float displayed_ = 0;
    std::shared_ptr<Timer> timer_;
    std::optional<double> lastTick_;
    std::optional<double> lastBuffer_;
    std::shared_ptr<bool> alive_;
};

}  // namespace lumra
