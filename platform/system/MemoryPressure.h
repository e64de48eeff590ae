#pragma once
// Memory-pressure events from the kernel's pressure stall information: a
// warning level (some tasks stalled 150 ms of a 2 s window) and a critical
// level (all tasks stalled 500 ms of it). Triggers on /proc/pressure/memory
// wake the watch at once; every wake-up, and one each window, is weighed on
// the file's own stall totals, so only stalls that happened are reported: a
// trigger also fires for nothing, at its install and now and then after it.
// Where the kernel has no PSI the source is silent and never fires.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace lumra {

class MemoryPressure {
public:
    enum class Level { warning, critical };
    using Handler = std::function<void(Level)>;

    static constexpr const char* kernelFile = "/proc/pressure/memory";
    // Stall time in one window (microseconds, as the file counts it).
    static constexpr long long warningStall = 150000;
    static constexpr long long criticalStall = 500000;

    struct Files {
        std::string triggers = kernelFile;  // where the triggers are installed ("": none)
        std::string totals = kernelFile;    // where the "some" and "full" totals are read
        double window = 2.0;                // seconds
    };

    // Starts watching; the handler runs on `queue` for every event.
    static std::unique_ptr<MemoryPressure> start(Queue queue, Handler handler, Files files);
    static std::unique_ptr<MemoryPressure> start(Queue queue, Handler handler);  // the kernel's file
    ~MemoryPressure();  // stops the watch; no event is delivered after it returns

    // Whether the stall totals could be read.
    bool watching() const;

    struct Totals {
        long long some = 0, full = 0;  // microseconds stalled since boot
    };
    // The totals of a pressure file's text; nothing when it has none.
    static std::optional<Totals> parse(const std::string& text);

    struct Impl;

private:
    explicit MemoryPressure(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra
