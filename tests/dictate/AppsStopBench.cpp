// Stop → words for each app people dictate into: the built Lumra on a
// private desktop, five takes by the shortcut into each app, and the time
// from the stop key (the XTest key sent) to the paste key going out (the
// log's "paste key sent"; the take's end line follows half a second later,
// once the clipboard is put back), as min / median / 95th percentile / max.
// Figures only: nothing here passes or fails on time.
//
//   [LUMRA_BENCH_TAKES=20] [LUMRA_BENCH_LOG=FILE] build/bench/lumra_apps_stop_bench [--gtest_filter=AppsStopBench.Firefox]
//
// LUMRA_BENCH_LOG keeps the app's log (appended to FILE), whose lines carry
// their times: where a slow take's time went. LUMRA_BENCH_PROGRAM runs
// another build of the app (one from before a change, in the same minutes).

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/dictate/AppTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// LUMRA_BENCH_TAKES sets how many (5 unless said).
int takeCount() {
    const char* n = std::getenv("LUMRA_BENCH_TAKES");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? v : 5;
}

class AppsStopBench : public AppTakes {
protected:
    void startLumra() {
        if (const char* other = std::getenv("LUMRA_BENCH_PROGRAM"); other && *other) program = other;
        AppTakes::startLumra();
    }
    void measure(const char* name) {
        ASSERT_NO_FATAL_FAILURE(toFront());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> ms;
        const int takes = takeCount();
        for (int n = 1; n <= takes; ++n) {
            const std::string end = take(n);
            if (end.find(" end pasted") == std::string::npos) {
                std::printf("%-16s take %d did not paste: %s\n", name, n, end.c_str());
                continue;
            }
            ms.push_back(lastPaste * 1000);
        }
        if (const char* keep = std::getenv("LUMRA_BENCH_LOG"); keep && *keep)
            std::ofstream(keep, std::ios::app) << "==== " << name << "\n" << log();
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        const double p95 = ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.95 * (ms.size() - 1) + 0.5))];
        std::printf("%-16s stop -> words  min %6.0f  median %6.0f  p95 %6.0f  max %6.0f ms  (%zu of %d takes)\n", name,
                    ms.front(), ms[ms.size() / 2], p95, ms.back(), ms.size(), takes);
        std::fflush(stdout);
    }
    void browser(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const char* name) {
        ASSERT_NO_FATAL_FAILURE(startDesk(args[0]));
        if (IsSkipped()) return;
        const fs::path page = desk->scratch() / "field.html";
        std::ofstream(page) << "<!doctype html><title>field</title><textarea autofocus></textarea>";
        ASSERT_NO_FATAL_FAILURE(startLumra());
        ASSERT_NO_FATAL_FAILURE(openBrowser(args, env, page));
        measure(name);
    }
    void terminal(const std::string& which) {
        ASSERT_NO_FATAL_FAILURE(startDesk(which));
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(startLumra());
        ASSERT_NO_FATAL_FAILURE(openTerminal(which, desk->scratch() / "typed.txt"));
        measure(which.c_str());
    }
};

TEST_F(AppsStopBench, Firefox) { browser(firefox(), firefoxEnv(), "firefox"); }
TEST_F(AppsStopBench, Chromium) { browser(chromium(), {}, "chromium"); }

TEST_F(AppsStopBench, Gedit) {
    ASSERT_NO_FATAL_FAILURE(startDesk("gedit"));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startLumra());
    ASSERT_NO_FATAL_FAILURE(openGedit());
    measure("gedit");
}

TEST_F(AppsStopBench, Writer) {
    ASSERT_NO_FATAL_FAILURE(startDesk("lowriter"));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startLumra());
    ASSERT_NO_FATAL_FAILURE(openWriter());
    measure("writer");
}

TEST_F(AppsStopBench, Konsole) { terminal("konsole"); }
TEST_F(AppsStopBench, GnomeTerminal) { terminal("gnome-terminal"); }

}  // namespace
}  // namespace lumra::testing
