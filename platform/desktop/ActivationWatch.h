#pragma once
// Tells when the active window changes: the window manager's
// _NET_ACTIVE_WINDOW on the root window, watched through PropertyNotify on a
// connection and thread of its own. Each change is handed to the given queue
// with the new window and its app's pid.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/desktop/XConnection.h"
#include "platform/dispatch/Queue.h"

namespace lumra::desktop {

struct Activation {
    std::optional<WindowId> window;  // none when no window is active
    std::int32_t pid = -1;           // the window's _NET_WM_PID; -1 when none
    bool operator==(const Activation&) const = default;
};

class ActivationWatch {
public:
    using Handler = std::function<void(const Activation&)>;

    // Starts watching; nullptr without an X server. The handler runs on
    // `queue`, once per change of the active window (not for the window
    // active at the start).
    static std::unique_ptr<ActivationWatch> start(Queue queue, Handler handler);
    ~ActivationWatch();  // stops the thread; no handler is queued after it returns
    ActivationWatch(const ActivationWatch&) = delete;
    ActivationWatch& operator=(const ActivationWatch&) = delete;

private:
    ActivationWatch(std::shared_ptr<XConnection> conn, Queue queue, Handler handler);
    void loop();
    Activation read();

    std::shared_ptr<XConnection> conn_;
    Queue queue_;
    std::shared_ptr<Handler> handler_;
    std::shared_ptr<std::atomic<bool>> alive_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace lumra::desktop
