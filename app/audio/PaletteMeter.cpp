#include "app/audio/PaletteMeter.h"

#include <cmath>

#include "platform/dispatch/Clock.h"

namespace lumra {

PaletteMeter::PaletteMeter(float release) : tau_(release), alive_(std::make_shared<bool>(true)) {}

PaletteMeter::~PaletteMeter() {
    *alive_ = false;
    if (timer_) timer_->cancel();
}

void PaletteMeter::push(float level) {
    lastBuffer_ = Clock::now();
    pending_ = std::max(pending_.value_or(0.0f), level);
}

void PaletteMeter::resetSignal() {
    lastBuffer_.reset();
    pending_.reset();
    target_ = 0;
}

void PaletteMeter::start() {
    stop();
    std::weak_ptr<bool> alive = alive_;
    timer_ = Timer::repeating(Queue::main(), interval, [this, alive] {
        if (auto a = alive.lock(); a && *a) tick();
    });
}

void PaletteMeter::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    target_ = 0;
    displayed_ = 0;
    pending_.reset();
    lastTick_.reset();
    lastBuffer_.reset();
    if (onLevel) onLevel(0);
}

void PaletteMeter::tick() {
    const double now = Clock::now();
    const double dt = now - lastTick_.value_or(now);
    lastTick_ = now;
    if (pending_) {
        target_ = *pending_;
        pending_.reset();
    }
    if (lastBuffer_ && now - *lastBuffer_ > silenceAfter) target_ = 0;
    float next;
    if (target_ >= displayed_) {
        next = target_;
    } else {
        next = displayed_ + (target_ - displayed_) * (1.0f - std::exp(-static_cast<float>(dt) / tau_));
    }
    if (next < floor) next = 0;
    displayed_ = next;
    if (onLevel) onLevel(next);
}

}  // namespace lumra
