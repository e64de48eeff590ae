#include "app/orb/VoiceParticles.h"

#include <algorithm>
#include <cmath>

#include "app/orb/SeededRandom.h"

namespace lumra {

namespace {
constexpr double pi = 3.14159265358979323846;
}

std::vector<VoiceParticles::Grain> VoiceParticles::makeGrains() {
    std::vector<Grain> grains(count);
    SeededRandom r(9, 16807);
    for (auto& g : grains) {
        g.x = 13 + 114 * r.next();
        double r2 = r.next(), r3 = r.next(), r4 = r.next(), r5 = r.next();
        g.g = 1.7 * (r2 + r3 + r4 + r5 - 2);
        g.u = r.next();
        (void)r.next();
        g.phase = 6.28 * r.next();
        g.freq = 0.6 + 1.6 * r.next();
        g.size = r.next();
    }
    SeededRandom q(1234, 48271);
    for (auto& g : grains) {
        double q1 = q.next(), q2 = q.next();
        g.theta = std::acos(2 * q1 - 1);
        g.longitude = 6.283 * q2;
        // std::round rounds halves away from zero.
        g.string = std::clamp(static_cast<int>(std::round((g.x - 13) / 114 * 23)), 0, stringCount - 1);
        g.stringX = 14 + g.string * 112.0 / 23;
    }
    return grains;
}

std::vector<VoiceParticles::Voice> VoiceParticles::makeVoices() {
    std::vector<Voice> voices(stringCount);
    SeededRandom r(3, 16807);
    for (int j = 0; j < stringCount; ++j) {
        auto& v = voices[j];
        v.freq = 0.55 + 0.9 * r.next();
        v.phase = 6.283 * r.next();
        v.gain = 0.62 + 0.38 * r.next();
        v.release = 0.13 + 0.22 * r.next();
        v.envelope = std::sin((j + 0.5) * pi / 24);
    }
    return voices;
}

std::vector<std::pair<double, double>> VoiceParticles::makeArrivals() {
    std::vector<std::pair<double, double>> out(restCount);
    SeededRandom r(27, 16807);
    for (auto& a : out) {
        double angle = 2 * pi * r.next();
        double delay = 0.45 * r.next();
        a = {angle, delay};
    }
    return out;
}

const std::vector<VoiceParticles::Grain>& VoiceParticles::all() {
    static const auto table = makeGrains();
    return table;
}

const std::vector<VoiceParticles::Voice>& VoiceParticles::voices() {
    static const auto table = makeVoices();
    return table;
}

const std::vector<std::pair<double, double>>& VoiceParticles::arrivals() {
    static const auto table = makeArrivals();
    return table;
}

VoiceParticles::Strings VoiceParticles::sweepTargets(double t) {
    double f = t / sweepPeriod;
    double c = (f - std::floor(f)) * 27 - 1.5;
    Strings out{};
    for (int i = 0; i < stringCount; ++i) out[i] = std::max(0.0, 1 - std::abs(i - c) / sweepHalfWidth) * sweepPeak;
    return out;
}

void VoiceParticles::step(Strings& strings, double dt, const Strings& targets) {
    const auto& vs = voices();
    const std::size_t n = std::min({strings.size(), targets.size(), vs.size()});
    for (std::size_t i = 0; i < n; ++i) {
        double s = strings[i], g = targets[i];
        double k = g >= s ? std::min(dt / attack, 1.0) : 1 - std::exp(-dt / vs[i].release);
        s += (g - s) * k;
        strings[i] = s < 0.004 ? 0 : s;
    }
}

void VoiceParticles::step(Strings& strings, double dt, double drive) {
    const auto& vs = voices();
    Strings targets{};
    for (int i = 0; i < stringCount; ++i) targets[i] = vs[i].gain * vs[i].envelope * drive;
    step(strings, dt, targets);
}

VoiceParticles::Dot VoiceParticles::dot(const Grain& G, double a, double t, double w, double cx, double k) {
    const double m = t * G.freq;
    const double lambda = restRotation * t + G.longitude + drift * std::sin(0.55 * m + G.phase);
    const double phi = G.theta - pi / 2 + drift * std::sin(0.4 * m + 1.7 * G.phase);
    const double X = std::sin(lambda) * std::cos(phi);
    const double B = std::cos(lambda) * std::cos(phi);
    const double Y = std::sin(phi) * std::cos(tilt) - B * std::sin(tilt);
    const double Z = B * std::cos(tilt) + std::sin(phi) * std::sin(tilt);

    double alpha0, radius0;
    if (Z >= 0) {
        double L = std::max(0.0, lightX * X + lightY * Y + lightZ * Z);
        alpha0 = 0.8 * L + 0.18;
        radius0 = (0.5 * L + 0.5) * 0.42 * Z + 0.22;
    } else {
        alpha0 = 0.14;
        radius0 = 0.2;
    }
    const double x0 = cx + sphereRadius * X;
    const double y0 = centreY + sphereRadius * Y;

    const Voice& V = voices()[G.string];
    const double a2 = a * (0.74 + 0.26 * std::sin(V.phase + t * (6 * V.freq + 5.5)));
    const double y1 = std::clamp(centreY + G.g * (1.25 + 13 * a2) * 0.5 + 0.5 * std::sin(G.phase + 3 * m), 3.5, 36.5);
    const double H = 1 - std::min(std::abs(y1 - centreY) / (13 * a2 + 3), 1.0);
    const double x1 = cx + k * (G.stringX - 70);
    const double radius1 = 0.2 * G.size + 0.85 * a2 * H + 0.275;
    const double alpha1 = 0.8 * (0.65 * a2 + 0.35) * H + 0.2;

    Dot d;
    d.x = x0 + (x1 - x0) * w;
    d.y = y0 + (y1 - y0) * w;
    d.radius = radius0 + (radius1 - radius0) * w;
    d.alpha = alpha0 + (alpha1 - alpha0) * w;
    return d;
}

VoiceParticles::Point VoiceParticles::arriving(Point p, std::size_t index, double progress, Point centre, double reach) {
    const auto& [angle, delay] = arrivals()[index % restCount];
    const double e = (progress - delay) / 0.55;
    const double o = e >= 0 ? std::pow(1 - std::min(e, 1.0), 3) : 1;
    const Point ring{centre.x + reach * std::cos(angle), centre.y + reach * std::sin(angle)};
    return {p.x + (ring.x - p.x) * o, p.y + (ring.y - p.y) * o};
}

VoiceParticles::Dot VoiceParticles::touched(Dot d, Point P, double s, double cx) {
    if (s <= 0) return d;
    const double dx = d.x - P.x, dy = d.y - P.y;
    const double dist = std::hypot(dx, dy);
    if (dist >= touchReach) return d;
    const double q = s * std::pow(1 - dist / touchReach, 2);
    double nx, ny;
    if (dist <= 0.001) {
        nx = d.x;
        ny = d.y - touchPush * q;
    } else {
        nx = d.x + dx / dist * touchPush * q;
        ny = d.y + dy / dist * touchPush * q;
    }
    const double before = std::hypot(d.x - cx, d.y - centreY);
    const double after = std::hypot(nx - cx, ny - centreY);
    if (after > 18 && before <= 18) {
        nx = cx + (nx - cx) / after * 18;
        ny = centreY + (ny - centreY) / after * 18;
    }
    d.x = nx;
    d.y = ny;
    d.radius += 0.25 * q;
    d.alpha = std::min(d.alpha + 0.5 * q, 1.0);
    return d;
}

}  // namespace lumra
