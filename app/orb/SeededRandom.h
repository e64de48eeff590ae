#pragma once
// The small deterministic generator behind the particle tables: the same
// tables come out on every launch.

#include <cmath>

namespace lumra {

struct SeededRandom {
    double state = 1;
    double multiplier = 16807;

    explicit SeededRandom(double seed, double mult = 16807) : state(seed), multiplier(mult) {}

    double next() {
        state = std::fmod(state * multiplier, 2147483647.0);
        return state / 2147483647.0;
    }
};

}  // namespace lumra
