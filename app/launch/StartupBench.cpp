// Start-up to the orb: the program started as a person's session starts it,
// on an Xvfb desktop with its window manager, until the orb's window is
// made, over several launches; and the shared libraries the process holds
// by then.
// Goal: start-up to the orb within 150 ms (the median), also under load.
//   StartupBench [launches] [program]   (program: another build of bin/Lumra
//   beside it, to compare two builds in the same minutes)


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/Settings.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"

// After the test headers: Xlib names its constants as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace lumra;
using Clock = std::chrono::steady_clock;

namespace {

// Whether the orb's window (known by its title; it bypasses the window
// manager, so it is a child of the root) is made. It is made ready to show
// and shown when a take or a notice needs it.
bool orbMade(Display* d) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    bool shown = false;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        for (unsigned int i = 0; i < n && !shown; ++i) {
            char* name = nullptr;
            shown = XFetchName(d, children[i], &name) && name && std::string(name) == "Lumra orb";
            if (name) XFree(name);
        }
    if (children) XFree(children);
    return shown;
}

// Distinct shared objects mapped into the process.
std::size_t sharedObjects(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        auto at = line.find('/');
        if (at == std::string::npos) continue;
        std::string file = line.substr(at);
        if (file.find(".so") != std::string::npos) files.insert(file);
    }
    return files.size();
}

// The CPU time the process's threads have had so far, and the time they
// waited, ready to run, for a CPU, in ms (threads that already ended are not
// counted).
std::pair<double, double> cpuMs(pid_t pid) {
    double ran = 0, waited = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        double onCpu = 0, ready = 0;
        if (stat >> onCpu >> ready) ran += onCpu, waited += ready;
    }
    return {ran / 1e6, waited / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int launches = argc > 1 ? std::atoi(argv[1]) : 10;
    const auto program = argc > 2 ? std::filesystem::path(argv[2]) : lumra::testing::buildDir() / "bin" / "Lumra";
    lumra::testing::DesktopSession desk;
    if (!desk.ok()) {
        std::printf("no desktop: %s\n", desk.why().c_str());
        return 1;
    }
    // A person who went through the welcome on an earlier day.
    Settings::setOnboardingJudged(true);
    Settings::setOnboardingDone(true);
    // Windows come and go between a look at the tree and a look at one of them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(desk.display().c_str());
    if (!d) {
        std::printf("cannot open %s\n", desk.display().c_str());
        return 1;
    }

    std::vector<double> times, cpu, ready;
    std::size_t libraries = 0;
    for (int i = 0; i < launches; ++i) {
        const auto start = Clock::now();
        const pid_t app = desk.launch({program.string()});
        std::optional<double> mapped;
        // Asked every 2 ms: the root's children, for the orb's window.
        while (!mapped && Clock::now() - start < std::chrono::seconds(30)) {
            if (orbMade(d)) mapped = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!mapped) {
            std::printf("launch %d: no orb within 30 s\n%s\n", i + 1, desk.logOf(app).c_str());
            desk.stop(app);
            return 1;
        }
        const auto [ran, waited] = cpuMs(app);
        cpu.push_back(ran);
        ready.push_back(waited);
        libraries = sharedObjects(app);
        times.push_back(*mapped);
        desk.stop(app);
    }
    XCloseDisplay(d);
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::sort(cpu.begin(), cpu.end());
    std::sort(ready.begin(), ready.end());
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("start-up to the orb over %d launches: min %.0f, median %.0f, max %.0f ms (goal: median < 150 ms); "
                "CPU time by then (all threads) median %.0f ms, waited ready to run %.0f ms; %zu shared objects loaded; "
                "load average %s\n",
                launches, times.front(), median, times.back(), cpu[cpu.size() / 2], ready[ready.size() / 2], libraries,
                load.c_str());
    return median < 150 ? 0 : 2;
}
