#pragma once
// Labelled serial queues, the main queue and the global pool.
//
// Everything off the main thread runs on a named sequence. In the app the main
// queue posts into the Qt event loop; in tests a TestLoop runs every queue,
// timer and the clock on the test thread in virtual time.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace lumra {

using Task = std::function<void()>;

enum class QoS { userInteractive, userInitiated, utility, background };

namespace detail {
class QueueImpl;
}

class Queue {
public:
    // A new serial queue, e.g. Queue("app.lumra.Lumra.log"). Copies share it.
    explicit Queue(std::string label);

    static Queue main();
    // The shared pool: at most poolLimit threads; waiting work of a higher
    // class runs first, and utility and background work leave poolReserve
    // threads to the others.
    static Queue global(QoS qos = QoS::utility);
    static constexpr std::size_t poolLimit = 16;
    static constexpr std::size_t poolReserve = 2;
    // A labelled concurrent queue: its tasks run on the shared pool at `qos`,
    // several at once. One queue per label, made on first use and kept for the
    // life of the process; a later call with the same label returns it.
    static Queue concurrent(const std::string& label, QoS qos);
    // Threads the pool has now (for tests).
    static std::size_t poolThreads();

    // The queue whose task is running on this thread, or nullptr-like empty Queue.
    static bool onMain();

    const std::string& label() const;
    bool isCurrent() const;  // this thread runs a task of this queue right now

    void async(Task task) const;
    // Runs the task on the queue and waits for it. Called from a task of the
    // same queue it refuses (returns false) instead of deadlocking.
    bool sync(const Task& task) const;
    // Runs the task on the queue after the given number of seconds.
    void after(double seconds, Task task) const;

    bool operator==(const Queue& other) const { return impl_ == other.impl_; }

    // The app's main loop installs how main tasks are posted (the Qt event
    // loop). Without one, main tasks run on a dedicated thread.
    static void setMainPoster(std::function<void(Task)> poster);

    explicit Queue(std::shared_ptr<detail::QueueImpl> impl) : impl_(std::move(impl)) {}
    const std::shared_ptr<detail::QueueImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<detail::QueueImpl> impl_;
};

// Checks that code runs on the main queue; when it does not, a fault (see
// Faults), in every build. `where` names the caller.
void assertMain(const char* where);
// The same for any queue: `where` must run on `queue`.
void assertOn(const Queue& queue, const char* where);

}  // namespace lumra
