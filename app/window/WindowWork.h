#pragma once
// Work a window starts on other threads, tied to the window's life. Each piece
// holds a ticket from the moment it is handed to its queue until it is done
// (or dropped unrun); when the window goes, `end()` cancels every piece and
// waits for those under way, so none touches the window, its hooks or its
// settings afterwards. The pieces ask `cancelled()` before each step that
// reaches outside themselves.

#include <condition_variable>
#include <memory>
#include <mutex>

namespace lumra {

class WindowWork {
public:
    class Ticket;

    WindowWork();
    ~WindowWork();  // ends
    WindowWork(const WindowWork&) = delete;
    WindowWork& operator=(const WindowWork&) = delete;

    // A ticket for one piece of work; none once the work has ended.
    std::shared_ptr<Ticket> ticket();
    // Cancels and waits for the pieces under way (not while a test loop runs
    // the queues on this thread, where they would never run meanwhile).
    void end();
    int running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class WindowWork::Ticket {
public:
    explicit Ticket(std::shared_ptr<State> state);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    bool cancelled() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumra
