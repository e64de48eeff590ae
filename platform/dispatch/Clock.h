#pragma once
#include <chrono>

namespace lumra {

// The one monotonic host clock (seconds, CLOCK_MONOTONIC) for audio timestamps,
// stroke times, timers and media time, and the calendar clock for dates.
// Under a TestLoop both follow virtual time.
struct Clock {
    static double now();
    static std::chrono::system_clock::time_point wall();
    // Seconds since the Unix epoch, with fractions.
    static double wallSeconds();
};

}  // namespace lumra
