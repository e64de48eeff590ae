#include "app/orb/ui/SphereLayerView.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/startup/Log.h"
#include "app/window/Look.h"
#include "platform/dispatch/Clock.h"

namespace lumra {

SphereLayerView::SphereLayerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    restartTicker();
}

double SphereLayerView::wantedRate() const {
    switch (kind) {
        case Kind::chooser: return 12;
        case Kind::rest:
            return mixW > 0.01 || pointerInside || pointerOver || touch > 0.01 || arrival ? 60 : 0;
        default: return 60;
    }
}

void SphereLayerView::restartTicker() {
    timer_.stop();
    if (paused) return;
    const double rate = wantedRate();
    if (rate <= 0) return;
    lastTick_.reset();
    timer_.start(static_cast<int>(std::round(1000.0 / rate)));
}

void SphereLayerView::tick() {
    const double now = Clock::now();
    if (watchesMainThread && lastTick_ && now - *lastTick_ > 1 && window() && window()->isVisible()) {
        char line[80];
        std::snprintf(line, sizeof line, "sphere: main thread stalled %.0fms", (now - *lastTick_) * 1000);
        Log::write(line);
    }
    const double dt = std::clamp(lastTick_ ? now - *lastTick_ : 0.0, 0.0, 0.05);
    lastTick_ = now;
    clock += dt;
    const double target = kind == Kind::rest ? 0 : 1;
    mixW += (target - mixW) * std::min(7 * dt, 1.0);
    if (kind == Kind::process)
        VoiceParticles::step(strings, dt, VoiceParticles::sweepTargets(clock - sweepStart));
    else
        VoiceParticles::step(strings, dt, kind == Kind::speak ? level : 0);
    if (kind != Kind::chooser) update();

    bool inside = false;
    if (kind == Kind::rest && !drawScale && window() && window()->isVisible()) {
        const QPointF p = mapFromGlobal(QCursor::pos());
        if (rect().contains(p.toPoint())) {
            // Particle space has its own origin: the view's centre sits at (cx, 20).
            const double s = height() / 40.0;
            const QPointF t(width() / 2.0 + (p.x() - width() / 2.0) / s, 20 + (p.y() - height() / 2.0) / s);
            if (touch < 0.01) pointer = t;
            pointer += (t - pointer) * std::min(18 * dt, 1.0);
            inside = true;
        }
    }
    pointerInside = inside;
    if (kind != Kind::rest) touch = 0;
    touch += ((inside ? 1 : 0) - touch) * std::min(dt * (inside ? 10 : 5), 1.0);
    if (touch < 0.004) touch = 0;

    const double rate = wantedRate();
    if (rate <= 0) {
        // Settled at rest: one last frame, then nothing runs.
        mixW = kind == Kind::rest && mixW <= 0.01 ? 0 : mixW;
        timer_.stop();
        update();
        return;
    }
    // Whole milliseconds: 60 a second runs every 17 ms, so compare intervals, not rates.
    if (timer_.isActive() && timer_.interval() != static_cast<int>(std::round(1000.0 / rate))) restartTicker();
}

void SphereLayerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const double radius = std::min(cornerRadius, bounds.height() / 2);
    QPainterPath body;
    body.addRoundedRect(bounds, radius, radius);
    if (drawsShell) {
        p.fillPath(body, qcolor(Theme::graphite()));
        p.setClipPath(body);
    }
    if (kind != Kind::chooser) {
        const QPointF c = drawCentre.value_or(QPointF(bounds.width() / 2, bounds.height() / 2));
        const double S = drawScale.value_or(bounds.height() / 40);
        const double k = drawReach.value_or(std::max(0.0, (bounds.width() - 28) / 112));
        const auto& grains = VoiceParticles::all();
        const double reach = (std::hypot(bounds.width(), bounds.height()) / 2 + 30) / S;
        const double touchStrength = touch * (1 - mixW);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const int n = mixW <= 0.012 ? VoiceParticles::restCount : VoiceParticles::count;
        for (int i = 0; i < n; ++i) {
            const auto& g = grains[i];
            auto d = VoiceParticles::dot(g, strings[g.string], clock, mixW, c.x(), k);
            if (arrival && i < VoiceParticles::restCount) {
                auto q = VoiceParticles::arriving({d.x, d.y}, i, *arrival, {c.x(), 20}, reach);
                d.x = q.x;
                d.y = q.y;
            }
            if (touchStrength > 0) d = VoiceParticles::touched(d, {pointer.x(), pointer.y()}, touchStrength, c.x());
            double opacity = grainAlpha * d.alpha;
            if (i >= VoiceParticles::restCount) opacity *= mixW;
            if (d.radius <= 0.05 || opacity <= 0.012) continue;
            p.setOpacity(std::min(opacity, 1.0));
            const QPointF at(c.x() + (d.x - c.x()) * S, c.y() + (d.y - 20) * S);
            p.drawEllipse(at, d.radius * S, d.radius * S);
        }
        p.setOpacity(1);
    }
    if (drawsShell) {
        p.setClipping(false);
        QPainterPath edge;
        const double r = std::max(0.0, radius - 0.5);
        edge.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
        p.setPen(QPen(qcolor(Theme::hairline()), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(edge);
    }
}

}  // namespace lumra
