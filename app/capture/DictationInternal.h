#pragma once
// Pieces shared by the engine's source files only.

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "app/audio/StretchFiles.h"
#include "app/capture/Dictation.h"
#include "app/capture/DictationMeta.h"
#include "app/capture/SampleSide.h"
#include "app/startup/InternetDate.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/TestLoop.h"

namespace lumra {

// A one-shot signal a waiter can wait on with a bound; under a TestLoop the
// wait runs the loop's due work instead of blocking the test thread.
class Dictation::Latch {
public:
    void signal() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
    }
    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // True when signalled within the given seconds.
    bool waitFor(double seconds) {
        if (auto* loop = TestLoop::current()) {
            double deadline = loop->now() + seconds;
            for (;;) {
                loop->runUntilIdle();
                if (isDone()) return true;
                if (loop->now() >= deadline) return false;
                loop->advance(std::min(0.01, deadline - loop->now()));
            }
        }
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// The words of a paused take's stretches so far. Completes once; callbacks added
// before or after run with the map.
class Dictation::WordsTask {
public:
    void complete(StretchWords words) {
        std::vector<std::function<void(const StretchWords&)>> waiting;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            words_ = std::move(words);
            waiting.swap(waiters_);
        }
        for (auto& w : waiting) w(words_);
    }
    void whenDone(std::function<void(const StretchWords&)> then) {
        {
            std::lock_guard lock(mutex_);
            if (!done_) {
                waiters_.push_back(std::move(then));
                return;
            }
        }
        then(words_);
    }

private:
    std::mutex mutex_;
    bool done_ = false;
    StretchWords words_;
    std::vector<std::function<void(const StretchWords&)>> waiters_;
};

template <typename F>
void Dictation::onMain(F&& body) const {
    std::weak_ptr<const Dictation> weak = weak_from_this();
    Queue::main().async([weak, body = std::forward<F>(body)]() mutable {
        if (auto self = weak.lock()) body(const_cast<Dictation&>(*self));
    });
}
template <typename F>
void Dictation::onSample(F&& body) const {
    std::weak_ptr<const Dictation> weak = weak_from_this();
    sampleQueue_.async([weak, body = std::forward<F>(body)]() mutable {
        if (auto self = weak.lock()) body(const_cast<Dictation&>(*self));
    });
}
template <typename F>
void Dictation::onFile(F&& body) const {
    std::weak_ptr<const Dictation> weak = weak_from_this();
    fileQueue_.async([weak, body = std::forward<F>(body)]() mutable {
        if (auto self = weak.lock()) body(const_cast<Dictation&>(*self));
    });
}

namespace dictation_detail {
inline std::string nowISO() { return InternetDate::format(Clock::wall()); }
inline std::string folderName(const std::filesystem::path& dir) { return dir.filename().string(); }
// Outside text in a log line: one line, no control characters.
inline std::string outside(const std::string& text) { return TakeLog::oneLine(text); }
inline std::string ms(double seconds) { return std::to_string(static_cast<long long>(std::llround(seconds * 1000))); }
}  // namespace dictation_detail

}  // namespace lumra
