#include "app/window/UiTimer.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace lumra {
namespace {
UiTimer::Manual* current = nullptr;
}

UiTimer::UiTimer(QObject* parent, std::function<void()> onTimeout)
    : QObject(parent), onTimeout_(std::move(onTimeout)), manual_(current) {
    if (manual_) {
        manual_->timers_.push_back(this);
        return;
    }
    timer_ = new QTimer(this);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        if (onTimeout_) onTimeout_();
    });
}

UiTimer::~UiTimer() {
    if (manual_) std::erase(manual_->timers_, this);
}

void UiTimer::setInterval(int ms) {
    interval_ = ms;
    if (timer_) timer_->setInterval(ms);
}

void UiTimer::setSingleShot(bool once) {
    once_ = once;
    if (timer_) timer_->setSingleShot(once);
}

void UiTimer::start() {
    if (timer_) return timer_->start();
    if (!manual_) return;
    active_ = true;
    due_ = manual_->now_ + std::max(interval_, 0);
    order_ = ++manual_->started_;
}

void UiTimer::start(int ms) {
    setInterval(ms);
    start();
}

void UiTimer::stop() {
    if (timer_) timer_->stop();
    active_ = false;
}

bool UiTimer::isActive() const { return timer_ ? timer_->isActive() : active_; }

void UiTimer::singleShot(int ms, QObject* context, std::function<void()> fn) {
    if (!current) {
        QTimer::singleShot(ms, context, std::move(fn));
        return;
    }
    auto* timer = new UiTimer(context, std::move(fn));
    timer->dropAfterFiring_ = true;
    timer->setSingleShot(true);
    timer->start(ms);
}

UiTimer::Manual::Manual() {
    Q_ASSERT(!current);
    current = this;
}

UiTimer::Manual::~Manual() {
    // Timers made under this clock outlive it inert.
    for (UiTimer* t : timers_) {
        t->manual_ = nullptr;
        t->active_ = false;
    }
    current = nullptr;
}

void UiTimer::Manual::advance(int ms) {
    const long long until = now_ + std::max(ms, 0);
    for (;;) {
        UiTimer* next = nullptr;
        for (UiTimer* t : timers_)
            if (t->active_ && t->due_ <= until &&
                (!next || t->due_ < next->due_ || (t->due_ == next->due_ && t->order_ < next->order_)))
                next = t;
        if (!next) break;
        now_ = next->due_;
        if (next->once_) next->active_ = false;
        else {
            // A zero interval fires once per advance, like a QTimer once per pass of the loop.
            next->due_ = now_ + std::max(next->interval_, 1);
            next->order_ = ++started_;
        }
        const bool drop = next->dropAfterFiring_;
        QPointer<UiTimer> alive(next);  // the callback may delete it (or its parent)
        if (next->onTimeout_) {
            auto run = next->onTimeout_;
            run();
        }
        if (drop && alive) delete alive.data();
    }
    now_ = until;
}

}  // namespace lumra
