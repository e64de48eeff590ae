#include "platform/dispatch/Clock.h"

#include <time.h>

#include "platform/dispatch/QueueImpl.h"

namespace lumra {

double Clock::now() {
    if (detail::testLoopActive()) return detail::testLoopNow();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Clock::wallSeconds() {
    if (detail::testLoopActive()) return detail::testLoopWall();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::system_clock::time_point Clock::wall() {
    if (!detail::testLoopActive()) return std::chrono::system_clock::now();
    auto d = std::chrono::duration<double>(detail::testLoopWall());
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
}

}  // namespace lumra
