#pragma once
// Runs work against a deadline and delivers its value or a fallback, whichever
// comes first, exactly once. The deadline is a one-shot timer on the global
// user-initiated queue with 5 ms leeway; the work starts on that queue too.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace lumra {

template <typename T>
class ShapeRace : public std::enable_shared_from_this<ShapeRace<T>> {
public:
    using Deliver = std::function<void(T)>;

    explicit ShapeRace(Deliver onFinish) : onFinish_(std::move(onFinish)) {}

    // The first call wins; later values are dropped. Cancels the deadline and the work.
    bool finish(T value) {
        Deliver deliver;
        std::shared_ptr<Timer> clock;
        std::function<void()> cancelWork;
        {
            std::lock_guard lock(mutex_);
            if (done_) return false;
            done_ = true;
            deliver = std::move(onFinish_);
            clock = std::move(clock_);
            cancelWork = cancelWork_;
        }
        if (clock) clock->cancel();
        if (cancelWork) cancelWork();
        if (deliver) deliver(std::move(value));
        return true;
    }

    // Stores how to cancel the work; cancels at once when the race already finished.
    void setCancel(std::function<void()> cancel) {
        bool finished;
        {
            std::lock_guard lock(mutex_);
            cancelWork_ = cancel;
            finished = done_;
        }
        if (finished && cancel) cancel();
    }

    void setClock(std::shared_ptr<Timer> clock) {
        std::lock_guard lock(mutex_);
        if (!done_) clock_ = std::move(clock);
        else if (clock) clock->cancel();
    }

    bool done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    mutable std::mutex mutex_;
    bool done_ = false;
    Deliver onFinish_;
    std::shared_ptr<Timer> clock_;
    std::function<void()> cancelWork_;
};

struct ShapeClock {
    static constexpr double leeway = 0.005;

    // work(finish) must call finish at most once with its value, from any thread;
    // it may check `cancelled()` to stop early.
    template <typename T>
    using Work = std::function<void(std::function<void(T)> finish, std::function<bool()> cancelled)>;

    template <typename T>
    static void within(double budget, std::function<T()> timeout, Work<T> work, std::function<void(T)> done) {
        auto race = std::make_shared<ShapeRace<T>>(std::move(done));
        auto cancelledFlag = std::make_shared<std::atomic<bool>>(false);
        race->setCancel([cancelledFlag] { cancelledFlag->store(true); });
        std::weak_ptr<ShapeRace<T>> weak = race;
        // The timer holds the race until it fires or is cancelled.
        auto clock = Timer::once(Queue::global(QoS::userInitiated), budget > 0 ? budget : 0,
                                 [race, timeout] { race->finish(timeout()); }, leeway);
        race->setClock(clock);
        Queue::global(QoS::userInitiated).async([race, work, cancelledFlag] {
            if (race->done()) return;
            work([race](T value) { race->finish(std::move(value)); },
                 [cancelledFlag] { return cancelledFlag->load(); });
        });
    }
};

}  // namespace lumra
