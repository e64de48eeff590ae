#include "app/window/WindowWork.h"

#include <chrono>

#include "app/startup/Log.h"
#include "platform/dispatch/TestLoop.h"

namespace lumra {

struct WindowWork::State {
    mutable std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool cancelled = false;
};

WindowWork::WindowWork() : state_(std::make_shared<State>()) {}

WindowWork::~WindowWork() { end(); }

std::shared_ptr<WindowWork::Piece> WindowWork::piece() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return nullptr;
    }
    return std::make_shared<Piece>(state_);
}

void WindowWork::end() {
    std::unique_lock lock(state_->mutex);
    state_->cancelled = true;
    if (TestLoop::current()) return;
    // Bounded, so a piece stuck in a system call cannot hold up a quit for good.
    if (!state_->idle.wait_for(lock, std::chrono::seconds(10), [this] { return state_->running == 0; }))
        Log::write("window: work on other threads still running as the window goes");
}

int WindowWork::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

WindowWork::Running WindowWork::Piece::start() const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return {};
        ++state_->running;
    }
    return Running(state_);
}

WindowWork::Running::Running(std::shared_ptr<State> state) : state_(std::move(state)) {}

WindowWork::Running::~Running() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->running;
    state_->idle.notify_all();
}

bool WindowWork::Running::cancelled() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace lumra
