#include "app/ink/ui/WaylandPen.h"

#include <gtest/gtest.h>

#include "app/ink/AnnotationLog.h"
#include "app/ink/InkPen.h"
#include "app/ink/InkStore.h"
#include "app/ink/ui/OverlayWindow.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include "platform/dispatch/Queue.h"

namespace lumra {
namespace {

// The pen key's press and release come as two commands, each from a process
// of its own, so the release can overtake the press: a press that comes
// just after a lone release holds nothing; one that comes later holds.
TEST(WaylandPen, APressOvertakenByItsReleaseHoldsNothing) {
    AnnotationLog log;
    InkPen ink(std::make_shared<InkStore>(), log);
    WaylandPen pen(ink);
    double clock = 100;
    pen.now = [&] { return clock; };

    struct Step {
        const char* what;
        double after;  // seconds since the step before
        bool held;     // the pen after it
    };
    const Step steps[] = {
        {"start", 0, true},   {"start", 0.1, true},  // a key's repeat holds on
        {"stop", 3, false},   {"stop", 0.1, false},  // a second release changes nothing
        {"start", 2, true},   {"stop", 1, false},    // five ordinary holds in a row
        {"start", 1, true},   {"stop", 1, false},   {"start", 1, true},  {"stop", 1, false},
        {"start", 1, true},   {"stop", 1, false},   {"start", 1, true},  {"stop", 1, false},
        {"stop", 5, false},   {"start", 0.2, false},  // the release came first: a tap
        {"start", 0.3, true},  // the next press is one of its own
        {"stop", 0.2, false},  {"stop", 5, false},   {"start", WaylandPen::overtaken + 0.1, true},
    };
    int i = 0;
    for (const auto& s : steps) {
        clock += s.after;
        if (std::string(s.what) == "start")
            pen.start();
        else
            pen.stop();
        EXPECT_EQ(pen.held(), s.held) << "step " << i << " " << s.what;
        ++i;
    }
}

TEST(WaylandPen, CommandsNeedOverlaysAndAKnownName) {
    AnnotationLog log;
    InkPen ink(std::make_shared<InkStore>(), log);
    WaylandPen pen(ink);
    for (const char* name : {"pen-start", "pen-stop", "pen-undo", "pen-clear"}) {
        EXPECT_TRUE(WaylandPen::isCommand(name)) << name;
        EXPECT_EQ(pen.command(name).rfind("error: ", 0), 0u) << "no overlay on this desktop: " << name;
    }
    EXPECT_FALSE(pen.held());
    for (const char* name : {"pen", "pen-", "dictate", "PEN-START", ""}) EXPECT_FALSE(WaylandPen::isCommand(name));
    EXPECT_EQ(pen.command("pen-hold"), "error: unknown command");

    // Overlays that are no layers of the compositor (no layer shell) cannot
    // take the pointer: the commands say so rather than hold a pen that draws nothing.
    auto overlay = std::make_shared<OverlayWindow>(nullptr, false);
    ASSERT_FALSE(overlay->layered());
    pen.setOverlays({overlay});
    EXPECT_EQ(pen.command("pen-start"), "error: this desktop lets no app draw over the others");
    QCoreApplication::processEvents();
    EXPECT_FALSE(pen.held());
}

// The pointer's motion comes from the toolkit's loop; the engine hears of
// the ink on its main queue, each stroke's steps in order.
TEST(WaylandPen, StrokesReachTheEngineOnTheMainQueue) {
    Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
    AnnotationLog log;
    InkPen ink(std::make_shared<InkStore>(), log);
    std::vector<bool> onMain;
    InkPen::Engine engine;
    engine.inkActivity = [&] { onMain.push_back(Queue::onMain()); };
    ink.setEngine(engine);
    WaylandPen pen(ink);
    auto overlay = std::make_shared<OverlayWindow>(nullptr, false);
    pen.setOverlays({overlay});
    pen.start();
    for (int i = 0; i < 3; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(10 + i, 20), QPointF(10 + i, 20), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(overlay.get(), &move);
    }
    pen.setOverlays({});  // the screens changed under the held pen: the stroke ends
    for (int i = 0; i < 20 && onMain.size() < 2; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(onMain, (std::vector<bool>{true, true})) << "the stroke's begin and its end";
    Queue::setMainPoster(nullptr);
}

}  // namespace
}  // namespace lumra
