// Before any toolkit header: the settings name a case "forever", which Qt defines as a macro.
#include "app/startup/Settings.h"

#include "app/ink/ui/DrawView.h"

#include <QApplication>

#include <gtest/gtest.h>

#include "app/ink/AnnotationLog.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

TEST(DrawView, RecordsStrokesOnTheScreenAndFadesOnlyWhileInkIsThere) {
    testing::ScopedHome home;
    Defaults::resetStandardForTesting((home.path() / "defaults").string());
    Settings::registerDefaults();
    DrawView::clockShift() = [] { return 2.0; };
    DrawView::flipHeight() = [] { return 1000.0; };
    DrawView view;
    view.setGeometry(100, 50, 400, 300);
    view.show();
    QApplication::processEvents();
    auto& log = AnnotationLog::shared();
    log.begin();

    EXPECT_FALSE(view.fadeTimerRunning());
    view.beginStroke(view.mapToGlobal(QPointF(10, 10)));
    view.extendStroke(view.mapToGlobal(QPointF(60, 10)));
    view.endStroke();
    ASSERT_EQ(log.records().size(), 1u);
    const auto& r = log.records()[0];
    // Smoothed points in screen coordinates: y counts up from the bottom.
    ASSERT_EQ(r.points.size(), 2u);
    QPointF first = view.mapToGlobal(QPointF(10, 10));
    EXPECT_DOUBLE_EQ(r.points[0].x, first.x());
    EXPECT_DOUBLE_EQ(r.points[0].y, 1000 - first.y());
    EXPECT_DOUBLE_EQ(r.points[1].x, first.x() + 0.55 * 50);
    EXPECT_EQ(r.width, Settings::penWidth());
    EXPECT_LE(r.start, AnnotationLog::now() - 2.0);
    EXPECT_EQ(r.colorHex.size(), 7u);
    EXPECT_TRUE(view.hasInk());
    EXPECT_TRUE(view.fadeTimerRunning()) << "a stroke that can fade keeps the timer going";

    EXPECT_TRUE(view.undo());
    EXPECT_TRUE(log.records().empty()) << "undo takes back the record";
    EXPECT_FALSE(view.fadeTimerRunning());
    EXPECT_FALSE(view.undo());

    log.end();
    view.beginStroke(view.mapToGlobal(QPointF(5, 5)));
    view.endStroke();
    EXPECT_TRUE(log.records().empty()) << "no record while no capture records";
    EXPECT_TRUE(view.hasInk());
    view.clear();
    EXPECT_FALSE(view.fadeTimerRunning());
    DrawView::clockShift() = [] { return 0.0; };
}

}  // namespace
}  // namespace lumra
