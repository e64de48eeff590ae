#pragma once
// Internals shared by Queue, Timer and TestLoop. Not for use outside platform/dispatch.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace lumra::detail {

enum class QueueKind { serial, main, global };

// Worker of one real serial queue. The thread owns a reference, so the queue
// object may go away while tasks are still draining.
struct SerialWorker {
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

    // Real-time path (no TestLoop).
    void postNow(Task task);

private:
    std::shared_ptr<SerialWorker> worker_;
    std::once_flag started_;
};

// The queues whose tasks this thread is running (or waiting in sync for).
std::vector<const QueueImpl*>& heldQueues();

// Runs a task with the given queues marked as held on this thread.
void runHolding(const std::vector<const QueueImpl*>& held, const Task& task);

// TestLoop hooks.
bool testLoopActive();
void testLoopPost(std::shared_ptr<QueueImpl> queue, Task task, double delay);
bool testLoopSync(const std::shared_ptr<QueueImpl>& queue, const Task& task);
double testLoopNow();
double testLoopWall();

}  // namespace lumra::detail
