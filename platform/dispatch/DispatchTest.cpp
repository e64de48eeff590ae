#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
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
