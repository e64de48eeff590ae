#include "platform/wayland/Connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>

#include <wayland-client.h>

namespace lumra::wayland {

namespace {

void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    static_cast<std::vector<Connection::Global>*>(data)->push_back({name, interface, version});
}

void onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* globals = static_cast<std::vector<Connection::Global>*>(data);
    std::erase_if(*globals, [name](const Connection::Global& g) { return g.name == name; });
}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

}  // namespace

std::shared_ptr<Connection> Connection::open() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    std::shared_ptr<Connection> c(new Connection());
    c->display_ = display;
    c->registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(c->registry_, &registryListener, &c->globals_);
    if (wl_display_roundtrip(display) < 0) return nullptr;
    for (const auto& g : c->globals_) {
        if (g.interface == wl_seat_interface.name) {
            c->seat_ = static_cast<wl_seat*>(
                wl_registry_bind(c->registry_, g.name, &wl_seat_interface, std::min<std::uint32_t>(g.version, 5)));
            break;
        }
    }
    if (wl_display_roundtrip(display) < 0) return nullptr;
    c->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c->wake_ < 0) return nullptr;
    std::promise<void> started;
    auto ready = started.get_future();
    c->thread_ = std::thread([raw = c.get(), &started] {
        raw->threadId_ = std::this_thread::get_id();
        started.set_value();
        raw->loop();
    });
    ready.wait();
    return c;
}

Connection::~Connection() {
    if (thread_.joinable()) {
        stop_ = true;
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (display_) {
        // Proxies the backends still hold go with the display.
        wl_display_disconnect(display_);
    }
}

std::uint32_t Connection::version(const std::string& interface) const {
    for (const auto& g : globals_)
        if (g.interface == interface) return g.version;
    return 0;
}

void* Connection::bind(const wl_interface* interface, std::uint32_t upTo) {
    for (const auto& g : globals_)
        if (g.interface == interface->name)
            return wl_registry_bind(registry_, g.name, interface, std::min(g.version, upTo));
    return nullptr;
}

void Connection::post(std::function<void()> task) {
    {
        std::lock_guard l(lock_);
        tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

bool Connection::call(const std::function<void()>& task, std::chrono::milliseconds wait) {
    if (onThread()) {
        task();
        return true;
    }
    // A task that has not started in time never runs (the caller's state it
    // refers to is gone); one that has started is waited for to its end.
    enum class Stage { pending, running, done, abandoned };
    struct State {
        std::mutex m;
        std::condition_variable cv;
        Stage stage = Stage::pending;
    };
    auto state = std::make_shared<State>();
    const std::function<void()>* run = &task;
    post([state, run] {
        {
            std::lock_guard l(state->m);
            if (state->stage == Stage::abandoned) return;
            state->stage = Stage::running;
        }
        (*run)();
        std::lock_guard l(state->m);
        state->stage = Stage::done;
        state->cv.notify_all();
    });
    std::unique_lock l(state->m);
    if (state->cv.wait_for(l, wait, [&] { return state->stage == Stage::done; })) return true;
    if (state->stage == Stage::pending) {
        state->stage = Stage::abandoned;
        return false;
    }
    state->cv.wait(l, [&] { return state->stage == Stage::done; });
    return true;
}

bool Connection::roundtrip() {
    if (broken_) return false;
    if (wl_display_roundtrip(display_) < 0) {
        broken_ = true;
        return false;
    }
    return true;
}

void Connection::loop() {
    const int fd = wl_display_get_fd(display_);
    while (!stop_) {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard l(lock_);
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t();
        if (broken_) {
            // Nothing more to read; tasks still run so callers get answers.
            pollfd p{wake_, POLLIN, 0};
            if (poll(&p, 1, -1) > 0) {
                std::uint64_t n;
                (void)!::read(wake_, &n, sizeof n);
            }
            continue;
        }
        while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
        // A full socket leaves requests unsent: wait until it takes them too.
        const bool unsent = wl_display_flush(display_) < 0 && errno == EAGAIN;
        pollfd p[2] = {{fd, static_cast<short>(unsent ? POLLIN | POLLOUT : POLLIN), 0}, {wake_, POLLIN, 0}};
        const int r = poll(p, 2, -1);
        if (r > 0 && (p[0].revents & POLLIN)) {
            if (wl_display_read_events(display_) < 0) broken_ = true;
        } else {
            wl_display_cancel_read(display_);
        }
        if (r > 0 && (p[0].revents & (POLLERR | POLLHUP))) broken_ = true;
        if (r > 0 && (p[1].revents & POLLIN)) {
            std::uint64_t n;
            (void)!::read(wake_, &n, sizeof n);
        }
        if (wl_display_dispatch_pending(display_) < 0) broken_ = true;
    }
}

}  // namespace lumra::wayland
