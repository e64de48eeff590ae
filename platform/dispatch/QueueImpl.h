#pragma once
// Internals shared by Queue, Timer and TestLoop. Not for use outside platform/dispatch.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace lumra::detail {

enum class QueueKind { serial, main, global };

// A queue's identity for "which queue runs this task": never reused, unlike the
// queue object's address, so a task still draining from a queue that is gone
// never makes a new queue count as current.
using QueueKey = std::uint64_t;

// Worker of one real serial queue. The thread owns a reference, so the queue
// object may go away while tasks are still draining.
struct SerialWorker {
    QueueKey key = 0;
    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    bool running = false;
};

class QueueImpl : public std::enable_shared_from_this<QueueImpl> {
public:
    QueueImpl(std::string label, QueueKind kind, QoS qos = QoS::utility);
    ~QueueImpl();

    const std::string label;
    const QueueKind kind;
    const QoS qos;
    const QueueKey key;

    // Real-time path (no TestLoop).
    void postNow(Task task);

private:
    std::shared_ptr<SerialWorker> worker_;
    std::once_flag started_;
};

// The queues whose tasks this thread is running (or waiting in sync for).
std::vector<QueueKey>& heldQueues();

// Runs a task of queue `label` with the given queues marked as held on this
// thread. An exception that escapes the task is a fault.
void runHolding(const std::vector<QueueKey>& held, const Task& task, const std::string& label);

// TestLoop hooks.
bool testLoopActive();
void testLoopPost(std::shared_ptr<QueueImpl> queue, Task task, double delay);
bool testLoopSync(const std::shared_ptr<QueueImpl>& queue, const Task& task);
double testLoopNow();
double testLoopWall();

}  // namespace lumra::detail
