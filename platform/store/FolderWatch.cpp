#include "platform/store/FolderWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace lumra {

std::unique_ptr<FolderWatch> FolderWatch::open(const std::filesystem::path& folder, Queue queue,
                                               std::function<void(Event)> handler) {
    std::unique_ptr<FolderWatch> watch(new FolderWatch);
    watch->fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch->fd_ < 0) return nullptr;
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                          IN_ONLYDIR | IN_DONT_FOLLOW;
    if (::inotify_add_watch(watch->fd_, folder.c_str(), mask) < 0) return nullptr;
    if (::pipe2(watch->stop_, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    watch->queue_ = std::move(queue);
    watch->handler_ = std::make_shared<std::function<void(Event)>>(std::move(handler));
    watch->thread_ = std::thread([w = watch.get()] { w->run(); });
    return watch;
}

FolderWatch::~FolderWatch() {
    if (thread_.joinable()) {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(stop_[1], &byte, 1);
        thread_.join();
    }
    // A handler already posted may still run: it holds its own copy.
    for (int fd : {fd_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
}

void FolderWatch::run() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        Event event;
        ssize_t got;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + got;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) event.gone = true;
                if (e->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) event.entries = true;
                p += sizeof(inotify_event) + e->len;
            }
        }
        if (event.entries || event.gone) {
            auto handler = handler_;
            queue_.async([handler, event] { (*handler)(event); });
        }
        if (event.gone) return;  // the watch ended with its folder
    }
}

}  // namespace lumra
