#pragma once
// The grey ring that contracts onto the orb and fades, in a click-through
// window of its own, so the eye finds a small orb on a large screen.

#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/orb/FindRingLook.h"

namespace lumra {

class FindRing {
public:
    FindRing();
    ~FindRing();

    static QColor grey();

    // Centred on a global point, at the orb panel's level, just below it.
    void start(QPointF centre, bool reduceMotion, QWidget* above);
    void recentre(QPointF centre);
    void stop();
    bool running() const { return state_.phase != FindRingLook::Phase::idle; }
    bool ticking() const { return timer_.isActive(); }
    const FindRingLook& state() const { return state_; }
    QWidget* window() const { return panel_.get(); }
    void step();

private:
    void apply();
    FindRingLook state_;
    QTimer timer_;
    std::unique_ptr<QWidget> panel_;
    bool translucent_ = true;
};

}  // namespace lumra
