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
        auto piece = [&sink](std::shared_ptr<WindowWork::Piece> piece, std::string line) {
            return [&sink, piece = std::move(piece), line] {
                auto running = piece->start();
                if (!running) return;
                {
                    std::unique_lock lock(sink.mutex);
                    ++sink.waiting;
                    sink.changed.notify_all();
                    sink.changed.wait(lock, [&] { return sink.gate; });
                }
                if (!running.cancelled()) sink.write(line);
            };
        };
        Queue::global(QoS::utility).async(piece(work->piece(), "under way"));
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
        while (work->piece() != nullptr) std::this_thread::yield();  // cancelled now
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

// Pieces still queued when the window goes keep it waiting for nothing: they
// find the window gone when they start, and do nothing.
TEST(WindowWork, QueuedPiecesNeitherHoldTheWindowNorRunAfterIt) {
    Queue serial("test.window-work");
    std::mutex gate;
    std::unique_lock held(gate);  // the queue's first task holds the queue
    serial.async([&gate] { std::lock_guard wait(gate); });
    std::atomic<int> ran{0};
    auto work = std::make_unique<WindowWork>();
    for (int i = 0; i < 5; ++i)
        serial.async([&ran, piece = work->piece()] {
            if (auto running = piece->start()) ++ran;
        });
    EXPECT_EQ(work->running(), 0);
    work.reset();  // returns at once: nothing runs
    held.unlock();
    serial.sync([] {});
    EXPECT_EQ(ran.load(), 0);
}

TEST(WindowWork, AWindowThatGoesUnderATestLoopLeavesItsPiecesCancelled) {
    TestLoop loop;
    bool wrote = false;
    {
        WindowWork work;
        Queue::global(QoS::utility).async([piece = work.piece(), &wrote] {
            if (auto running = piece->start(); running && !running.cancelled()) wrote = true;
        });
    }  // ends without waiting: the loop runs the piece later, on this thread
    loop.runUntilIdle();
    EXPECT_FALSE(wrote);
}

}  // namespace
}  // namespace lumra
