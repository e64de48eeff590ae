#pragma once
// Memory-pressure events from the kernel's pressure stall information: a
// trigger on /proc/pressure/memory for a warning level (some tasks stalled) and
// a critical level (all tasks stalled). Where the kernel has no PSI, or refuses
// the trigger, the source is silent and never fires.

#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace lumra {

class MemoryPressure {
public:
    enum class Level { warning, critical };
    using Handler = std::function<void(Level)>;

    // Starts watching; the handler runs on `queue` for every event.
    static std::unique_ptr<MemoryPressure> start(Queue queue, Handler handler,
                                                 const char* file = "/proc/pressure/memory");
    ~MemoryPressure();  // stops the watch; no event is delivered after it returns

    // Whether at least one trigger could be installed.
    bool watching() const;

    struct Impl;

private:
    explicit MemoryPressure(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra
