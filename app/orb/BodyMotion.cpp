#include "app/orb/BodyMotion.h"

#include <algorithm>
#include <cmath>

namespace lumra {

namespace {
constexpr double pi = 3.14159265358979323846;
constexpr double springK = 676;
// Fixed steps add up with rounding error; a fade that is due ends on its step.
constexpr double eps = 1e-9;
}  // namespace

bool BodyMotion::closing() const {
    return running && (wPhase == WidthPhase::shut || hPhase == HeightPhase::hold || hPhase == HeightPhase::pop);
}

double BodyMotion::damping(double width, double velocity, double target) {
    double lo = 10.4, hi = 67.6;
    for (int i = 0; i < 30; ++i) {
        const double c = (lo + hi) / 2;
        double w = width, v = velocity, peak = width;
        for (int n = 0; n < 720; ++n) {
            v += (-springK * (w - target) - c * v) * stepSeconds;
            w += v * stepSeconds;
            peak = std::max(peak, w);
        }
        if (peak > target + 3)
            lo = c;
        else
            hi = c;
    }
    return std::max((lo + hi) / 2, minDamping);
}

bool BodyMotion::start(double W, double H, bool showStack, bool reduceMotion) {
    if (closing() && W <= circle) return false;
    showsStack = showStack;
    fadeT = showStack ? 0 : -1;
    wFrom = bodyW;
    wTo = W;
    wT = 0;
    hFrom = bodyH;
    hTo = H;
    hT = 0;
    if (reduceMotion) {
        wPhase = WidthPhase::ease;
        wDur = 0.22;
        hPhase = HeightPhase::ease;
    } else if (W <= circle) {
        wPhase = WidthPhase::shut;
        wDur = 0.18;
        hPhase = HeightPhase::hold;
    } else if (W > bodyW) {
        // A spring that is re-aimed keeps its velocity.
        if (wPhase != WidthPhase::spring) bodyWV = 0;
        openC = damping(bodyW, bodyWV, W);
        wPhase = WidthPhase::spring;
        hPhase = HeightPhase::ease;
    } else {
        wPhase = WidthPhase::ease;
        wDur = 0.22;
        hPhase = HeightPhase::ease;
    }
    if (running) return false;
    running = true;
    acc = 0;
    return true;
}

void BodyMotion::set(double W, double H) {
    stop();
    bodyW = W;
    bodyH = H;
    bodyWV = bodyHV = 0;
    wPhase = WidthPhase::idle;
    hPhase = HeightPhase::idle;
}

void BodyMotion::advance(double s, bool rest) {
    if (fadeT >= 0) fadeT += s;
    if (fadeOutT >= 0) fadeOutT += s;

    switch (hPhase) {
        case HeightPhase::ease: {
            hT += s;
            const double t = std::min(hT / 0.18, 1.0);
            bodyH = hFrom + (hTo - hFrom) * (0.5 - 0.5 * std::cos(pi * t));
            if (t >= 1) {
                bodyH = hTo;
                hPhase = HeightPhase::idle;
            }
            break;
        }
        case HeightPhase::pop:
            bodyHV += (-37.699 * bodyHV - 986.96 * (bodyH - 40)) * s;
            bodyH += bodyHV * s;
            if (std::abs(bodyH - 40) < 0.05 && std::abs(bodyHV) < 0.5) {
                bodyH = 40;
                bodyHV = 0;
                hPhase = HeightPhase::idle;
            }
            break;
        case HeightPhase::idle:
        case HeightPhase::hold: break;
    }

    switch (wPhase) {
        case WidthPhase::spring:
            bodyWV += (-springK * (bodyW - wTo) - openC * bodyWV) * s;
            bodyW += bodyWV * s;
            if (std::abs(bodyW - wTo) < 0.05 && std::abs(bodyWV) < 0.5) {
                bodyW = wTo;
                bodyWV = 0;
                wPhase = WidthPhase::idle;
            }
            break;
        case WidthPhase::ease: {
            wT += s;
            const double t = std::min(wT / wDur, 1.0);
            bodyW = wFrom + (wTo - wFrom) * (0.5 - 0.5 * std::cos(pi * t));
            if (t >= 1) {
                bodyW = wTo;
                wPhase = WidthPhase::idle;
            }
            break;
        }
        case WidthPhase::shut: {
            wT += s;
            const double t = std::min(wT / wDur, 1.0);
            bodyW = wFrom + (bodyH - wFrom) * t * t;
            if (t >= 1) {
                wPhase = WidthPhase::idle;
                if (hPhase == HeightPhase::hold) {
                    hPhase = HeightPhase::pop;
                    bodyHV = 178;
                }
            }
            break;
        }
        case WidthPhase::idle: break;
    }
    // The closed body stays a circle while its height springs.
    if (wPhase == WidthPhase::idle && (hPhase == HeightPhase::pop || rest)) bodyW = bodyH;
}

BodyMotion::Frame BodyMotion::tick(double elapsed, bool rest) {
    acc += std::clamp(elapsed, 0.0, maxTake);
    // A small tolerance so accumulated float error does not drop a whole step.
    while (acc >= stepSeconds - 1e-12) {
        acc -= stepSeconds;
        advance(stepSeconds, rest);
    }
    Frame f;
    f.width = bodyW;
    f.height = bodyH;
    if (fadeT >= 0) {
        f.stackAlpha = std::clamp((fadeT - 0.22) / 0.18, 0.0, 1.0);
    } else if (fadeOutT >= 0) {
        const double a = std::max(0.0, 1 - fadeOutT / 0.1) * fadeOutFrom;
        f.stackAlpha = a;
        f.grainAlpha = 1 - a;
        if (fadeOutT >= 0.1 - eps) {
            f.clearStack = true;
            f.grainAlpha = 1;
            fadeOutT = -1;
        }
    }
    const bool widthDone = wPhase == WidthPhase::idle;
    const bool heightDone = hPhase == HeightPhase::idle || hPhase == HeightPhase::hold;
    if (widthDone && heightDone && (fadeT < 0 || fadeT >= 0.4 - eps)) {
        if (fadeOutT >= 0) {
            f.clearStack = true;
            f.grainAlpha = 1;
            fadeOutT = -1;
        }
        stop();
        f.stackAlpha = 1;
        f.ended = true;
    }
    return f;
}

}  // namespace lumra
