#include "platform/desktop/X11Loop.h"

#include <cmath>
#include <future>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "platform/dispatch/Clock.h"

namespace lumra {

namespace {

// Never destroyed: a loop may end in the exit handlers (held by a stored
// rule), after function statics made later than its own start are gone.
std::mutex& errorsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<Display*, int>& errors() {
    static auto* e = new std::map<Display*, int>;
    return *e;
}
XErrorHandler previous = nullptr;

int onError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard guard(errorsLock());
        auto it = errors().find(display);
        if (it != errors().end()) {
            if (!it->second) it->second = event->error_code;
            return 0;
        }
    }
    // Another connection's error goes to whoever handled errors before.
    return previous ? previous(display, event) : 0;
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] { previous = XSetErrorHandler(onError); });
}

}  // namespace

X11Loop::X11Loop(std::string name, std::function<void(Display*, XEvent&)> handler)
    : name_(std::move(name)), handler_(std::move(handler)) {
    installHandler();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    {
        std::lock_guard guard(errorsLock());
        errors()[display_] = 0;
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

X11Loop::~X11Loop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    if (wake_[1] >= 0) {
        char b = 1;
        [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (display_) {
        {
            std::lock_guard guard(errorsLock());
            errors().erase(display_);
        }
        XCloseDisplay(display_);
    }
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void X11Loop::run(std::function<void(Display*)> setup) {
    if (!display_ || thread_.joinable()) return;
    if (setup) post(std::move(setup));
    thread_ = std::thread([this] { loop(); });
}

void X11Loop::post(std::function<void(Display*)> task) {
    {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
    }
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
}

bool X11Loop::call(const std::function<void(Display*)>& task, std::chrono::milliseconds wait) {
    if (!display_) return false;
    if (std::this_thread::get_id() == threadID_.load()) {
        task(display_);
        return true;
    }
    if (!thread_.joinable()) return false;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post([task, done](Display* d) {
        task(d);
        done->set_value();
    });
    return future.wait_for(wait) == std::future_status::ready;
}

int X11Loop::takeError(Display* display) {
    std::lock_guard guard(errorsLock());
    auto it = errors().find(display);
    if (it == errors().end()) return 0;
    int code = it->second;
    it->second = 0;
    return code;
}

void X11Loop::resetError(Display* display) { takeError(display); }

double X11Loop::monotonic(unsigned long serverTime) {
    double now = Clock::now();
    auto nowMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(now * 1000.0)));
    std::uint32_t age = nowMs - static_cast<std::uint32_t>(serverTime);
    if (age < 60000) return now - age / 1000.0;
    // Ahead of ours (a coarser clock), another clock, or a minute old.
    return now;
}

void X11Loop::loop() {
    threadID_.store(std::this_thread::get_id());
    int xfd = ConnectionNumber(display_);
    for (;;) {
        std::vector<std::function<void(Display*)>> tasks;
        {
            std::lock_guard guard(lock_);
            if (stopping_) return;
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t(display_);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (handler_) handler_(display_, event);
        }
        XFlush(display_);
        // A flush can read what has arrived into the client's own queues; an
        // event caught there is no longer on the socket and would sit out the
        // whole poll.
        if (XEventsQueued(display_, QueuedAfterReading) > 0) continue;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, 1000);
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
    }
}

}  // namespace lumra
