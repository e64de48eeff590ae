#include "ThreadPool.h"

#include <algorithm>
#include <immintrin.h>

namespace lumra::shape {

namespace {
constexpr int spinRounds = 100000;
}

ThreadPool::ThreadPool(int threads) {
    for (int i = 1; i < std::max(1, threads); ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    stop_.store(true);
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

int ThreadPool::defaultThreads() {
    unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw == 0 ? 1u : hw, 1u, 8u));
}

// Takes a batch of indices of the job with this generation, if any are left.
bool ThreadPool::claim(uint32_t generation, size_t& begin, size_t& end) {
    uint64_t t = ticket_.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<uint32_t>(t >> 32) != generation) return false;
        size_t i = static_cast<size_t>(t & 0xFFFFFFFFu);
        size_t n = count_.load(std::memory_order_acquire);
        if (i >= n) return false;
        // Small claims: a thread that is held up (the machine is shared) keeps
        // little of the job from the others.
        size_t take = std::min(n - i, std::max<size_t>(1, n / (workers_.size() * 8 + 8)));
        if (ticket_.compare_exchange_weak(t, t + take, std::memory_order_acq_rel)) {
            begin = i;
            end = i + take;
            return true;
        }
    }
}

void ThreadPool::drain(uint32_t generation, Task task, void* ctx) {
    size_t b, e;
    while (claim(generation, b, e)) {
        // A task that throws (an allocation that fails) must not end a worker
        // nor leave the caller waiting: the batch counts as done, the rest of
        // the job is skipped, and the caller rethrows the first exception.
        if (!failed_.load(std::memory_order_acquire)) {
            try {
                for (size_t i = b; i < e; ++i) task(ctx, i);
            } catch (...) {
                std::lock_guard lock(errorMutex_);
                if (!error_) error_ = std::current_exception();
                failed_.store(true, std::memory_order_release);
            }
        }
        done_.fetch_add(e - b, std::memory_order_acq_rel);
    }
}

void ThreadPool::run(size_t n, Task task, void* ctx) {
    // One caller at a time: the generation is this thread's to advance.
    const uint32_t gen = generation_.load(std::memory_order_relaxed) + 1;
    // The ticket moves to the new generation first: a worker still looping on
    // the previous job can no longer claim anything once the count changes.
    ticket_.store(static_cast<uint64_t>(gen) << 32, std::memory_order_seq_cst);
    failed_.store(false, std::memory_order_relaxed);
    task_.store(task, std::memory_order_relaxed);
    ctx_.store(ctx, std::memory_order_relaxed);
    count_.store(n, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    generation_.store(gen, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        // Taking the lock orders this wake-up after a sleeper's last check.
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }
    drain(gen, task, ctx);
    // Only tasks already claimed remain; late workers find nothing to take.
    while (done_.load(std::memory_order_acquire) < n) _mm_pause();
    if (failed_.load(std::memory_order_acquire)) {
        std::exception_ptr error;
        {
            std::lock_guard lock(errorMutex_);
            std::swap(error, error_);
        }
        std::rethrow_exception(error);
    }
}

void ThreadPool::work() {
    uint32_t seen = 0;
    for (;;) {
        int spins = 0;
        while (generation_.load(std::memory_order_acquire) == seen && spins < spinRounds) {
            _mm_pause();
            ++spins;
        }
        if (generation_.load(std::memory_order_seq_cst) == seen) {
            std::unique_lock lock(mutex_);
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            wake_.wait(lock, [&] { return generation_.load(std::memory_order_seq_cst) != seen; });
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
        // The generation before the stop flag: the destructor sets the flag
        // before its last step of the generation, so a worker that takes that
        // step as its own sees the flag and does not sleep on it for ever.
        seen = generation_.load(std::memory_order_seq_cst);
        if (stop_.load(std::memory_order_seq_cst)) return;
        drain(seen, task_.load(std::memory_order_relaxed), ctx_.load(std::memory_order_relaxed));
    }
}

} // namespace lumra::shape
