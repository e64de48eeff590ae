#pragma once
#include <memory>

#include "platform/dispatch/Queue.h"

namespace lumra {

// A one-shot or repeating timer that fires on a queue. Cancelling is safe from
// any thread and from the timer's own callback; a cancelled timer never fires
// again. Dropping the last reference cancels it.
class Timer {
public:
    static std::shared_ptr<Timer> once(Queue queue, double seconds, Task task, double leeway = 0);
    static std::shared_ptr<Timer> repeating(Queue queue, double interval, Task task, double leeway = 0);

    ~Timer();
    void cancel();
    bool isActive() const;
    double interval() const { return interval_; }

    struct State;

private:
    Timer() = default;
    double interval_ = 0;
    std::shared_ptr<State> state_;
};

}  // namespace lumra
