#pragma once
// One pool of worker threads for every kernel. Workers spin for a moment
// between the many small jobs of a generation and then sleep, so an idle
// helper uses no processor time; the caller, waiting for a job's last part,
// sleeps too once the wait is longer than a moment. A job takes no more
// threads than the machine has processors free (but at least half of them):
// on a loaded machine a worker that the system holds up keeps the part it
// claimed from everyone else.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace lumra::shape {

class ThreadPool {
public:
    // threads: the most a job uses (the caller counts as one). adapt: fewer
    // when other programs keep the processors busy.
    explicit ThreadPool(int threads, bool adapt = true);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }
    // The threads the last job was given (the caller included).
    int active() const { return seats_.load(std::memory_order_relaxed) + 1; }

    // Calls fn(i) for every i in [0, n), spread over the pool and the caller.
    // When a call throws, the job's other calls may be skipped and the first
    // exception is rethrown here, on the caller's thread.
    template <typename Fn>
    void parallelFor(size_t n, Fn&& fn) {
        if (n == 0) return;
        if (n == 1 || workers_.empty()) {
            for (size_t i = 0; i < n; ++i) fn(i);
            return;
        }
        run(n, [](void* ctx, size_t i) { (*static_cast<std::remove_reference_t<Fn>*>(ctx))(i); }, &fn);
    }

    // The threads the helper uses on this machine.
    static int defaultThreads();
    // Processors this process may run on that no other program keeps busy:
    // from the system's count of runnable threads, less `own` of ours.
    static int freeProcessors(int own);

private:
    using Task = void (*)(void*, size_t);
    void run(size_t n, Task task, void* ctx);
    void work();
    void drain(uint32_t generation, Task task, void* ctx);
    bool claim(uint32_t generation, size_t& begin, size_t& end);
    bool takeSeat(uint32_t generation);
    int seatsForNextJob();

    std::vector<std::thread> workers_;
    const bool adapt_;
    std::mutex mutex_;
    std::condition_variable wake_;
    alignas(64) std::atomic<uint32_t> generation_{0};
    // The job's generation in the high half and its next index in the low
    // half: a worker still holding an older job can never claim a newer one.
    alignas(64) std::atomic<uint64_t> ticket_{0};
    alignas(64) std::atomic<size_t> done_{0};
    alignas(64) std::atomic<size_t> count_{0};
    // Workers that may join the job, as ticket_: the generation high, the
    // seats taken low.
    alignas(64) std::atomic<uint64_t> seatTicket_{0};
    std::atomic<int> seats_{0};
    // The generation of the last job whose every index is done; the caller
    // sleeps on it when the job's end is slow to come.
    alignas(64) std::atomic<uint32_t> finished_{0};
    std::atomic<bool> callerAsleep_{false};
    // Published before the generation; a worker that reads a newer task than
    // its generation can claim nothing of it.
    std::atomic<Task> task_{nullptr};
    std::atomic<void*> ctx_{nullptr};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
    // The job's first exception, rethrown to the caller once every index is done.
    std::atomic<bool> failed_{false};
    std::mutex errorMutex_;
    std::exception_ptr error_;
    // When the free processors were last counted, and what was found.
    std::chrono::steady_clock::time_point counted_{};
    int free_ = 0;
};

} // namespace lumra::shape
