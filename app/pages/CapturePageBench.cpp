// A capture page over a folder with many marks (default 2000, each its own
// 1600 × 900 crop file): the time the main thread spends building the page, the
// time to its first drawing, the time until the stills in sight have arrived,
// how many decodes started and the resident memory afterwards.
// Goal: building reads headers only (no decode on the main thread) and only
// the stills in sight are decoded.

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/pages/CapturePage.h"
#include "app/pages/MarkGrid.h"
#include "app/pages/Stills.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/BenchMeasure.h"
#include "tests/support/TempDir.h"

using namespace lumra;
namespace fs = std::filesystem;
using lumra::bench::Clock;
using lumra::bench::ms;
using lumra::bench::residentKiB;

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;

    testing::TempDir dir;
    const fs::path folder = dir / "2026-12-26_101500.lumra";
    fs::create_directories(folder / "annotations");
    QImage crop(1600, 900, QImage::Format_RGB32);
    crop.fill(QColor(40, 120, 160));
    const fs::path first = folder / "annotations/m0.png";
    crop.save(QString::fromStdString(first.string()), "PNG");
    nlohmann::json marks = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = "annotations/m" + std::to_string(i) + ".png";
        if (i > 0) fs::copy_file(first, folder / name);
        marks.push_back({{"t", {0.5 * i, 0.5 * i + 0.4}}, {"id", "m" + std::to_string(i)}, {"crop", name}});
    }
    std::ofstream(folder / "session.json") << nlohmann::json{{"annotations", marks}}.dump();
    std::ofstream(folder / "meta.json") << R"({"kind":"dictation","duration":1000,"transcript":"done","sessionReady":true})";
    const long before = residentKiB();

    auto start = Clock::now();
    CapturePage page(folder, {});
    const double build = ms(start);

    QWidget window;
    page.view()->setParent(&window);
    window.resize(780, 540);
    page.view()->setGeometry(0, 0, 780, 540);
    start = Clock::now();
    window.show();
    // Until the page has been drawn once: its first still views have asked for pictures.
    while (page.stills().decodesStarted() == 0 && ms(start) < 30000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double firstDraw = ms(start);

    // Until every still in sight has its picture (or 30 s).
    auto inSight = [&] {
        std::size_t waiting = 0;
        for (MarkTile* t : page.markGrid()->tiles())
            if (!t->still()->waitsToBeShown() && t->still()->image().isNull()) ++waiting;
        return waiting;
    };
    start = Clock::now();
    while (inSight() > 0 && ms(start) < 30000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const double arrived = ms(start);

    std::printf("marks %d: build %.1f ms, first draw %.1f ms, stills in sight %.1f ms, decodes %zu, memory +%.1f MB\n",
                count, build, firstDraw, arrived, page.stills().decodesStarted(), (residentKiB() - before) / 1024.0);
    page.view()->setParent(nullptr);
    return 0;
}
