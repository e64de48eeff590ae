#include "app/ink/InkStrokes.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"

namespace lumra {

namespace {

double distance(InkPoint a, InkPoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

std::vector<InkStrokes::Segment> dot(InkPoint p, double width) {
    return {{p, {p.x + 0.01, p.y}, width * 0.9}};
}

}  // namespace

double InkStrokes::now() const { return clock ? clock() : Clock::now(); }

std::vector<InkStrokes::Segment> InkStrokes::buildSegments(const std::vector<InkPoint>& pts,
                                                           const std::vector<double>& pr, double W) {
    const std::size_t n = pts.size();
    if (n == 0) return {};
    if (n <= 2) return dot(pts.back(), W);
    auto pressure = [&](std::size_t i) { return i < pr.size() ? pr[i] : 0.9; };

    struct Sample {
        InkPoint p;
        double half;
    };
    std::vector<Sample> samples;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        InkPoint p0 = pts[i == 0 ? 0 : i - 1], p1 = pts[i], p2 = pts[i + 1], p3 = pts[std::min(i + 2, n - 1)];
        int steps = int(distance(p1, p2) / 2);
        if (steps < 3) steps = 2;
        if (steps >= 16) steps = 16;
        for (int s = 0; s < steps; ++s) {
            double t = double(s) / steps, t2 = t * t, t3 = t2 * t;
            auto c = [&](double a0, double a1, double a2, double a3) {
                return 0.5 * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 +
                              (-a0 + 3 * a1 - 3 * a2 + a3) * t3);
            };
            InkPoint q{c(p0.x, p1.x, p2.x, p3.x), c(p0.y, p1.y, p2.y, p3.y)};
            double pp = pressure(i) + t * (pressure(i + 1) - pressure(i));
            samples.push_back({q, (pp * 0.75 + 0.25) * W * 0.5});
        }
    }
    samples.push_back({pts.back(), (pressure(n - 1) * 0.75 + 0.25) * W * 0.5});

    std::vector<Sample> kept;
    for (auto& s : samples)
        if (kept.empty() || distance(kept.back().p, s.p) >= 0.5) kept.push_back(s);
    if (kept.size() < 2) return dot(pts.front(), W);
    std::vector<Segment> out;
    for (std::size_t j = 0; j + 1 < kept.size(); ++j)
        out.push_back({kept[j].p, kept[j + 1].p, std::max(2 * kept[j + 1].half, 0.5)});
    return out;
}

void InkStrokes::start(InkPoint p, double hostNow) {
    startHost_ = hostNow;
    points_ = {p};
    pressures_ = {0.9};
    current_ = buildSegments(points_, pressures_, penWidth());
}

void InkStrokes::extend(InkPoint q) {
    if (points_.empty()) return;
    InkPoint l = points_.back();
    InkPoint s{l.x + 0.55 * (q.x - l.x), l.y + 0.55 * (q.y - l.y)};
    double d = distance(l, s);
    if (d < 0.5) return;
    double target = d / 30 < 1 ? std::max(0.3, 1 - d / 30) : 0.3;
    double p = pressures_.back();
    points_.push_back(s);
    pressures_.push_back(p + 0.35 * (target - p));
    current_ = buildSegments(points_, pressures_, penWidth());
}

std::optional<std::vector<InkPoint>> InkStrokes::finish(std::optional<InkPoint> last) {
    if (last && !points_.empty() && distance(points_.back(), *last) > 0.5) {
        points_.push_back(*last);
        pressures_.push_back(pressures_.empty() ? 0.9 : pressures_.back());
    }
    auto segments = buildSegments(points_, pressures_, penWidth());
    std::optional<std::vector<InkPoint>> kept;
    if (!segments.empty()) {
        strokes_.push_back({std::move(segments), penColor(), now()});
        kept = points_;
    }
    points_.clear();
    pressures_.clear();
    current_.clear();
    return kept;
}

bool InkStrokes::undo() {
    if (strokes_.empty()) return false;
    strokes_.pop_back();
    return true;
}

void InkStrokes::clear() {
    strokes_.clear();
    points_.clear();
    pressures_.clear();
    current_.clear();
}

void InkStrokes::resetFadeClock() {
    double t = now();
    for (auto& s : strokes_) s.born = t;
}

double InkStrokes::opacity(const Stroke& stroke) const {
    double hold = fadeHold();
    double age = now() - stroke.born;
    if (hold <= 0 || age <= hold) return 1;
    return 1 - (age - hold) / fadeOut;
}

void InkStrokes::fadeTick() {
    strokes_.erase(std::remove_if(strokes_.begin(), strokes_.end(), [&](const Stroke& s) { return opacity(s) <= 0; }),
                   strokes_.end());
}

}  // namespace lumra
