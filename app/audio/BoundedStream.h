#pragma once
// A single-producer, single-consumer stream that keeps the oldest `limit`
// elements and drops new ones while full. The producer never blocks; the
// consumer blocks in next() until an element or the end arrives.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace lumra {

template <typename T>
class BoundedStream {
public:
    enum class Yield { enqueued, dropped, terminated };

    explicit BoundedStream(std::size_t limit) : limit_(limit) {}

    Yield yield(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (terminated_ || finished_) return Yield::terminated;
        if (items_.size() >= limit_) return Yield::dropped;
        items_.push_back(std::move(value));
        cv_.notify_one();
        return Yield::enqueued;
    }
    // No more elements; the consumer still receives those queued, then the end.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        cv_.notify_all();
    }
    // The consumer is gone: later yields report terminated, next() ends at once.
    void terminate() {
        std::lock_guard<std::mutex> lock(mutex_);
        terminated_ = true;
        items_.clear();
        cv_.notify_all();
    }
    // The next element, or nullopt at the end.
    std::optional<T> next() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return !items_.empty() || finished_ || terminated_; });
        if (terminated_ || items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }
    bool isFinished() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_ || terminated_;
    }

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
    bool finished_ = false;
    bool terminated_ = false;
};

}  // namespace lumra
