#include "app/orb/FindRingLook.h"

#include <algorithm>

namespace lumra {

double FindRingLook::easeOut(double c) {
    c = std::clamp(c, 0.0, 1.0);
    auto x = [](double u) { return 3 * (1 - u) * u * u * 0.58 + u * u * u; };
    auto y = [](double u) { return 3 * (1 - u) * u * u + u * u * u; };
    double lo = 0, hi = 1, u = 0.5;
    for (int i = 0; i < 24; ++i) {
        u = (lo + hi) / 2;
        if (x(u) < c)
            lo = u;
        else
            hi = u;
    }
    return y(u);
}

FindRingLook::Look FindRingLook::closing(double c) {
    Look l;
    l.diameter = 240 - 184 * easeOut(c);
    l.stroke = c < 0.5 ? 0.5 + 0.4 * c : 0.7 * (1 - 2 * (c - 0.5));
    l.fill = c < 0.5 ? 0.16 * c : 0.08 + 0.44 * (c - 0.5);
    return l;
}

void FindRingLook::begin(double now, bool reduceMotion) {
    reduced = reduceMotion;
    look = reduced ? small : large;
    alpha = reduced ? 0 : 1;
    phase = Phase::closing;
    start = now;
}

bool FindRingLook::step(double now) {
    const double elapsed = now - start;
    switch (phase) {
        case Phase::idle: return false;
        case Phase::closing: {
            double progress;
            if (reduced) {
                alpha = std::min(4 * elapsed, 1.0);
                progress = alpha;
            } else {
                progress = std::min(2 * elapsed, 1.0);
                look = closing(progress);
            }
            if (progress >= 1) {
                look = small;
                alpha = 1;
                phase = Phase::fading;
                fadeFrom = alpha;
                start = now;
            }
            return true;
        }
        case Phase::fading: {
            const double t = std::min(elapsed / 0.4, 1.0);
            alpha = (1 - t) * fadeFrom;
            if (t >= 1) {
                phase = Phase::idle;
                return false;
            }
            return true;
        }
    }
    return false;
}

}  // namespace lumra
