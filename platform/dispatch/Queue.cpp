#include "platform/dispatch/Queue.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <algorithm>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/QueueImpl.h"

namespace lumra {
namespace detail {

std::vector<const QueueImpl*>& heldQueues() {
    thread_local std::vector<const QueueImpl*> held;
    return held;
}

void runHolding(const std::vector<const QueueImpl*>& held, const Task& task) {
    auto& mine = heldQueues();
    auto saved = mine;
    mine = held;
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumra: uncaught exception in a queue task: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "lumra: uncaught exception in a queue task\n");
    }
    mine = std::move(saved);
}

namespace {

void serialLoop(std::shared_ptr<SerialWorker> worker, const QueueImpl* owner) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(worker->mutex);
            worker->wake.wait(lock, [&] { return worker->stopping || !worker->tasks.empty(); });
            if (worker->tasks.empty()) return;  // stopping and drained
            task = std::move(worker->tasks.front());
            worker->tasks.pop_front();
        }
        runHolding({owner}, task);
    }
}

// Global pool: threads are made when every one is busy and leave after idling.
class GlobalPool {
public:
    static GlobalPool& shared() {
        static auto* pool = new GlobalPool;
        return *pool;
    }
    void post(Task task, const QueueImpl* owner) {
        std::unique_lock lock(mutex_);
        tasks_.push_back({std::move(task), owner});
        if (idle_ == 0) {
            ++threads_;
            std::thread([this] { loop(); }).detach();
        } else {
            wake_.notify_one();
        }
    }

private:
    struct Item {
        Task task;
        const QueueImpl* owner;
    };
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (tasks_.empty()) {
                ++idle_;
                bool got = wake_.wait_for(lock, std::chrono::seconds(5), [&] { return !tasks_.empty(); });
                --idle_;
                if (!got) {
                    --threads_;
                    return;
                }
            }
            Item item = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            runHolding({item.owner}, item.task);
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> tasks_;
    int idle_ = 0;
    int threads_ = 0;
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

QueueImpl::QueueImpl(std::string l, QueueKind k, QoS q) : label(std::move(l)), kind(k), qos(q) {}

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
            const QueueImpl* self = this;
            poster([self, task = std::move(task)] { runHolding({self}, task); });
            return;
        }
        [[fallthrough]];
    }
    case QueueKind::serial:
        std::call_once(started_, [this] {
            worker_ = std::make_shared<SerialWorker>();
            std::thread(serialLoop, worker_, this).detach();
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

bool Queue::onMain() { return main().isCurrent(); }

const std::string& Queue::label() const { return impl_->label; }

bool Queue::isCurrent() const {
    const auto& held = detail::heldQueues();
    return std::find(held.begin(), held.end(), impl_.get()) != held.end();
}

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
        held.push_back(impl_.get());
        detail::runHolding(held, task);
        return true;
    }
    // The waiting thread's queues travel with the task, so a sync back onto one
    // of them from inside is refused instead of deadlocking.
    auto held = detail::heldQueues();
    held.push_back(impl_.get());
    std::promise<void> done;
    auto finished = done.get_future();
    impl_->postNow([&] {
        detail::runHolding(held, task);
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
#ifndef NDEBUG
    if (!Queue::onMain()) {
        std::fprintf(stderr, "lumra: %s must run on the main queue\n", where);
        assert(false);
    }
#else
    (void)where;
#endif
}

}  // namespace lumra
