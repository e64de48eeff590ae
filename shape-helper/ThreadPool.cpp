#include "ThreadPool.h"

#include <algorithm>
#include <cstdio>
#include <immintrin.h>
#include <sched.h>
#include <unistd.h>

namespace lumra::shape {

namespace {
// Long enough to bridge the gaps between the jobs of one generation (a few
// microseconds of the caller's own work), short enough that an idle or
// unneeded worker soon gives its processor back.
constexpr auto spinTime = std::chrono::microseconds(100);
// The free processors are counted again after this long.
constexpr auto countEvery = std::chrono::milliseconds(100);

// Spins until done() or the spin time is over; true when done() held.
template <typename Done>
bool spinFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}
} // namespace

ThreadPool::ThreadPool(int threads, bool adapt) : adapt_(adapt) {
    for (int i = 1; i < std::max(1, threads); ++i) workers_.emplace_back([this] { work(); });
    seats_.store(static_cast<int>(workers_.size()));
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

int ThreadPool::freeProcessors(int own) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long online = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : static_cast<int>(online);
    // The fourth field: threads runnable right now, over every processor.
    long runnable = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        double a, b, c;
        long total;
        if (std::fscanf(f, "%lf %lf %lf %ld/%ld", &a, &b, &c, &runnable, &total) != 5) runnable = -1;
        std::fclose(f);
    }
    if (runnable < 0) return allowed;
    const long others = std::max(0L, runnable - own);
    // Other programs' threads spread over every processor; those on ours in proportion.
    const long busy = (others * allowed + online / 2) / online;
    return static_cast<int>(std::clamp<long>(allowed - busy, 1, allowed));
}

int ThreadPool::seatsForNextJob() {
    const int workers = static_cast<int>(workers_.size());
    if (!adapt_) return workers;
    const auto now = std::chrono::steady_clock::now();
    if (free_ == 0 || now - counted_ >= countEvery) {
        // Ours that count as runnable: the caller and every worker not asleep.
        const int own = 1 + workers - sleepers_.load(std::memory_order_relaxed);
        free_ = freeProcessors(own);
        counted_ = now;
    }
    // The caller takes one of the free processors itself. Never fewer than
    // half the threads: the system shares a busy machine out thread by
    // thread, so a single thread gets a small share of it, and prompts timed
    // on a machine kept busy by others ran slower with the pool cut to one
    // thread than with all eight.
    return std::clamp(free_ - 1, workers / 2, workers);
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

// One of the job's seats for a worker, while any are left: the generation in
// the high half, the seats in bits 16-31 and those taken in the low 16.
bool ThreadPool::takeSeat(uint32_t generation) {
    uint64_t s = seatTicket_.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<uint32_t>(s >> 32) != generation) return false;
        if ((s & 0xFFFFu) >= ((s >> 16) & 0xFFFFu)) return false;
        if (seatTicket_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) return true;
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
        // The count cannot change before this batch is counted: the job is
        // not over until it is.
        const size_t n = count_.load(std::memory_order_relaxed);
        if (done_.fetch_add(e - b, std::memory_order_acq_rel) + (e - b) == n) {
            // The job's last batch: the caller may be asleep waiting for it.
            finished_.store(generation, std::memory_order_seq_cst);
            if (callerAsleep_.load(std::memory_order_seq_cst)) finished_.notify_one();
        }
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
    // No more workers than there are parts of the job beyond the caller's.
    const int seats = static_cast<int>(std::min<size_t>(static_cast<size_t>(seatsForNextJob()), n - 1));
    seats_.store(seats, std::memory_order_relaxed);
    seatTicket_.store(static_cast<uint64_t>(gen) << 32 | static_cast<uint64_t>(seats) << 16, std::memory_order_relaxed);
    generation_.store(gen, std::memory_order_seq_cst);
    const int sleepers = sleepers_.load(std::memory_order_seq_cst);
    if (sleepers > 0 && seats > 0) {
        // Taking the lock orders this wake-up after a sleeper's last check.
        { std::lock_guard lock(mutex_); }
        if (seats >= sleepers) {
            wake_.notify_all();
        } else {
            // Workers still spinning take their seats first; one woken for a
            // seat already taken goes back to sleep.
            for (int i = 0; i < seats; ++i) wake_.notify_one();
        }
    }
    drain(gen, task, ctx);
    // Only tasks already claimed remain; late workers find nothing to take.
    // A worker the system holds up can keep the job open for a while: the
    // caller sleeps rather than spin on a processor the worker may need.
    // The job ends when its last batch's thread has said so, not when the
    // count is full: one held up between counting and saying would otherwise
    // say it during the next job and put the older generation back, and the
    // caller would wait for that job's end for ever.
    if (!spinFor([&] { return finished_.load(std::memory_order_acquire) == gen; })) {
        callerAsleep_.store(true, std::memory_order_seq_cst);
        for (uint32_t f = finished_.load(std::memory_order_seq_cst); f != gen; f = finished_.load(std::memory_order_seq_cst)) finished_.wait(f);
        callerAsleep_.store(false, std::memory_order_relaxed);
    }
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
    // A worker left out of the last job sleeps at once: the machine is busy.
    bool spin = true;
    for (;;) {
        if (!spin || !spinFor([&] { return generation_.load(std::memory_order_acquire) != seen; })) {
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
        spin = takeSeat(seen);
        if (spin) drain(seen, task_.load(std::memory_order_relaxed), ctx_.load(std::memory_order_relaxed));
    }
}

} // namespace lumra::shape
