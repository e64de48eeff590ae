#include "platform/system/MemoryPressure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace lumra {

struct MemoryPressure::Impl {
    Queue queue;
    Handler handler;
    int warningFd = -1;
    int criticalFd = -1;
    int stopFd = -1;
    std::thread thread;
    std::mutex mutex;
    bool stopped = false;

    Impl(Queue q, Handler h) : queue(std::move(q)), handler(std::move(h)) {}
};

namespace {

// Unprivileged triggers need a window that is a multiple of 2 s.
int openTrigger(const char* file, const char* spec) {
    int fd = ::open(file, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::write(fd, spec, std::strlen(spec) + 1) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void deliver(const std::shared_ptr<MemoryPressure::Impl>& impl, MemoryPressure::Level level) {
    std::weak_ptr<MemoryPressure::Impl> weak = impl;
    impl->queue.async([weak, level] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex);
            if (self->stopped) return;
        }
        if (self->handler) self->handler(level);
    });
}

}  // namespace

std::unique_ptr<MemoryPressure> MemoryPressure::start(Queue queue, Handler handler, const char* file) {
    auto impl = std::make_shared<Impl>(std::move(queue), std::move(handler));
    impl->warningFd = openTrigger(file, "some 150000 2000000");
    impl->criticalFd = openTrigger(file, "full 500000 2000000");
    if (impl->warningFd >= 0 || impl->criticalFd >= 0) {
        impl->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::weak_ptr<Impl> weak = impl;
        int w = impl->warningFd, c = impl->criticalFd, s = impl->stopFd;
        impl->thread = std::thread([weak, w, c, s] {
            int fds[2] = {w, c};
            for (;;) {
                std::vector<pollfd> p;
                p.push_back({s, POLLIN, 0});
                for (int fd : fds)
                    if (fd >= 0) p.push_back({fd, POLLPRI, 0});
                if (p.size() == 1) return;
                int r = ::poll(p.data(), p.size(), -1);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (p[0].revents) return;
                bool critical = false, warning = false;
                for (std::size_t i = 1; i < p.size(); ++i) {
                    if (p[i].revents & POLLERR) {
                        for (int& fd : fds)
                            if (fd == p[i].fd) fd = -1;  // the trigger went away
                        continue;
                    }
                    if (p[i].revents & POLLPRI) (p[i].fd == c ? critical : warning) = true;
                }
                auto self = weak.lock();
                if (!self) return;
                if (critical) deliver(self, Level::critical);
                else if (warning) deliver(self, Level::warning);
            }
        });
    }
    return std::unique_ptr<MemoryPressure>(new MemoryPressure(impl));
}

bool MemoryPressure::watching() const { return impl_->warningFd >= 0 || impl_->criticalFd >= 0; }

MemoryPressure::~MemoryPressure() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
    }
    if (impl_->stopFd >= 0) {
        uint64_t one = 1;
        (void)!::write(impl_->stopFd, &one, sizeof one);
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    for (int fd : {impl_->warningFd, impl_->criticalFd, impl_->stopFd})
        if (fd >= 0) ::close(fd);
}

}  // namespace lumra
