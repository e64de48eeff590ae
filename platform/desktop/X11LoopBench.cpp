// How late the X11 event loop hands over an event: another client sends the
// loop's window many short messages in pairs at uneven gaps, as the presses
// and releases of a key's taps come, and each one's arrival at the handler is timed against its sending.
//
//   X11LoopBench [count]     (default 12000; starts its own X server)
//
// Prints the median, the 99th percentile and the worst delay, and how many
// came later than 100 ms; exits 1 when any did.

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/desktop/X11Loop.h"
#include "tests/support/DesktopSession.h"

using namespace lumra;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12000;
    testing::DesktopOptions options;
    options.windowManager = false;
    options.accessibility = false;
    testing::DesktopSession desk(options);
    if (!desk.ok()) {
        std::fprintf(stderr, "X11LoopBench: no X server: %s\n", desk.why().c_str());
        return 2;
    }

    std::vector<double> sent(static_cast<std::size_t>(count), 0.0), arrived(static_cast<std::size_t>(count), 0.0);
    std::mutex lock;
    std::atomic<int> got{0};
    X11Loop loop(desk.display(), [&](Display*, XEvent& e) {
        if (e.type != ClientMessage) return;
        const long n = e.xclient.data.l[0];
        if (n < 0 || n >= count) return;
        const double t = now();
        std::lock_guard guard(lock);
        arrived[static_cast<std::size_t>(n)] = t;
        got.fetch_add(1);
    });
    if (!loop.ok()) {
        std::fprintf(stderr, "X11LoopBench: the loop could not open the display\n");
        return 2;
    }
    Window target = 0;
    loop.run([&](Display* d) {
        target = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        XFlush(d);
    });
    loop.call([](Display* d) { XSync(d, False); });

    Display* sender = XOpenDisplay(desk.display().c_str());
    if (!sender) {
        std::fprintf(stderr, "X11LoopBench: the sender could not open the display\n");
        return 2;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(200, 1500), nudge(0, 120);
    for (int n = 0; n < count; ++n) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = XInternAtom(sender, "LUMRA_BENCH", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = n;
        {
            std::lock_guard guard(lock);
            sent[static_cast<std::size_t>(n)] = now();
        }
        XSendEvent(sender, target, False, NoEventMask, &e);
        XFlush(sender);
        // Events come in pairs, as a key's press and release do: the second
        // lands while the loop is still busy with the first.
        if (n % 2 == 0) {
            const double next = now() + nudge(random) / 1e6;
            while (now() < next) {
            }
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
        }
    }
    XSync(sender, False);
    const double until = now() + 3.0;
    while (got.load() < count && now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    XCloseDisplay(sender);

    std::vector<double> delays;
    int lost = 0;
    {
        std::lock_guard guard(lock);
        for (int n = 0; n < count; ++n) {
            if (arrived[static_cast<std::size_t>(n)] == 0.0) ++lost;
            else delays.push_back((arrived[static_cast<std::size_t>(n)] - sent[static_cast<std::size_t>(n)]) * 1000.0);
        }
    }
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays.empty() ? 0.0 : delays[static_cast<std::size_t>(q * (delays.size() - 1))]; };
    const auto late = std::count_if(delays.begin(), delays.end(), [](double ms) { return ms > 100.0; });
    std::printf("X11LoopBench: %d events: median %.2f ms, p99 %.2f ms, worst %.1f ms; later than 100 ms: %ld; lost: %d\n",
                count, at(0.5), at(0.99), delays.empty() ? 0.0 : delays.back(), static_cast<long>(late), lost);
    return late > 0 || lost > 0 ? 1 : 0;
}
