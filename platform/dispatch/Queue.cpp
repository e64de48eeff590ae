#include "platform/dispatch/Queue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <map>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Faults.h"
#include "platform/dispatch/QueueImpl.h"

namespace lumra {
namespace detail {

std::vector<QueueKey>& heldQueues() {
    thread_local std::vector<QueueKey> held;
    return held;
}

void runHolding(const std::vector<QueueKey>& held, const Task& task, const std::string& label) {
    auto& mine = heldQueues();
    auto saved = mine;
    mine = held;
    // Nothing may throw across a subsystem's edge: an exception that gets
    // this far is the code's own fault, not the queue's to swallow.
    try {
        task();
    } catch (const std::exception& e) {
        Faults::report("a task of " + label + " let an exception escape: " + e.what());
    } catch (...) {
        Faults::report("a task of " + label + " let an exception escape");
    }
    mine = std::move(saved);
}

namespace {

QueueKey nextKey() {
    static std::atomic<QueueKey> last{0};
    return ++last;
}

void serialLoop(std::shared_ptr<SerialWorker> worker) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(worker->mutex);
            worker->wake.wait(lock, [&] { return worker->stopping || !worker->tasks.empty(); });
            if (worker->tasks.empty()) return;  // stopping and drained
            task = std::move(worker->tasks.front());
            worker->tasks.pop_front();
        }
        runHolding({worker->key}, task, worker->label);
    }
}

// Global pool: a thread is made when every one is busy, up to a bound, and
// leaves after idling. Waiting work of a higher QoS class is taken first, and
// utility and background work never hold the last threads, so a user's work
// finds one free even while the pool is full of background work.
class GlobalPool {
public:
    static GlobalPool& shared() {
        static auto* pool = new GlobalPool;
        return *pool;
    }
    void post(Task task, const QueueImpl* queue) {
        // The global queues live as long as the process.
        std::unique_lock lock(mutex_);
        waiting_[static_cast<int>(queue->qos)].push_back({std::move(task), queue->key, &queue->label});
        if (idle_ > 0) {
            wake_.notify_one();
        } else if (threads_ < Queue::poolLimit) {
            ++threads_;
            std::thread([this] { loop(); }).detach();
        }
    }
    std::size_t threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    struct Item {
        Task task;
        QueueKey key;
        const std::string* label;
    };
    static bool low(int qos) { return qos >= static_cast<int>(QoS::utility); }
    // The class whose oldest task runs next, or -1.
    int next() const {
        for (int qos = 0; qos < 4; ++qos) {
            if (waiting_[qos].empty()) continue;
            if (low(qos) && lowBusy_ >= Queue::poolLimit - Queue::poolReserve) continue;
            return qos;
        }
        return -1;
    }
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            int qos = next();
            if (qos < 0) {
                ++idle_;
                bool got = wake_.wait_for(lock, std::chrono::seconds(5), [&] { return next() >= 0; });
                --idle_;
                if (!got) {
                    --threads_;
                    return;
                }
                qos = next();
            }
            Item item = std::move(waiting_[qos].front());
            waiting_[qos].pop_front();
            if (low(qos)) ++lowBusy_;
            lock.unlock();
            runHolding({item.key}, item.task, *item.label);
            item.task = nullptr;  // its captures go before the lock is taken
            lock.lock();
            if (low(qos)) {
                --lowBusy_;
                // Low work held back by the reserve may run now.
                if (next() >= 0) wake_.notify_one();
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::array<std::deque<Item>, 4> waiting_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
    std::size_t lowBusy_ = 0;
};

// Real-time delayed posts: one thread sleeps until the next due task.
class DelayThread {
public:
    static DelayThread& shared() {
        static auto* t = new DelayThread;
        return *t;
    }
    void post(std::shared_ptr<QueueImpl> queue, Task task, double delay) {
        double due = Clock::now() + std::max(0.0, delay);
        std::unique_lock lock(mutex_);
        items_.emplace(std::make_pair(due, seq_++), Item{std::move(queue), std::move(task)});
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();
        }
        wake_.notify_one();
    }

private:
    struct Item {
        std::shared_ptr<QueueImpl> queue;
        Task task;
    };
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (items_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = items_.begin();
            double wait = first->first.first - Clock::now();
            if (wait > 0) {
                wake_.wait_for(lock, std::chrono::duration<double>(wait));
                continue;
            }
            Item item = std::move(first->second);
            items_.erase(first);
            lock.unlock();
            item.queue->postNow(std::move(item.task));
            item.queue.reset();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::pair<double, unsigned long>, Item> items_;
    unsigned long seq_ = 0;
    bool started_ = false;
};

std::mutex& posterMutex() {
    static std::mutex m;
    return m;
}
std::function<void(Task)>& mainPoster() {
    static std::function<void(Task)> poster;
    return poster;
}

}  // namespace

