#include "platform/dispatch/Timer.h"

#include <atomic>

namespace lumra {

struct Timer::State {
    Queue queue;
    Task task;
    double interval = 0;
    bool repeats = false;
    std::atomic<bool> cancelled{false};
    State(Queue q) : queue(std::move(q)) {}
};

namespace {

void schedule(const std::shared_ptr<Timer::State>& state, double seconds) {
    state->queue.after(seconds, [state] {
        if (state->cancelled.load()) return;
        if (!state->repeats) state->cancelled.store(true);
        state->task();
        if (state->repeats && !state->cancelled.load()) schedule(state, state->interval);
    });
}

}  // namespace

std::shared_ptr<Timer> Timer::once(Queue queue, double seconds, Task task, double leeway) {
    std::shared_ptr<Timer> timer(new Timer);
    timer->state_ = std::make_shared<State>(std::move(queue));
    timer->state_->task = std::move(task);
    timer->interval_ = seconds;
    schedule(timer->state_, seconds);
    return timer;
}

std::shared_ptr<Timer> Timer::repeating(Queue queue, double interval, Task task, double leeway) {
    std::shared_ptr<Timer> timer(new Timer);
    timer->state_ = std::make_shared<State>(std::move(queue));
    timer->state_->task = std::move(task);
    timer->state_->interval = interval > 0 ? interval : 0.001;
    timer->state_->repeats = true;
    timer->interval_ = timer->state_->interval;
    schedule(timer->state_, timer->state_->interval);
    return timer;
}

Timer::~Timer() { cancel(); }

void Timer::cancel() {
    if (state_) state_->cancelled.store(true);
}

bool Timer::isActive() const { return state_ && !state_->cancelled.load(); }

}  // namespace lumra
