#include "platform/dispatch/TestLoop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/QueueImpl.h"

namespace lumra {
namespace {

struct Entry {
    std::shared_ptr<detail::QueueImpl> queue;
    Task task;
};

struct LoopState {
    mutable std::mutex mutex;
    std::multimap<std::pair<double, unsigned long>, Entry> entries;
    unsigned long seq = 0;
    double now = 1000.0;  // non-zero, so "0 means unset" mistakes show up
    double wallStart = 1798761600.0;  // 2027-01-01T00:00:00Z
    std::thread::id owner;
};

std::atomic<LoopState*> gState{nullptr};
TestLoop* gLoop = nullptr;

// Takes the earliest entry due at or before `limit`.
bool takeNext(LoopState& s, double limit, Entry& out, double& due) {
    std::lock_guard lock(s.mutex);
    if (s.entries.empty()) return false;
    auto it = s.entries.begin();
    if (it->first.first > limit) return false;
    due = it->first.first;
    out = std::move(it->second);
    s.entries.erase(it);
    return true;
}

void runEntry(Entry& e) {
    detail::runHolding({e.queue->key}, e.task, e.queue->label);
}

}  // namespace

namespace detail {

bool testLoopActive() { return gState.load() != nullptr; }

void testLoopPost(std::shared_ptr<QueueImpl> queue, Task task, double delay) {
    LoopState* s = gState.load();
    std::lock_guard lock(s->mutex);
    double due = s->now + (delay > 0 ? delay : 0);
    s->entries.emplace(std::make_pair(due, s->seq++), Entry{std::move(queue), std::move(task)});
}

bool testLoopSync(const std::shared_ptr<QueueImpl>& queue, const Task& task) {
    LoopState* s = gState.load();
    if (std::this_thread::get_id() != s->owner) {
        // A real thread of the code under test: hand the task to the test thread.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        testLoopPost(queue, [task, done] {
            task();
            done->set_value();
        }, 0);
        finished.wait();
        return true;
    }
    // Keep FIFO order: tasks of this queue that are already due run first.
    for (;;) {
        Entry e;
        {
            std::lock_guard lock(s->mutex);
            auto found = s->entries.end();
            for (auto it = s->entries.begin(); it != s->entries.end() && it->first.first <= s->now; ++it) {
                if (it->second.queue == queue) {
                    found = it;
                    break;
                }
            }
            if (found == s->entries.end()) break;
            e = std::move(found->second);
            s->entries.erase(found);
        }
        runEntry(e);
    }
    auto held = heldQueues();
    held.push_back(queue->key);
    runHolding(held, task, queue->label);
    return true;
}

double testLoopNow() {
    LoopState* s = gState.load();
    std::lock_guard lock(s->mutex);
    return s->now;
}

double testLoopWall() {
    LoopState* s = gState.load();
    std::lock_guard lock(s->mutex);
    return s->wallStart + (s->now - 1000.0);
}

}  // namespace detail

TestLoop::TestLoop() {
    if (gState.load() != nullptr) {
        std::fprintf(stderr, "lumra: one TestLoop at a time\n");
        std::abort();
    }
    auto* s = new LoopState;
    s->owner = std::this_thread::get_id();
    gState.store(s);
    gLoop = this;
}

TestLoop::~TestLoop() {
    LoopState* s = gState.exchange(nullptr);
    gLoop = nullptr;
    // Tasks left behind are dropped; their captures are released here.
    std::multimap<std::pair<double, unsigned long>, Entry> left;
    {
        std::lock_guard lock(s->mutex);
        left.swap(s->entries);
    }
    left.clear();
    delete s;
}

std::size_t TestLoop::runUntilIdle() {
    LoopState* s = gState.load();
    std::size_t ran = 0;
    Entry e;
    double due;
    while (takeNext(*s, now(), e, due)) {
        runEntry(e);
        e = Entry{};
        ++ran;
    }
    return ran;
}

void TestLoop::advance(double seconds) {
    LoopState* s = gState.load();
    double target = now() + (seconds > 0 ? seconds : 0);
    Entry e;
    double due;
    while (takeNext(*s, target, e, due)) {
        {
            std::lock_guard lock(s->mutex);
            if (due > s->now) s->now = due;
        }
        runEntry(e);
        e = Entry{};
    }
    std::lock_guard lock(s->mutex);
    s->now = target;
}

void TestLoop::runAll(double maxSeconds) {
    LoopState* s = gState.load();
    double limit = now() + maxSeconds;
    Entry e;
    double due;
    while (takeNext(*s, limit, e, due)) {
        {
            std::lock_guard lock(s->mutex);
            if (due > s->now) s->now = due;
        }
        runEntry(e);
        e = Entry{};
    }
}

double TestLoop::now() const { return detail::testLoopNow(); }

void TestLoop::spend(double seconds) {
    LoopState* s = gState.load();
    if (!s || !(seconds > 0)) return;
    std::lock_guard lock(s->mutex);
    s->now += seconds;
}

void TestLoop::setWall(std::chrono::system_clock::time_point wallAtStart) {
    LoopState* s = gState.load();
    std::lock_guard lock(s->mutex);
    double secs = std::chrono::duration<double>(wallAtStart.time_since_epoch()).count();
    s->wallStart = secs - (s->now - 1000.0);
}

std::size_t TestLoop::pending() const {
    LoopState* s = gState.load();
    std::lock_guard lock(s->mutex);
    return s->entries.size();
}

TestLoop* TestLoop::current() { return gLoop; }

}  // namespace lumra
