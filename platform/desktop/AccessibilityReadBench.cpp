// How long a read of a busy app's field takes against its time limit: the
// test field app on a private desktop, its field found, the app then stopped
// (SIGSTOP, as an app that answers nothing for a while), and each read a take
// makes of a field asked of it with a limit of 250 ms, several times each.
//
//   AccessibilityReadBench [rounds]     (default 5; starts its own desktop)
//
// Prints each read's median and worst time against its limit. Figures only.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ports/Accessibility.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"

using namespace lumra;
using namespace lumra::desktop;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    testing::DesktopSession desk;
    if (!desk.ok()) {
        std::fprintf(stderr, "AccessibilityReadBench: no desktop: %s\n", desk.why().c_str());
        return 2;
    }
    auto ax = Accessibility::atspi();
    if (!ax) {
        std::fprintf(stderr, "AccessibilityReadBench: no accessibility bus\n");
        return 2;
    }
    const pid_t pid = desk.launch({testing::DesktopSession::testFieldApp().string(), "--text", "Dear John, we go"});
    const auto w = desk.windowOf(pid);
    if (w == 0 || !desk.activate(w)) {
        std::fprintf(stderr, "AccessibilityReadBench: the field app has no window\n");
        return 2;
    }
    Element app, field;
    testing::eventually(
        [&] {
            app = ax->application(pid, 0.5);
            if (!app) return false;
            auto f = ax->attribute(app, "AXFocusedUIElement", 0.5);
            if (!f.ok() || !f.value.element) return false;
            field = f.value.element;
            return true;
        },
        20.0);
    if (!field) {
        std::fprintf(stderr, "AccessibilityReadBench: no focused field\n");
        return 2;
    }
    constexpr double limit = 0.25;
    struct Read {
        const char* name;
        std::function<void()> ask;
    };
    const std::vector<Read> reads = {
        {"application", [&] { ax->application(pid, limit); }},
        {"AXFocusedWindow", [&] { ax->attribute(app, "AXFocusedWindow", limit); }},
        {"AXFocusedUIElement (app)", [&] { ax->attribute(app, "AXFocusedUIElement", limit); }},
        {"AXRole", [&] { ax->attribute(field, "AXRole", limit); }},
        {"AXSelectedTextRange", [&] { ax->attribute(field, "AXSelectedTextRange", limit); }},
        {"AXValue", [&] { ax->attribute(field, "AXValue", limit); }},
        {"AXNumberOfCharacters", [&] { ax->attribute(field, "AXNumberOfCharacters", limit); }},
        {"string for a range", [&] { ax->stringForRange(field, {0, 4}, limit); }},
        {"attribute names", [&] { ax->attributeNames(field, limit); }},
    };
    ::kill(pid, SIGSTOP);
    std::printf("a stopped app, each read with a limit of %.0f ms, %d rounds\n", limit * 1000, rounds);
    for (const auto& r : reads) {
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            const double t = now();
            r.ask();
            ms.push_back((now() - t) * 1000);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  %-26s median %5.0f  max %5.0f ms\n", r.name, ms[ms.size() / 2], ms.back());
    }
    std::fflush(stdout);
    ::kill(pid, SIGCONT);
    return 0;
}
