#include "platform/system/MemoryPressure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace lumra {

struct MemoryPressure::Impl {
    Queue queue;
    Handler handler;
    Files files;
    int warningFd = -1;
    int criticalFd = -1;
    int stopFd = -1;
    bool readable = false;
    std::thread thread;
    std::mutex mutex;
    bool stopped = false;

    Impl(Queue q, Handler h, Files f) : queue(std::move(q)), handler(std::move(h)), files(std::move(f)) {}
};

namespace {

// Unprivileged triggers need a window that is a multiple of 2 s.
int openTrigger(const std::string& file, const char* spec) {
    if (file.empty()) return -1;
    int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::write(fd, spec, std::strlen(spec) + 1) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<MemoryPressure::Totals> readTotals(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return MemoryPressure::parse(std::string(buffer, static_cast<std::size_t>(n)));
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

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Sample {
    double at;
    MemoryPressure::Totals totals;
};

}  // namespace

std::optional<MemoryPressure::Totals> MemoryPressure::parse(const std::string& text) {
    Totals t;
    bool some = false, full = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto at = line.find(" total=");
        if (at == std::string::npos) continue;
        long long value = 0;
        try {
            value = std::stoll(line.substr(at + 7));
        } catch (...) {
            continue;
        }
        if (line.rfind("some ", 0) == 0) t.some = value, some = true;
        else if (line.rfind("full ", 0) == 0) t.full = value, full = true;
    }
    if (!some && !full) return std::nullopt;
    return t;
}

std::unique_ptr<MemoryPressure> MemoryPressure::start(Queue queue, Handler handler, Files files) {
    auto impl = std::make_shared<Impl>(std::move(queue), std::move(handler), std::move(files));
    const auto first = readTotals(impl->files.totals);
    impl->readable = first.has_value();
    if (!first) return std::unique_ptr<MemoryPressure>(new MemoryPressure(impl));
    const std::string window = std::to_string(static_cast<long long>(impl->files.window * 1e6));
    impl->warningFd = openTrigger(impl->files.triggers, ("some " + std::to_string(warningStall) + " " + window).c_str());
    impl->criticalFd = openTrigger(impl->files.triggers, ("full " + std::to_string(criticalStall) + " " + window).c_str());
    impl->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stopFd < 0) {
        impl->readable = false;
        return std::unique_ptr<MemoryPressure>(new MemoryPressure(impl));
    }
    std::weak_ptr<Impl> weak = impl;
    const int w = impl->warningFd, c = impl->criticalFd, s = impl->stopFd;
    const std::string totalsFile = impl->files.totals;
    const double span = impl->files.window;
    const Sample start{steadySeconds(), *first};
    impl->thread = std::thread([weak, w, c, s, totalsFile, span, start] {
        int fds[2] = {w, c};
        // The totals a window ago and since: what a wake-up is weighed on.
        std::deque<Sample> seen{start};
        const int timeout = std::max(1, static_cast<int>(span * 1000));
        for (;;) {
            std::vector<pollfd> p;
            p.push_back({s, POLLIN, 0});
            for (int fd : fds)
                if (fd >= 0) p.push_back({fd, POLLPRI, 0});
            int r = ::poll(p.data(), p.size(), timeout);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[0].revents) return;
            for (std::size_t i = 1; i < p.size(); ++i)
                if (p[i].revents & POLLERR)
                    for (int& fd : fds)
                        if (fd == p[i].fd) fd = -1;  // the trigger went away
            const auto now = readTotals(totalsFile);
            if (!now) continue;
            const double at = steadySeconds();
            // The newest sample at least a window old (or the first): the
            // stall since it holds the whole last window's.
            const Sample* base = &seen.front();
            for (const auto& sample : seen)
                if (sample.at <= at - span) base = &sample;
            const bool critical = now->full - base->totals.full >= criticalStall;
            const bool warning = now->some - base->totals.some >= warningStall;
            if (critical || warning) {
                auto self = weak.lock();
                if (!self) return;
                deliver(self, critical ? Level::critical : Level::warning);
                // A stall is reported once; the next event needs new stalls.
                seen.clear();
            }
            seen.push_back({at, *now});
            while (seen.size() > 1 && seen[1].at <= at - span) seen.pop_front();
        }
    });
    return std::unique_ptr<MemoryPressure>(new MemoryPressure(impl));
}

std::unique_ptr<MemoryPressure> MemoryPressure::start(Queue queue, Handler handler) {
    return start(std::move(queue), std::move(handler), Files{});
}

bool MemoryPressure::watching() const { return impl_->readable; }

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
