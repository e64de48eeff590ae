#include "app/orb/ui/VoiceStringsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "app/orb/ui/SphereLayerView.h"

namespace lumra {
namespace {

void pump(double seconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(VoiceStringsView, runsAsStringsAndStartsSilentEachTime) {
    VoiceStringsView view;
    EXPECT_EQ(view.sizeHint(), QSize(140, 40));
    EXPECT_FALSE(view.light()->drawsShell);
    EXPECT_FALSE(view.light()->tickerRunning());  // nothing runs while stopped
    view.setRunning(true);
    EXPECT_EQ(view.light()->kind, SphereLayerView::Kind::speak);
    EXPECT_TRUE(view.light()->tickerRunning());
    view.setLevel(0.8);
    view.setRunning(true);  // the same value changes nothing
    EXPECT_EQ(view.level(), 0.8);
    view.setRunning(false);
    EXPECT_EQ(view.level(), 0);
    EXPECT_EQ(view.light()->kind, SphereLayerView::Kind::rest);
}

TEST(GatheringOrb, gathersIntoThePlainSphereAndScattersOntoTheRing) {
    QWidget window;
    window.resize(400, 300);
    auto* orb = new GatheringOrb(&window);
    orb->resize(400, 300);
    window.show();
    EXPECT_EQ(orb->light()->arrival, 0);
    orb->spread({200, 150}, 3);
    bool gathered = false, scattered = false;
    orb->gather(0.3, [&] { gathered = true; });
    pump(0.1);
    // A scatter during the gather starts from 1, not from where the gather was.
    orb->scatter(0.2, [&] { scattered = true; });
    EXPECT_EQ(orb->light()->arrival, 1);
    pump(0.4);
    EXPECT_FALSE(gathered);
    EXPECT_TRUE(scattered);
    EXPECT_EQ(orb->light()->arrival, 0);
    orb->gather(0.1, [&] { gathered = true; });
    pump(0.3);
    EXPECT_TRUE(gathered);
    EXPECT_FALSE(orb->light()->arrival.has_value());

    bool settled = false;
    orb->settle({100, 100}, 1, 0.1, [&] { settled = true; });
    pump(0.3);
    EXPECT_TRUE(settled);
    EXPECT_EQ(*orb->light()->drawCentre, QPointF(100, 100));
    EXPECT_EQ(*orb->light()->drawScale, 1);
    // Clicks go to what lies beneath.
    EXPECT_TRUE(orb->testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
}  // namespace lumra
