#include "ThreadPool.h"

#include <algorithm>
#include <immintrin.h>

namespace lumra::shape {

namespace {
constexpr int spinRounds = 200000;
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

void ThreadPool::drain() {
    for (;;) {
        size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) break;
        task_(ctx_, i);
    }
}

void ThreadPool::run(size_t n, Task task, void* ctx) {
    {
        std::lock_guard lock(mutex_);
        task_ = task;
        ctx_ = ctx;
        count_ = n;
        next_.store(0, std::memory_order_relaxed);
        busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    drain();
    while (busy_.load(std::memory_order_acquire) > 0) _mm_pause();
}

void ThreadPool::work() {
    uint64_t seen = 0;
    for (;;) {
        int spins = 0;
        while (generation_.load(std::memory_order_acquire) == seen && spins < spinRounds) {
            _mm_pause();
            ++spins;
        }
        if (generation_.load(std::memory_order_acquire) == seen) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load() != seen; });
        }
        {
            std::lock_guard lock(mutex_);
            seen = generation_.load();
            if (stop_) return;
        }
        drain();
        busy_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

} // namespace lumra::shape
