#pragma once
// Work a window starts on other threads, tied to the window's life. A piece is
// handed to its queue with a `Piece`; when it starts it takes a `Running`
// guard, which is empty once the window has gone (the piece then does
// nothing). `end()`, when the window goes, cancels every piece and waits for
// those running, so none touches the window, its hooks or its settings
// afterwards; pieces still queued cost the window nothing. A running piece
// asks `cancelled()` before each step that reaches outside itself.

#include <condition_variable>
#include <memory>
#include <mutex>

namespace lumra {

class WindowWork {
public:
    class Piece;
    class Running;

    WindowWork();
    ~WindowWork();  // ends
    WindowWork(const WindowWork&) = delete;
    WindowWork& operator=(const WindowWork&) = delete;

    // For one piece of work; none once the work has ended.
    std::shared_ptr<Piece> piece();
    // Cancels and waits for the pieces running (not while a test loop runs
    // the queues on this thread, where none runs meanwhile).
    void end();
    int running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class WindowWork::Running {
public:
    Running() = default;
    explicit Running(std::shared_ptr<State> state);
    Running(Running&& other) noexcept : state_(std::move(other.state_)) {}
    Running& operator=(Running&&) = delete;
    ~Running();
    explicit operator bool() const { return state_ != nullptr; }
    bool cancelled() const;

private:
    std::shared_ptr<State> state_;
};

class WindowWork::Piece {
public:
    explicit Piece(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The piece starts now: an empty guard when the window has gone.
    Running start() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumra
