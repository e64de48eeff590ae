// The captures page over a library of 10 000 capture folders, as the window
// shows it: the time from the page's start to its first rows on screen and to
// the whole list, and the main thread's CPU time spent on it, for a first scan
// (no kept list) and for a start from the kept list (captures.json).
// Goal: first rows of 10 000 from the kept list within 100 ms.
//   CapturesPageBench [count]

#include <sys/resource.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <fstream>

#include "app/cleanup/CaptureText.h"
#include "app/cleanup/Cleanup.h"
#include "app/pages/CapturesPage.h"
#include "app/pages/CapturesTable.h"
#include "app/pages/IndexCaptureSource.h"
#include "app/startup/CaptureIndex.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/BenchMeasure.h"
#include "tests/support/TempDir.h"

using namespace lumra;
namespace fs = std::filesystem;
using lumra::bench::Clock;
using lumra::bench::ms;

namespace {

double threadCpuMs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Run {
    double firstRows = 0, allRows = 0, cpu = 0;
    std::size_t rows = 0, built = 0;
};

// One page as the window makes it, shown, until it holds `count` captures.
Run run(const fs::path& cache, const fs::path& library, int count) {
    CaptureIndex::Text text{[] { return Cleanup::versionKey(); },
                            [](const fs::path& folder) { return Cleanup::dictationPastedText(folder); }};
    Run r;
    const double cpu = threadCpuMs();
    auto start = Clock::now();
    CapturesPage page(std::make_unique<IndexCaptureSource>(CaptureIndex::make(cache, text, [library] { return library; })),
                      {});
    QWidget window;
    page.view()->setParent(&window);
    window.resize(780, 540);
    page.view()->setGeometry(0, 0, 780, 540);
    window.show();
    page.watch(true);
    auto captures = [&] {
        std::size_t n = 0;
        for (const auto& item : page.items()) n += item.kind == CapturesList::Item::Kind::capture;
        return n;
    };
    // Waits for the page's own work (a timer wakes the wait now and then), so
    // the main thread's CPU time is the page's.
    QTimer wake;
    wake.start(20);
    auto waitFor = [&](auto done, double limit) {
        while (!done() && ms(start) < limit) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    waitFor([&] { return captures() > 0; }, 60000);
    // Drawn once with them.
    page.table()->viewport()->repaint();
    r.firstRows = ms(start);
    waitFor([&] { return captures() >= std::size_t(count); }, 120000);
    QApplication::processEvents();
    r.allRows = ms(start);
    r.cpu = threadCpuMs() - cpu;
    r.rows = captures();
    // Drawn with the whole list: the rows built are the ones in sight.
    page.table()->viewport()->repaint();
    r.built = page.table()->filledRows();
    page.watch(false);
    page.view()->setParent(nullptr);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    testing::TempDir dir;
    const fs::path library = dir / "Lumra";
    fs::create_directories(library);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2026-%02d-%02d_%02d%02d%02d.lumra", 1 + i / 2000 % 12, 1 + i / 80 % 25,
                      i / 3600 % 24, i / 60 % 60, i % 60);
        const fs::path folder = library / name;
        fs::create_directories(folder);
        std::ofstream(folder / "meta.json")
            << "{\"kind\":\"dictation\",\"startedAt\":\"2026-03-07T14:05:09Z\",\"duration\":12.5,"
               "\"transcript\":\"done\",\"annotations\":"
            << i % 3 << "}";
        std::ofstream(folder / "delivered.json")
            << "{\"at\":\"2026-03-07T14:05:22Z\",\"cleanup\":\"" << Cleanup::versionKey()
            << "\",\"text\":\"We should meet on Friday at the office to go over the numbers " << i
            << ".\",\"version\":1}";
    }
    const fs::path cache = dir / "captures.json";
    const Run first = run(cache, library, count);
    std::printf("first scan of %d: first rows %.0f ms, all %zu rows %.0f ms, main thread %.0f ms CPU, %zu rows built\n",
                count, first.firstRows, first.rows, first.allRows, first.cpu, first.built);
    if (!fs::exists(cache)) {
        std::printf("no kept list was written\n");
        return 1;
    }
    const Run kept = run(cache, library, count);
    std::printf("from the kept list: first rows %.0f ms (goal < 100 ms), all %zu rows %.0f ms, main thread %.0f ms CPU, "
                "%zu rows built\n",
                kept.firstRows, kept.rows, kept.allRows, kept.cpu, kept.built);
    return kept.firstRows < 100 ? 0 : 2;
}
