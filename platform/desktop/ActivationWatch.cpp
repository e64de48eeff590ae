#include "platform/desktop/ActivationWatch.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lumra::desktop {

std::unique_ptr<ActivationWatch> ActivationWatch::start(Queue queue, Handler handler) {
    auto conn = XConnection::open();
    if (!conn) return nullptr;
    return std::unique_ptr<ActivationWatch>(new ActivationWatch(std::move(conn), std::move(queue), std::move(handler)));
}

ActivationWatch::ActivationWatch(std::shared_ptr<XConnection> conn, Queue queue, Handler handler)
    : conn_(std::move(conn)),
      queue_(std::move(queue)),
      handler_(std::make_shared<Handler>(std::move(handler))),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    XSelectInput(conn_->display(), conn_->root(), PropertyChangeMask);
    conn_->atom("_NET_ACTIVE_WINDOW");
    XFlush(conn_->display());
    thread_ = std::thread([this] { loop(); });
}

ActivationWatch::~ActivationWatch() {
    alive_->store(false);
    if (wake_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

Activation ActivationWatch::read() {
    Activation a;
    auto w = conn_->longs(conn_->root(), "_NET_ACTIVE_WINDOW");
    if (w.empty() || w[0] == 0) return a;
    a.window = w[0];
    XSync(conn_->display(), False);
    conn_->takeError();
    auto pid = conn_->longs(w[0], "_NET_WM_PID");
    if (!pid.empty() && pid[0] > 0 && !conn_->takeError()) a.pid = static_cast<std::int32_t>(pid[0]);
    return a;
}

void ActivationWatch::loop() {
    Display* d = conn_->display();
    const Atom active = conn_->atom("_NET_ACTIVE_WINDOW");
    Activation last = read();
    while (alive_->load()) {
        if (!XPending(d)) {
            pollfd fds[2] = {{conn_->fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, wake_[0] >= 0 ? 2 : 1, 1000) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (fds[0].revents & (POLLHUP | POLLERR)) break;
            if (!XPending(d)) continue;
        }
        bool changed = false;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.atom == active) changed = true;
        }
        if (!changed) continue;
        Activation now = read();
        if (now == last) continue;
        last = now;
        auto handler = handler_;
        auto alive = alive_;
        queue_.async([handler, alive, now] {
            if (alive->load()) (*handler)(now);
        });
    }
}

}  // namespace lumra::desktop