QueueImpl::QueueImpl(std::string l, QueueKind k, QoS q) : label(std::move(l)), kind(k), qos(q), key(nextKey()) {}

QueueImpl::~QueueImpl() {
    if (worker_) {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
        worker_->wake.notify_all();
    }
}

void QueueImpl::postNow(Task task) {
    switch (kind) {
    case QueueKind::global:
        GlobalPool::shared().post(std::move(task), this);
        return;
    case QueueKind::main: {
        std::function<void(Task)> poster;
        {
            std::lock_guard lock(posterMutex());
            poster = mainPoster();
        }
        if (poster) {
            // The main queue lives as long as the process.
            poster([key = key, label = &label, task = std::move(task)] { runHolding({key}, task, *label); });
            return;
        }
        [[fallthrough]];
    }
    case QueueKind::serial:
        std::call_once(started_, [this] {
            worker_ = std::make_shared<SerialWorker>();
            worker_->key = key;
            worker_->label = label;
            std::thread(serialLoop, worker_).detach();
        });
        {
            std::lock_guard lock(worker_->mutex);
            worker_->tasks.push_back(std::move(task));
        }
        worker_->wake.notify_one();
        return;
    }
}

}  // namespace detail

using detail::QueueImpl;
using detail::QueueKind;

Queue::Queue(std::string label) : impl_(std::make_shared<QueueImpl>(std::move(label), QueueKind::serial)) {}

Queue Queue::main() {
    static auto* impl = new std::shared_ptr<QueueImpl>(std::make_shared<QueueImpl>("main", QueueKind::main));
    return Queue(*impl);
}

Queue Queue::global(QoS qos) {
    static auto* queues = new std::shared_ptr<QueueImpl>[4]{
        std::make_shared<QueueImpl>("global.userInteractive", QueueKind::global, QoS::userInteractive),
        std::make_shared<QueueImpl>("global.userInitiated", QueueKind::global, QoS::userInitiated),
        std::make_shared<QueueImpl>("global.utility", QueueKind::global, QoS::utility),
        std::make_shared<QueueImpl>("global.background", QueueKind::global, QoS::background),
    };
    return Queue(queues[static_cast<int>(qos)]);
}

Queue Queue::concurrent(const std::string& label, QoS qos) {
    static std::mutex mutex;
    // Never freed: the pool keeps pointers to a queue's label while its tasks wait.
    static auto* queues = new std::map<std::string, std::shared_ptr<QueueImpl>>;
    std::lock_guard lock(mutex);
    auto& impl = (*queues)[label];
    if (!impl) impl = std::make_shared<QueueImpl>(label, QueueKind::global, qos);
    return Queue(impl);
}

bool Queue::onMain() { return main().isCurrent(); }

const std::string& Queue::label() const { return impl_->label; }

bool Queue::isCurrent() const {
    const auto& held = detail::heldQueues();
    return std::find(held.begin(), held.end(), impl_->key) != held.end();
}

std::size_t Queue::poolThreads() { return detail::GlobalPool::shared().threads(); }

void Queue::async(Task task) const {
    if (detail::testLoopActive()) {
        detail::testLoopPost(impl_, std::move(task), 0);
        return;
    }
    impl_->postNow(std::move(task));
}

bool Queue::sync(const Task& task) const {
    if (isCurrent()) return false;  // re-entry would deadlock
    if (detail::testLoopActive()) return detail::testLoopSync(impl_, task);
    if (impl_->kind == QueueKind::global) {
        auto held = detail::heldQueues();
        held.push_back(impl_->key);
        detail::runHolding(held, task, impl_->label);
        return true;
    }
    // The waiting thread's queues travel with the task, so a sync back onto one
    // of them from inside is refused instead of deadlocking.
    auto held = detail::heldQueues();
    held.push_back(impl_->key);
    std::promise<void> done;
    auto finished = done.get_future();
    impl_->postNow([&] {
        detail::runHolding(held, task, impl_->label);
        done.set_value();
    });
    finished.wait();
    return true;
}

void Queue::after(double seconds, Task task) const {
    if (detail::testLoopActive()) {
        detail::testLoopPost(impl_, std::move(task), seconds);
        return;
    }
    if (seconds <= 0) {
        impl_->postNow(std::move(task));
        return;
    }
    detail::DelayThread::shared().post(impl_, std::move(task), seconds);
}

void Queue::setMainPoster(std::function<void(Task)> poster) {
    std::lock_guard lock(detail::posterMutex());
    detail::mainPoster() = std::move(poster);
}

void assertMain(const char* where) {
    if (!Queue::onMain()) Faults::report(std::string(where) + " must run on the main queue");
}

void assertOn(const Queue& queue, const char* where) {
    if (!queue.isCurrent()) Faults::report(std::string(where) + " must run on " + queue.label());
}

}  // namespace lumra
