#include "app/orb/ui/FindRing.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "platform/dispatch/Clock.h"
#include "platform/desktop/FloatingWindow.h"

namespace lumra {

namespace {

class RingView : public QWidget {
public:
    RingView()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::NoDropShadowWindowHint) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(static_cast<int>(FindRingLook::side), static_cast<int>(FindRingLook::side));
    }
    FindRingLook::Look look = FindRingLook::small;
    bool translucent = true;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!translucent) p.fillRect(rect(), Qt::black);  // masked to the ring below
        const double d = look.diameter;
        const QRectF circle(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
        QColor grey = FindRing::grey();
        if (look.fill > 0.004) {
            QColor c = grey;
            c.setAlphaF(translucent ? look.fill : 1);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(circle);
        }
        if (look.stroke > 0.004) {
            QColor c = grey;
            c.setAlphaF(translucent ? look.stroke : 1);
            p.setPen(QPen(c, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(circle.adjusted(1, 1, -1, -1));
        }
    }
};

}  // namespace

QColor FindRing::grey() { return QColor::fromRgbF(138 / 255.0, 138 / 255.0, 138 / 255.0, 1); }

FindRing::FindRing() {
    auto* view = new RingView;
    panel_.reset(view);
    translucent_ = FloatingWindow::compositorRunning() || qGuiApp->platformName() != "xcb";
    view->translucent = translucent_;
    if (translucent_) view->setAttribute(Qt::WA_TranslucentBackground);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000 / 60);
    QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
}

FindRing::~FindRing() { timer_.stop(); }

void FindRing::start(QPointF centre, bool reduceMotion, QWidget* above) {
    state_.begin(Clock::now(), reduceMotion);
    recentre(centre);
    apply();
    panel_->show();
    FloatingWindow::joinAllDesktops(panel_.get());
    if (above) above->raise();
    if (!timer_.isActive()) timer_.start();
}

void FindRing::recentre(QPointF centre) {
    const int half = static_cast<int>(FindRingLook::side / 2);
    panel_->move(qRound(centre.x()) - half, qRound(centre.y()) - half);
}

void FindRing::stop() {
    timer_.stop();
    state_.stop();
    panel_->hide();
}

void FindRing::step() {
    if (!state_.step(Clock::now())) {
        stop();
        return;
    }
    apply();
}

void FindRing::apply() {
    auto* view = static_cast<RingView*>(panel_.get());
    view->look = state_.look;
    if (translucent_) {
        panel_->setWindowOpacity(state_.alpha);
    } else {
        // No compositor: the window takes the ring's shape, drawn opaque.
        const double d = state_.look.diameter;
        const QRect box(qRound(view->width() / 2.0 - d / 2), qRound(view->height() / 2.0 - d / 2), qRound(d),
                        qRound(d));
        QRegion shape(box, QRegion::Ellipse);
        if (state_.look.fill <= 0.004) shape = shape.subtracted(QRegion(box.adjusted(2, 2, -2, -2), QRegion::Ellipse));
        view->setMask(state_.alpha > 0.02 ? shape : QRegion(0, 0, 1, 1));
    }
    view->update();
}

}  // namespace lumra
