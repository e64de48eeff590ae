#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/session/StrokeRecord.h"
#include "app/session/SessionManifest.h"

namespace lumra {

namespace {

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    double start = 0, end = 0;
    std::string color, app, window;
};

struct Group {
    double x = 0, y = 0, w = 0, h = 0;
    double start = 0, end = 0;
    std::string color, app, window;
    int count = 1;
};

bool intersects(double ax, double ay, double aw, double ah, double bx, double by, double bw, double bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

}  // namespace

double SessionManifest::hundredths(double seconds) { return std::round(seconds * 100.0) / 100.0; }

SessionManifest SessionManifest::build(const std::vector<StrokeRecord>& records, const Geometry& g,
                                       std::string_view app, double duration, std::string_view startedAt) {
    SessionManifest m;
    m.version = 1;
    m.app = std::string(app);
    m.recording = SessionRecording{"video.mp4", duration, g.videoWidth, g.videoHeight, std::string(startedAt)};
    m.transcript = std::string(Transcript::filename);
    if (!g.usable()) return m;

    const double minX = g.x, maxX = g.x + g.width, minY = g.y, maxY = g.y + g.height;
    std::vector<Box> boxes;
    for (const auto& r : records) {
        std::vector<InkPoint> inside;
        for (auto p : r.points)
            if (p.x >= minX && p.x < maxX && p.y >= minY && p.y < maxY) inside.push_back(p);
        if (inside.empty()) continue;
        if (r.points.size() >= 2 && inside.size() < r.points.size() / 2) continue;
        double lo = INFINITY, hi = -INFINITY, top = INFINITY, bottom = -INFINITY;
        for (auto p : inside) {
            double x = (p.x - minX) / g.width * double(g.videoWidth);
            double y = (maxY - p.y) / g.height * double(g.videoHeight);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        double pad = r.width * double(g.videoWidth) / g.width * 0.5 + 2;
        if (!std::isfinite(pad)) pad = 2;
        Box b;
        b.x = lo - pad;
        b.y = top - pad;
        b.w = hi - lo + 2 * pad;
        b.h = bottom - top + 2 * pad;
        b.start = r.start - g.videoZeroHost;
        b.end = r.end - g.videoZeroHost;
        b.color = r.colorHex;
        b.app = r.app;
        b.window = r.window;
        boxes.push_back(std::move(b));
    }
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.start < b.start; });

    const double grow = 0.02 * double(g.videoWidth);
    std::vector<Group> groups;
    for (const auto& b : boxes) {
        if (!groups.empty()) {
            auto& last = groups.back();
            if (b.start - last.end < 1.2 &&
                intersects(last.x - grow, last.y - grow, last.w + 2 * grow, last.h + 2 * grow, b.x - grow, b.y - grow,
                           b.w + 2 * grow, b.h + 2 * grow)) {
                double x0 = std::min(last.x, b.x), y0 = std::min(last.y, b.y);
                double x1 = std::max(last.x + last.w, b.x + b.w), y1 = std::max(last.y + last.h, b.y + b.h);
                last.x = x0;
                last.y = y0;
                last.w = x1 - x0;
                last.h = y1 - y0;
                last.end = std::max(last.end, b.end);
                last.count += 1;
                continue;
            }
        }
        groups.push_back(Group{b.x, b.y, b.w, b.h, b.start, b.end, b.color, b.app, b.window, 1});
    }

    int number = 0;
    for (const auto& grp : groups) {
        ++number;
        auto rect = integralClip(grp.x, grp.y, grp.w, grp.h, g.videoWidth, g.videoHeight);
        if (rect.empty()) continue;
        SessionAnnotation a;
        char id[32];
        std::snprintf(id, sizeof id, "a%02d", number);
        a.id = id;
        double start = hundredths(grp.start);
        if (start < 0) start = 0;
        a.t = {start, hundredths(grp.end)};
        a.stroke = "freehand";
        a.color = grp.color;
        a.bbox = {rect.x, rect.y, rect.width, rect.height};
        a.said = "";
        a.text = std::string();
        a.app = grp.app;
        a.window = grp.window;
        a.crop = std::string(cropDir) + "/" + a.id + ".png";
        a.clean = std::string(cropDir) + "/" + a.id + "-clean.png";
        a.strokes = grp.count;
        m.annotations.push_back(std::move(a));
    }
    return m;
}

std::optional<SessionManifest::Region> SessionManifest::cropRegion(const std::vector<std::int64_t>& bbox) {
    if (bbox.size() != 4) return std::nullopt;
    double x = double(bbox[0]), y = double(bbox[1]), w = double(bbox[2]), h = double(bbox[3]);
    double grow = std::max({w, h, 120.0});
    x -= grow;
    y -= grow;
    w += 2 * grow;
    h += 2 * grow;
    if (w < 360) {
        x -= (360 - w) / 2;
        w = 360;
    }
    if (h < 360) {
        y -= (360 - h) / 2;
        h = 360;
    }
    return Region{x, y, w, h};
}

PixelRect SessionManifest::cropRect(const std::vector<std::int64_t>& bbox, std::int64_t width, std::int64_t height) {
    auto r = cropRegion(bbox);
    if (!r) return {};
    return integralClip(r->x, r->y, r->width, r->height, width, height);
}

}  // namespace lumra
