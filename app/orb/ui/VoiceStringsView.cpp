#include "app/orb/ui/VoiceStringsView.h"

#include <QPainter>
#include <cmath>

#include "app/orb/ui/SphereLayerView.h"
#include "app/window/Look.h"
#include "platform/dispatch/Clock.h"

namespace lumra {

VoiceStringsView::VoiceStringsView(QWidget* parent) : QWidget(parent), light_(new SphereLayerView(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(size);
    light_->drawsShell = false;
    light_->kind = SphereLayerView::Kind::rest;
    light_->cornerRadius = 20;
    light_->hide();
    light_->restartTicker();
}

void VoiceStringsView::resizeEvent(QResizeEvent*) { light_->setGeometry(rect()); }

double VoiceStringsView::level() const { return light_->level; }

void VoiceStringsView::setLevel(double level) { light_->level = level; }

void VoiceStringsView::setRunning(bool running) {
    if (running == running_) return;
    running_ = running;
    light_->kind = running ? SphereLayerView::Kind::speak : SphereLayerView::Kind::rest;
    light_->update();
    light_->restartTicker();
    light_->setVisible(running);
    if (!running) light_->level = 0;
}

GatheringOrb::GatheringOrb(QWidget* parent) : QWidget(parent), light_(new SphereLayerView(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    light_->drawsShell = false;
    light_->kind = SphereLayerView::Kind::rest;
    light_->arrival = 0;  // every grain starts out on its ring
    light_->restartTicker();
}

GatheringOrb::~GatheringOrb() { stopTimers(); }

void GatheringOrb::resizeEvent(QResizeEvent*) { light_->setGeometry(rect()); }

void GatheringOrb::spread(QPointF point, double scale) {
    light_->drawCentre = point;
    light_->drawScale = scale;
    light_->update();
}

void GatheringOrb::startClock(double seconds) { light_->clock = seconds; }

void GatheringOrb::run(double from, double to, double seconds, std::function<void()> done) {
    delete arriving_;
    arriving_ = new QTimer(this);
    arriving_->setTimerType(Qt::PreciseTimer);
    const double start = Clock::now();
    light_->arrival = from;
    light_->restartTicker();
    QObject::connect(arriving_, &QTimer::timeout, this, [this, from, to, seconds, start, done = std::move(done)] {
        const double t = seconds > 0 ? std::min((Clock::now() - start) / seconds, 1.0) : 1.0;
        light_->arrival = from + (to - from) * t;
        light_->update();
        if (t < 1) return;
        arriving_->stop();
        arriving_->deleteLater();
        arriving_ = nullptr;
        if (to >= 1) light_->arrival.reset();
        light_->restartTicker();
        if (done) done();
    });
    arriving_->start(1000 / 60);
}

void GatheringOrb::gather(double seconds, std::function<void()> done) { run(0, 1, seconds, std::move(done)); }

void GatheringOrb::scatter(double seconds, std::function<void()> done) { run(1, 0, seconds, std::move(done)); }

void GatheringOrb::settle(QPointF point, double scale, double seconds, std::function<void()> done) {
    delete settling_;
    settling_ = new QTimer(this);
    const QPointF fromC = light_->drawCentre.value_or(point);
    const double fromS = light_->drawScale.value_or(scale);
    const double start = Clock::now();
    QObject::connect(settling_, &QTimer::timeout, this,
                     [this, fromC, fromS, point, scale, seconds, start, done = std::move(done)] {
                         const double t = seconds > 0 ? std::min((Clock::now() - start) / seconds, 1.0) : 1.0;
                         const double k = 0.5 - 0.5 * std::cos(M_PI * t);
                         light_->drawCentre = fromC + (point - fromC) * k;
                         light_->drawScale = fromS + (scale - fromS) * k;
                         light_->update();
                         if (t < 1) return;
                         settling_->stop();
                         settling_->deleteLater();
                         settling_ = nullptr;
                         if (done) done();
                     });
    settling_->start(1000 / 60);
}

void GatheringOrb::body(QPointF point, double side, double fade) {
    disc_ = QRectF(point.x() - side / 2, point.y() - side / 2, side, side).adjusted(0.5, 0.5, -0.5, -0.5);
    discAlpha_ = 1;
    delete fading_;
    fading_ = new QTimer(this);
    const double start = Clock::now();
    QObject::connect(fading_, &QTimer::timeout, this, [this, start, fade] {
        const double t = fade > 0 ? std::min((Clock::now() - start) / fade, 1.0) : 1.0;
        discAlpha_ = 1 - (1 - (1 - t) * (1 - t));  // ease-out
        update();
        if (t < 1) return;
        fading_->stop();
    });
    fading_->start(1000 / 60);
    update();
}

void GatheringOrb::paintEvent(QPaintEvent*) {
    if (!disc_ || discAlpha_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(discAlpha_);
    p.setPen(Qt::NoPen);
    for (int i = 8; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * 0.2 / 8)));
        p.drawEllipse(disc_->translated(0, 4).adjusted(-i, -i, i, i));
    }
    p.setBrush(qcolor(Theme::graphite()));
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.drawEllipse(*disc_);
}

void GatheringOrb::stopTimers() {
    for (QTimer* t : {arriving_, settling_, fading_})
        if (t) t->stop();
}

void GatheringOrb::hideEvent(QHideEvent*) {
    // Leaving the window: nothing of it runs any more.
    stopTimers();
    light_->paused = true;
    light_->restartTicker();
}

}  // namespace lumra
