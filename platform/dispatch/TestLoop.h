#pragma once
// Runs every queue, timer and the clock on the test thread in virtual time.
// While one is alive (at most one at a time) Queue::async/after only enqueue,
// sync runs inline, Clock::now() reads virtual seconds, and nothing runs until
// the test calls runUntilIdle() or advance().

#include <chrono>
#include <cstddef>

namespace lumra {

class TestLoop {
public:
    TestLoop();
    ~TestLoop();
    TestLoop(const TestLoop&) = delete;
    TestLoop& operator=(const TestLoop&) = delete;

    // Runs every task that is due now, including tasks they post, and returns how many ran.
    std::size_t runUntilIdle();
    // Moves virtual time forward, running each task when its time comes.
    void advance(double seconds);
    // Runs until no task is left at all, advancing time as needed (bounded).
    void runAll(double maxSeconds = 1e6);

    double now() const;
    // The task running now takes this long: virtual time moves on and
    // nothing else runs meanwhile (a double's call that blocks). Nothing
    // without a loop.
    static void spend(double seconds);
    void setWall(std::chrono::system_clock::time_point wallAtStart);
    std::size_t pending() const;

    static TestLoop* current();
};

}  // namespace lumra
