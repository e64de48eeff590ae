// Work on the pool tied to a window's life: the window waits for a piece under
// way, a piece not yet started does nothing once the window is gone, and a
// sink shared with the pool is only ever written while the window lives.
#include "app/window/WindowWork.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestLoop.h"

namespace lumra {
namespace {

// A sink the pool writes to: it takes a lock, and says when it is written.
struct Sink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool gate = false;  // the pieces wait for it before they write
    int waiting = 0;
    void write(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
        changed.notify_all();
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
};

TEST(WindowWork, TheWindowWaitsForWorkUnderWayAndLaterWorkDoesNothing) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Sink sink;
        auto work = std::make_unique<WindowWork>();
        auto piece = [&sink](std::shared_ptr<WindowWork::Ticket> ticket, std::string line) {
            return [&sink, ticket = std::move(ticket), line] {
                {
                    std::unique_lock lock(sink.mutex);
                    ++sink.waiting;
                    sink.changed.notify_all();
                    sink.changed.wait(lock, [&] { return sink.gate; });
                }
                if (!ticket->cancelled()) sink.write(line);
            };
        };
        Queue::global(QoS::utility).async(piece(work->ticket(), "under way"));
        {
            std::unique_lock lock(sink.mutex);
            sink.changed.wait(lock, [&] { return sink.waiting == 1; });
        }
        EXPECT_EQ(work->running(), 1);
        // The window goes while the piece waits: it is cancelled, and the
        // window's end waits for it to finish.
        std::atomic<bool> ended{false};
        std::thread closer([&] {
            work->end();
            ended = true;
        });
        while (work->ticket() != nullptr) std::this_thread::yield();  // cancelled now
        EXPECT_FALSE(ended.load());
        {
            std::lock_guard lock(sink.mutex);
            sink.gate = true;
            sink.changed.notify_all();
        }
        closer.join();
        EXPECT_TRUE(ended.load());
        EXPECT_EQ(work->running(), 0);
        work.reset();
        EXPECT_EQ(sink.size(), 0u) << "nothing written once the window went";
    }
}

TEST(WindowWork, AWindowThatGoesUnderATestLoopLeavesItsPiecesCancelled) {
    TestLoop loop;
    bool wrote = false;
    {
        WindowWork work;
        auto ticket = work.ticket();
        Queue::global(QoS::utility).async([ticket, &wrote] {
            if (!ticket->cancelled()) wrote = true;
        });
    }  // ends without waiting: the loop runs the piece later, on this thread
    loop.runUntilIdle();
    EXPECT_FALSE(wrote);
}

}  // namespace
}  // namespace lumra
