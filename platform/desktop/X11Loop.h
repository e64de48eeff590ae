#pragma once
// A private X connection served by a thread of its own: the thread waits on
// the connection and a wake pipe, runs the tasks handed to it and gives every
// event to a handler. Nothing else touches the connection, so no other
// thread ever waits on it for long; `call` waits for a task's answer for at
// most a second. X errors on this connection are caught and counted, never
// fatal.

#include <chrono>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace lumra {

class X11Loop {
public:
    // Opens the display named by DISPLAY; `ok()` says whether it worked.
    X11Loop(std::string name, std::function<void(Display*, XEvent&)> handler);
    ~X11Loop();
    X11Loop(const X11Loop&) = delete;
    X11Loop& operator=(const X11Loop&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Starts the thread; setup runs on it first.
    void run(std::function<void(Display*)> setup = {});

    // Runs a task on the thread without waiting.
    void post(std::function<void(Display*)> task);
    // Runs a task on the thread and waits for it (at most `wait`); false when
    // it did not run in time. Called on the thread itself, it runs at once.
    bool call(const std::function<void(Display*)>& task, std::chrono::milliseconds wait = std::chrono::seconds(1));

    // On the thread: the X error code of requests since the last reset (0: none).
    static int takeError(Display* display);
    static void resetError(Display* display);

    // X server time (milliseconds) as seconds on the monotonic clock. The
    // server counts on the same clock on one machine; when an event's time
    // does not fit (another clock, or a minute old), its arrival time is used.
    static double monotonic(unsigned long serverTime);

private:
    void loop();
    std::string name_;
    Display* display_ = nullptr;
    std::function<void(Display*, XEvent&)> handler_;
    std::thread thread_;
    // Set by the loop's thread as it starts, read by callers on any thread.
    std::atomic<std::thread::id> threadID_{};
    int wake_[2] = {-1, -1};
    std::mutex lock_;
    std::vector<std::function<void(Display*)>> tasks_;
    bool stopping_ = false;
};

}  // namespace lumra
