#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <future>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Faults.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/dispatch/Timer.h"

using namespace lumra;

TEST(Queue, SerialQueueRunsTasksInOrderOnRealThreads) {
    Queue q("app.lumra.Lumra.test");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) q.async([&seen, i] { seen.push_back(i); });
    ASSERT_TRUE(q.sync([] {}));
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(Queue, SyncFromInsideTheSameQueueIsRefusedNotDeadlocked) {
    Queue q("app.lumra.Lumra.test");
    std::promise<bool> inner;
    q.async([&] { inner.set_value(q.sync([] {})); });
    EXPECT_FALSE(inner.get_future().get());
}

TEST(Queue, SyncBackOntoAWaitingQueueIsRefused) {
    Queue a("a"), b("b");
    bool innerResult = true;
    ASSERT_TRUE(a.sync([&] { b.sync([&] { innerResult = a.sync([] {}); }); }));
    EXPECT_FALSE(innerResult);
}

TEST(Queue, AfterRunsLaterOnItsQueue) {
    Queue q("app.lumra.Lumra.after");
    std::promise<bool> ran;
    double start = Clock::now();
    q.after(0.05, [&] { ran.set_value(q.isCurrent()); });
    EXPECT_TRUE(ran.get_future().get());
    EXPECT_GE(Clock::now() - start, 0.045);
}

TEST(TestLoop, RunsEverythingOnTheTestThreadInVirtualTime) {
    TestLoop loop;
    Queue q("app.lumra.Lumra.virtual");
    std::vector<std::string> order;
    double t0 = Clock::now();
    q.after(20, [&] { order.push_back("landing"); });
    Queue::main().after(0.25, [&] { order.push_back("guard"); });
    q.async([&] { order.push_back("now"); });
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    loop.advance(1);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "guard"}));
    loop.advance(19);
    EXPECT_EQ(order.back(), "landing");
    EXPECT_DOUBLE_EQ(Clock::now() - t0, 20);
}

TEST(TestLoop, SyncRunsEarlierTasksOfThatQueueFirst) {
    TestLoop loop;
    Queue q("app.lumra.Lumra.log");
    std::vector<int> seen;
    q.async([&] { seen.push_back(1); });
    q.sync([&] { seen.push_back(2); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    bool nested = true;
    q.sync([&] { nested = q.sync([] {}); });
    EXPECT_FALSE(nested);
}

TEST(Timer, RepeatingTimerCanCancelItselfFromItsCallback) {
    TestLoop loop;
    int fired = 0;
    std::shared_ptr<Timer> timer;
    timer = Timer::repeating(Queue::main(), 0.25, [&] {
        if (++fired == 3) timer->cancel();
    });
    loop.advance(5);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer->isActive());
}

TEST(Timer, DroppedOrCancelledTimersNeverFire) {
    TestLoop loop;
    int fired = 0;
    auto kept = Timer::once(Queue::main(), 1, [&] { ++fired; });
    Timer::once(Queue::main(), 1, [&] { fired += 100; });  // dropped at once
    kept->cancel();
    loop.advance(2);
    EXPECT_EQ(fired, 0);
    auto once = Timer::once(Queue::main(), 1, [&] { ++fired; });
    loop.advance(2);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(once->isActive());
}

TEST(Notifications, DeliveredOnMainAndStoppedWithTheOwnersToken) {
    TestLoop loop;
    std::vector<std::string> got;
    {
        auto token = Notifications::shared().observe("app.lumra.Lumra.captureFinished", [&](const Notification& n) {
            EXPECT_TRUE(Queue::onMain());
            got.push_back(std::any_cast<std::string>(n.payload));
        });
        Queue("other").async([] { Notifications::shared().post("app.lumra.Lumra.captureFinished", std::string("/a")); });
        EXPECT_TRUE(got.empty());
        loop.runUntilIdle();
        EXPECT_EQ(got, (std::vector<std::string>{"/a"}));
        Notifications::shared().post("unrelated");
    }
    Notifications::shared().post("app.lumra.Lumra.captureFinished", std::string("/b"));
    loop.runUntilIdle();
    EXPECT_EQ(got.size(), 1u);
}

// ---- the global pool, the current queue and faults --------------------------------------

namespace {

// Holds every task that enters until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0, most = 0, done = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++inside;
        most = std::max(most, inside);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --inside;
        ++done;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& what) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), what);
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

}  // namespace

TEST(GlobalPool, RunsAtMostItsLimitAtOnceAndEveryTaskInTheEnd) {
    Gate gate;
    const int tasks = static_cast<int>(Queue::poolLimit) * 3;
    for (int i = 0; i < tasks; ++i) Queue::global(QoS::userInitiated).async([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitFor([&] { return gate.inside == static_cast<int>(Queue::poolLimit); }));
    EXPECT_LE(Queue::poolThreads(), Queue::poolLimit);
    gate.release();
    ASSERT_TRUE(gate.waitFor([&] { return gate.done == tasks; }));
    EXPECT_EQ(gate.most, static_cast<int>(Queue::poolLimit));
}

TEST(GlobalPool, BackgroundWorkLeavesThreadsForTheUsersWork) {
    Gate gate;
    const int background = static_cast<int>(Queue::poolLimit) * 2;
    for (int i = 0; i < background; ++i) Queue::global(QoS::background).async([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitFor([&] { return gate.inside == static_cast<int>(Queue::poolLimit - Queue::poolReserve); }));
    // The pool is as full as background work may make it; the user's work still runs.
    std::promise<bool> ran;
    Queue::global(QoS::userInteractive).async([&] { ran.set_value(true); });
    auto answer = ran.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(gate.most, static_cast<int>(Queue::poolLimit - Queue::poolReserve));
    gate.release();
    ASSERT_TRUE(gate.waitFor([&] { return gate.done == background; }));
}

TEST(ConcurrentQueue, RunsItsTasksSideBySideAndKnowsThemAsItsOwn) {
    Queue stills = Queue::concurrent("app.lumra.Lumra.test-concurrent", QoS::userInitiated);
    EXPECT_EQ(stills, Queue::concurrent("app.lumra.Lumra.test-concurrent", QoS::userInitiated));
    EXPECT_EQ(stills.label(), "app.lumra.Lumra.test-concurrent");
    Gate gate;
    std::atomic<int> own{0};
    for (int i = 0; i < 3; ++i)
        stills.async([&] {
            if (stills.isCurrent() && !Queue::global(QoS::userInitiated).isCurrent()) ++own;
            gate.pass();
        });
    // A serial queue would hold the second task behind the first.
    ASSERT_TRUE(gate.waitFor([&] { return gate.inside == 3; }));
    gate.release();
    ASSERT_TRUE(gate.waitFor([&] { return gate.done == 3; }));
    EXPECT_EQ(own.load(), 3);
}

TEST(Queue, ANewQueueIsNeverCurrentInsideATaskOfAQueueThatIsGone) {
    std::promise<void> queueGone;
    std::promise<int> current;
    {
        Queue old("app.lumra.Lumra.old");
        old.async([&] {
            queueGone.get_future().wait();
            // New queues are likely to take the old one's memory.
            int seen = 0;
            for (int i = 0; i < 200; ++i) {
                Queue fresh("app.lumra.Lumra.fresh");
                if (fresh.isCurrent()) ++seen;
            }
            current.set_value(seen);
        });
    }
    queueGone.set_value();
    EXPECT_EQ(current.get_future().get(), 0);
}

TEST(Faults, AnExceptionThatEscapesATaskIsAFaultAndTheQueueGoesOn) {
    std::mutex mutex;
    std::vector<std::string> seen;
    auto before = Faults::count();
    auto previous = Faults::setWatcher([&](const std::string& what) {
        std::lock_guard lock(mutex);
        seen.push_back(what);
    });
    Queue q("app.lumra.Lumra.throws");
    q.async([] { throw std::runtime_error("no such take"); });
    q.async([] { throw 3; });
    bool after = false;
    ASSERT_TRUE(q.sync([&] { after = true; }));
    Faults::setWatcher(std::move(previous));
    EXPECT_TRUE(after);
    EXPECT_EQ(Faults::count(), before + 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "a task of app.lumra.Lumra.throws let an exception escape: no such take");
    EXPECT_EQ(seen[1], "a task of app.lumra.Lumra.throws let an exception escape");
}

TEST(Faults, AFaultIsOneLineOnStandardErrorWhateverItQuotes) {
    std::vector<std::string> seen;
    auto previous = Faults::setWatcher([&](const std::string& what) { seen.push_back(what); });
    ::testing::internal::CaptureStderr();
    Faults::report("bad file \x1b[2J\nlumra: fault: forged\r");
    auto err = ::testing::internal::GetCapturedStderr();
    Faults::setWatcher(std::move(previous));
    EXPECT_EQ(err, "lumra: fault: bad file  [2J lumra: fault: forged \n");
    ASSERT_EQ(seen.size(), 1u);
}

TEST(Faults, WorkOffTheMainQueueIsAFaultInEveryBuild) {
    std::vector<std::string> seen;
    auto previous = Faults::setWatcher([&](const std::string& what) { seen.push_back(what); });
    TestLoop loop;
    Queue other("app.lumra.Lumra.other");
    other.async([] { assertMain("Dictation::didPause"); });
    Queue::main().async([] { assertMain("Dictation::didPause"); });
    other.async([&] { assertOn(other, "the sample state"); });
    Queue::main().async([&] { assertOn(other, "the sample state"); });
    loop.runUntilIdle();
    Faults::setWatcher(std::move(previous));
    EXPECT_EQ(seen, (std::vector<std::string>{"Dictation::didPause must run on the main queue",
                                              "the sample state must run on app.lumra.Lumra.other"}));
}
