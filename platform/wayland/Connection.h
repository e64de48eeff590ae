#pragma once
// A private connection to the compositor served by a thread of its own: the
// thread waits on the display and a wake descriptor, runs the tasks handed
// to it and dispatches every event, so listeners and requests all run on
// that one thread. `call` waits for a task's answer for a bounded time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

namespace lumra::wayland {

class Connection {
public:
    struct Global {
        std::uint32_t name = 0;
        std::string interface;
        std::uint32_t version = 0;
    };

    // The display WAYLAND_DISPLAY names; nullptr when none answers.
    static std::shared_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // What the compositor offered when the connection opened.
    const std::vector<Global>& globals() const { return globals_; }
    bool offers(const std::string& interface) const { return version(interface) > 0; }
    std::uint32_t version(const std::string& interface) const;

    // On the thread: binds the first global of that interface at no more
    // than `upTo`; nullptr when it is not offered.
    void* bind(const wl_interface* interface, std::uint32_t upTo);
    // The first seat (bound when the connection opened), nullptr without one.
    wl_seat* seat() const { return seat_; }
    wl_display* display() const { return display_; }

    // Runs a task on the thread and waits for it (at most `wait`); false when
    // it did not run in time. Called on the thread itself, it runs at once.
    bool call(const std::function<void()>& task, std::chrono::milliseconds wait = std::chrono::seconds(2));
    // Runs a task on the thread without waiting.
    void post(std::function<void()> task);

    // A backend whose proxies and listeners live on this thread, held by a
    // shared pointer that ends it there: at once when its last holder lets go
    // on the thread, else as the thread's next task. Its proxies are
    // destroyed with no listener running and before its memory goes, and
    // nobody waits on the thread for it (a wait that gives up would leave
    // the proxies with listeners pointing at freed memory).
    template <typename T>
    static std::shared_ptr<T> owned(T* backend, const std::shared_ptr<Connection>& c) {
        std::weak_ptr<Connection> weak = c;
        return std::shared_ptr<T>(backend, [weak](T* p) {
            auto conn = weak.lock();
            if (!conn || conn->onThread()) {
                delete p;
                return;
            }
            conn->post([p, weak] {
                auto keep = weak.lock();
                delete p;
                // The connection's last holder never lets go on its own thread,
                // which its end joins: that last release happens on another.
                if (keep && keep.use_count() == 1) std::thread([last = std::move(keep)] {}).detach();
            });
        });
    }
    bool onThread() const { return std::this_thread::get_id() == threadId_.load(); }
    // On the thread: every request so far has reached the compositor and
    // the events it answered with are dispatched. False when the connection broke.
    bool roundtrip();
    // The compositor closed the connection or it failed.
    bool broken() const { return broken_.load(); }

private:
    Connection() = default;
    void loop();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::vector<Global> globals_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<bool> stop_{false};
    std::atomic<bool> broken_{false};
    int wake_ = -1;
    std::mutex lock_;
    std::vector<std::function<void()>> tasks_;
};

}  // namespace lumra::wayland
