// The per-buffer cost of voice detection (once per 20 ms buffer on the sample
// queue) and of a take-log line with a free reason; both must stay negligible.
#include <chrono>
#include <cstdio>
#include <random>

#include "app/capture/CaptureFlow.h"
#include "app/capture/TakeLog.h"

using namespace lumra;
using Clock = std::chrono::steady_clock;

int main() {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(-45.0f, 3.0f);
    constexpr int buffers = 1'000'000;  // about 5.5 hours of 20 ms buffers
    std::vector<float> levels(buffers);
    for (int i = 0; i < buffers; ++i) levels[i] = (i / 50) % 4 == 0 ? -20.0f : noise(random);

    CaptureFlow::VoiceRun run;
    int voiced = 0;
    auto start = Clock::now();
    for (float db : levels) voiced += run.hear(db, 0.02) ? 1 : 0;
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / buffers;
    std::printf("VoiceRun.hear: %.1f ns per buffer (%d buffers completed voice, floor %.0f dB)\n", ns, voiced,
                run.floor());

    CaptureFlow::ID id{4711, 1};
    std::size_t bytes = 0;
    start = Clock::now();
    constexpr int lines = 100'000;
    for (int i = 0; i < lines; ++i) bytes += TakeLog::route(id, false, "focused app changed during the take").size();
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / lines;
    std::printf("TakeLog.route with a free reason: %.2f us per line (%zu bytes)\n", us, bytes);
}
