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
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

int ThreadPool::defaultThreads() {
    unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw == 0 ? 1u : hw, 1u, 8u));
}

bool ThreadPool::claim(uint32_t generation, size_t& index) {
    uint64_t t = ticket_.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<uint32_t>(t >> 32) != generation) return false;
        size_t i = static_cast<size_t>(t & 0xFFFFFFFFu);
        if (i >= count_.load(std::memory_order_acquire)) return false;
        if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) {
            index = i;
            return true;
        }
    }
}

void ThreadPool::drain(uint32_t generation, Task task, void* ctx) {
    size_t i;
    while (claim(generation, i)) {
        task(ctx, i);
        done_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::run(size_t n, Task task, void* ctx) {
    uint32_t gen;
    {
        std::lock_guard lock(mutex_);
        gen = generation_.load() + 1;
        task_ = task;
        ctx_ = ctx;
        count_.store(n, std::memory_order_release);
        done_.store(0, std::memory_order_relaxed);
        ticket_.store(static_cast<uint64_t>(gen) << 32, std::memory_order_release);
        generation_.store(gen, std::memory_order_release);
    }
    wake_.notify_all();
    drain(gen, task, ctx);
    // Only tasks already claimed remain; late workers find nothing to take.
    while (done_.load(std::memory_order_acquire) < n) _mm_pause();
}

void ThreadPool::work() {
    uint32_t seen = 0;
    for (;;) {
        int spins = 0;
        while (generation_.load(std::memory_order_acquire) == seen && spins < spinRounds) {
            _mm_pause();
            ++spins;
        }
        Task task;
        void* ctx;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load() != seen; });
            if (stop_) return;
            seen = generation_.load();
            task = task_;
            ctx = ctx_;
        }
        drain(seen, task, ctx);
    }
}

} // namespace lumra::shape
