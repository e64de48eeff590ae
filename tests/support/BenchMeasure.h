#pragma once
// What the benchmarks report: milliseconds since a start, and the process's
// resident memory.

#include <chrono>
#include <fstream>
#include <string>

namespace lumra::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

inline long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace lumra::bench
