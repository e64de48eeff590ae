// Before any toolkit header: the toolkit defines `forever` as a macro.
#include "app/startup/Settings.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/orb/ui/CommandBarViews.h"
#include "app/orb/ui/FindRing.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/orb/ui/SphereLayerView.h"
#include "app/orb/ui/SphereShell.h"
#include "app/window/AppFont.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

void pump(double seconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

class FloatingOrbTest : public ::testing::Test {
protected:
    void SetUp() override {
        Queue::setMainPoster(
            [](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        FloatingOrb::setReduceMotion(false);
        QCursor::setPos(5, 5);
    }
    void TearDown() override { FloatingOrb::setReduceMotion(false); }

    // The orb over a plain desktop-like ground, so its translucent parts show.
    static void shoot(FloatingOrb& orb, const std::string& name) {
        // Drawn at 3× so the fine grains can be looked at, over a light and a dark ground.
        const qreal k = 3;
        QImage panel(orb.panel()->size() * k, QImage::Format_ARGB32_Premultiplied);
        panel.setDevicePixelRatio(k);
        panel.fill(Qt::transparent);
        orb.panel()->render(&panel, QPoint(), QRegion(), QWidget::DrawChildren);
        const int w = orb.panel()->width(), h = orb.panel()->height();
        QImage shot(QSize(w * 2 + 20, h + 10) * k, QImage::Format_ARGB32);
        shot.setDevicePixelRatio(k);
        shot.fill(QColor(236, 236, 238));
        QPainter p(&shot);
        p.fillRect(QRect(w + 20, 0, w, h + 10), QColor(40, 44, 52));
        p.drawImage(QPoint(0, 5), panel);
        p.drawImage(QPoint(w + 20, 5), panel);
        p.end();
        const auto dir = testing::buildDir() / "tests" / "orb-shots";
        std::filesystem::create_directories(dir);
        shot.save(QString::fromStdString((dir / (name + ".png")).string()));
    }

    static void settle(FloatingOrb& orb) {
        for (int i = 0; i < 200 && orb.motion().running; ++i) pump(0.01);
    }

    testing::ScopedHome home;
};

TEST_F(FloatingOrbTest, everyModeHasItsSizeAndLook) {
    FloatingOrb orb;
    orb.present();
    EXPECT_TRUE(orb.panel()->isVisible());
    EXPECT_EQ(orb.shell()->size(), QSize(40, 40));
    EXPECT_EQ(orb.panel()->height(), 98);
    // At rest the panel is wide enough for the hint even while it is hidden.
    EXPECT_FALSE(orb.label()->isVisible());
    EXPECT_GE(orb.panel()->width(), 80);
    // The default spot: centred on the screen, the body 24 above the bottom.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(orb.anchor().x, area.center().x() + 0.5, 1);
    EXPECT_NEAR(orb.anchor().y, area.bottom() + 1 - 24, 1);
    pump(0.05);
    shoot(orb, "rest");

    orb.speaking();
    EXPECT_EQ(orb.mode(), FloatingOrb::Mode::speaking);
    EXPECT_EQ(orb.shell()->accessibleName(), "Stop capture");
    settle(orb);
    EXPECT_EQ(orb.shell()->size(), QSize(140, 38));
    for (int i = 0; i < 40; ++i) {
        orb.setLevel(0.7);
        pump(0.01);
    }
    EXPECT_GT(orb.light()->level, 0.3);
    EXPECT_GT(orb.light()->mixW, 0.9);
    EXPECT_TRUE(orb.light()->tickerRunning());
    shoot(orb, "speaking");

    orb.processing();
    EXPECT_EQ(orb.light()->kind, SphereLayerView::Kind::process);
    orb.setLevel(0.9);  // ignored outside speaking
    pump(0.4);
    EXPECT_EQ(orb.shell()->size(), QSize(140, 38));
    shoot(orb, "processing");

    orb.chooser({{"a1", "Writer"}}, std::string("Paste into Notes"), true, true);
    settle(orb);
    auto buttons = orb.buttons();
    std::vector<std::string> keys;
    for (auto* b : buttons) keys.push_back(b->hoverKey);
    EXPECT_EQ(keys, (std::vector<std::string>{"resume", "paste", "copy", "send:a1", "cancel"}));
    EXPECT_TRUE(orb.stack()->isVisible());
    EXPECT_FALSE(orb.shell()->acceptsSpeakClicks);
    shoot(orb, "chooser");
    buttons[1]->setHover(true);
    EXPECT_TRUE(orb.label()->isVisible());
    EXPECT_EQ(orb.label()->text(), "Paste into Notes");
    pump(0.02);
    shoot(orb, "chooser-hover");
    buttons[1]->setHover(false);
    // The last button's caption keeps 20 points from the panel's right edge.
    buttons.back()->setHover(true);
    EXPECT_EQ(orb.label()->text(), "Discard");
    EXPECT_LE(orb.label()->geometry().x() + orb.label()->width(), orb.content()->width() - 20 + 1);
    EXPECT_GE(orb.label()->geometry().x(), 20 - 1);
    buttons.back()->setHover(false);

    orb.rest();
    settle(orb);
    EXPECT_EQ(orb.shell()->size(), QSize(40, 40));
    EXPECT_TRUE(orb.buttons().empty());
    orb.announce("Copied", false);
    EXPECT_TRUE(orb.label()->isVisible());
    EXPECT_EQ(orb.label()->text(), "Copied");
    pump(0.05);
    shoot(orb, "notice");
    orb.announce("Could not save the capture.", true);
    pump(0.05);
    shoot(orb, "notice-error");
}

TEST_F(FloatingOrbTest, aRestingOrbRunsNothing) {
    FloatingOrb orb;
    orb.present();
    pump(0.1);
    EXPECT_FALSE(orb.anythingRuns());
    orb.speaking();
    pump(0.05);
    EXPECT_TRUE(orb.anythingRuns());
    orb.rest();
    // The close, the pop and the strings folding back into the sphere.
    pump(1.5);
    EXPECT_FALSE(orb.motion().running);
    EXPECT_FALSE(orb.anythingRuns());
    const double clock = orb.particleClock();
    pump(0.2);
    EXPECT_EQ(orb.particleClock(), clock);  // nothing moves
}

TEST_F(FloatingOrbTest, clicksReachTheEngineAndSecondaryClicksTheMenu) {
    FloatingOrb orb;
    int ups = 0, downs = 0, secondary = 0;
    orb.onPointerUp = [&] { ++ups; };
    orb.onPointerDown = [&] { ++downs; };
    orb.onSecondaryClick = [&] { ++secondary; };
    orb.present();
    auto* shell = orb.shell();
    const QPointF local(20, 20);
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::KeyboardModifiers mods = {}) {
        QMouseEvent e(type, local, shell->mapToGlobal(local), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, mods);
        QApplication::sendEvent(shell, &e);
        pump(0.01);  // the engine's callbacks run on the main queue
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(downs, 1);
    send(QEvent::MouseButtonPress, Qt::RightButton);
    send(QEvent::MouseButtonRelease, Qt::RightButton);
    EXPECT_EQ(secondary, 1);
    // Control-click is the secondary click, answered on release.
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(secondary, 1);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(secondary, 2);
    EXPECT_EQ(ups, 1);

    // Docked without a click decider: the press still counts, the click does not.
    QWidget host;
    host.resize(400, 300);
    orb.dock(DockHost(&host), nullptr);
    EXPECT_FALSE(orb.panel()->isVisible());
    EXPECT_EQ(orb.content()->parentWidget(), &host);
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(ups, 1);
    send(QEvent::MouseButtonRelease, Qt::RightButton);
    EXPECT_EQ(secondary, 2);  // dropped while docked
    orb.dock(DockHost(&host), [] { return true; });
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(ups, 2);
    orb.undock();
    EXPECT_EQ(orb.content()->parentWidget(), orb.panel());
    EXPECT_TRUE(orb.panel()->isVisible());
}

TEST_F(FloatingOrbTest, pressClickAndDragRules) {
    struct Case {
        const char* name;
        bool clicks, moves;
        double travel;
        int downs, ups, dragsBegun, dragsEnded;
    };
    const Case cases[] = {
        {"a press that moves exactly 4 points is a click", true, true, 4, 1, 1, 0, 0},
        {"4.01 points is a drag", true, true, 4.01, 1, 0, 1, 1},
        {"no moving: neither click nor drag", true, false, 10, 1, 0, 0, 0},
        {"no clicks: a still press does nothing", false, true, 0, 0, 0, 0, 0},
        {"no clicks: a drag is still possible", false, true, 10, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SphereShell shell;
        int downs = 0, ups = 0, began = 0, ended = 0;
        shell.onDown = [&] { ++downs; };
        shell.onUp = [&] { ++ups; };
        shell.onDragBegan = [&] { ++began; };
        shell.onDragEnded = [&] { ++ended; };
        shell.acceptsSpeakClicks = c.clicks;
        shell.allowsMove = c.moves;
        shell.beginPress({100, 100});
        shell.considerDrag({100 + c.travel, 100});
        shell.finishUp();
        shell.finishUp();  // the second button-up path is ignored
        EXPECT_EQ(downs, c.downs) << c.name;
        EXPECT_EQ(ups, c.ups) << c.name;
        EXPECT_EQ(began, c.dragsBegun) << c.name;
        EXPECT_EQ(ended, c.dragsEnded) << c.name;
    }
    SphereShell shell;
    int downs = 0;
    shell.onDown = [&] { ++downs; };
    shell.beginPress({0, 0});
    EXPECT_FALSE(shell.accessibilityPress());  // refused during a pointer press
    EXPECT_EQ(downs, 1);
    shell.finishUp();
    EXPECT_TRUE(shell.accessibilityPress());

    // Assistive technology sees a button whose press is the same rule.
    int ups = 0;
    shell.onUp = [&] { ++ups; };
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(&shell);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->role(), QAccessible::Button);
    ASSERT_TRUE(button->actionInterface());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(ups, 1);
    shell.acceptsSpeakClicks = false;
    EXPECT_TRUE(button->state().invisible);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(ups, 1);
}

TEST_F(FloatingOrbTest, draggingMovesTheOrbAndSavesItsSpot) {
    FloatingOrb orb;
    int cancels = 0;
    orb.onPointerCancel = [&] { ++cancels; };
    orb.present();
    // Start well inside the screen so clamping keeps out of it.
    orb.shell()->onDrag({0, 0});
    const auto start = orb.anchor();
    const auto* shell = orb.shell();
    (void)shell;
    orb.shell()->onDragEnded();
    auto a0 = orb.anchor();
    orb.shell()->beginPress({500, 500});
    orb.shell()->considerDrag({505, 500});
    pump(0.01);
    EXPECT_EQ(cancels, 1);
    // The drag is measured from where it began.
    orb.shell()->considerDrag({605, 500});
    orb.shell()->finishUp();
    EXPECT_NEAR(orb.anchor().x - a0.x, 100, 1e-9);
    EXPECT_NEAR(orb.home().x - a0.x, 100, 1e-9);
    auto saved = Settings::sphereOrigin();
    ASSERT_TRUE(saved);
    EXPECT_NEAR(saved->x, orb.home().x, 1e-9);
    (void)start;

    // The next orb starts at the saved spot.
    FloatingOrb next;
    next.present();
    EXPECT_NEAR(next.anchor().x, saved->x, 0.5);
    EXPECT_NEAR(next.anchor().y, saved->y, 0.5);
}

TEST_F(FloatingOrbTest, aSavedSpotNoScreenHoldsIsIgnored) {
    Settings::setSphereOrigin(Settings::Point{-500, -500});
    FloatingOrb orb;
    orb.present();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(orb.anchor().y, area.bottom() + 1 - 24, 1);
    EXPECT_NEAR(orb.home().x, orb.anchor().x, 1e-9);
}

TEST_F(FloatingOrbTest, undockingStartsWhereTheOrbWasSeenAndGlidesHome) {
    FloatingOrb orb;
    orb.present();
    const auto home = orb.home();
    QWidget host;
    host.setGeometry(100, 100, 400, 300);
    host.show();
    orb.dock(DockHost(&host), nullptr);
    EXPECT_EQ(orb.content()->x() + orb.content()->width() / 2, 200);  // centred in the host
    orb.undock();
    // Seen in the host at (300, 100 + 98 − 40): it starts there and glides.
    EXPECT_NEAR(orb.anchor().x, home.x, 1);  // the glide's target is home
    EXPECT_TRUE(orb.anythingRuns());
    pump(0.4);
    EXPECT_NEAR(orb.panel()->x() + orb.panel()->width() / 2.0, home.x, 1);
    EXPECT_FALSE(orb.anythingRuns());

    // Undocked while the host is hidden: it jumps home, nothing glides.
    orb.dock(DockHost(&host), nullptr);
    host.hide();
    orb.undock();
    EXPECT_FALSE(orb.anythingRuns());
    EXPECT_NEAR(orb.anchor().x, home.x, 1);
}

TEST_F(FloatingOrbTest, theCommandBarFiresItsActionsAndGoesInertAsItFades) {
    FloatingOrb orb;
    std::vector<std::string> fired;
    orb.onCancel = [&] { fired.push_back("cancel"); };
    orb.onSave = [&] { fired.push_back("save"); };
    orb.onSend = [&](const std::string& id) { fired.push_back("send " + id); };
    orb.present();
    orb.chooser({{"x9", "Helper"}}, std::nullopt, false, true);
    settle(orb);
    auto buttons = orb.buttons();
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(buttons[0]->hoverKey, "save");
    buttons[0]->click();
    buttons[2]->click();
    buttons[3]->click();
    pump(0.02);
    EXPECT_EQ(fired, (std::vector<std::string>{"save", "send x9", "cancel"}));
    // Width of the bar: the name button plus three icons.
    EXPECT_EQ(orb.shell()->width(),
              static_cast<int>(OrbLayout::barWidth(OrbLayout::bar(
                  {{"x9", "Helper"}}, false, false, true,
                  [](const std::string& t, double s) {
                      return QFontMetricsF(AppFont::lumra(s, FontWeight::medium))
                          .horizontalAdvance(QString::fromStdString(t));
                  }))));

    orb.processing();
    auto fading = orb.buttons();
    ASSERT_EQ(fading.size(), 4u);  // kept on screen while they fade
    fading[3]->click();
    pump(0.02);
    EXPECT_EQ(fired.size(), 3u);  // and inert
    settle(orb);
    pump(0.05);
    EXPECT_TRUE(orb.buttons().empty());
    EXPECT_EQ(orb.light()->grainAlpha, 1);

    // With reduced motion they go at once.
    FloatingOrb::setReduceMotion(true);
    orb.chooser({}, std::nullopt, false, false);
    settle(orb);
    EXPECT_EQ(orb.buttons().size(), 2u);
    orb.rest();
    EXPECT_TRUE(orb.buttons().empty());
}

TEST_F(FloatingOrbTest, noticesLastThreeSecondsAndErrorsUntilThePersonActs) {
    FloatingOrb orb;
    orb.present();
    orb.announce("Copied", false);
    EXPECT_FALSE(orb.holdsNotice());
    pump(3.2);
    EXPECT_FALSE(orb.label()->isVisible());

    orb.announce("Microphone access needed for dictation", true);
    EXPECT_TRUE(orb.holdsNotice());
    orb.personActed(Clock::now() - 5);  // input from before the notice
    EXPECT_TRUE(orb.holdsNotice());
    orb.personActed(Clock::now() + 0.01);
    EXPECT_FALSE(orb.holdsNotice());
    EXPECT_FALSE(orb.label()->isVisible());

    // Recording starts: an error notice ends.
    orb.announce("Could not save the capture.", true);
    orb.speaking();
    EXPECT_FALSE(orb.holdsNotice());
    // In processing no hint shows even under the pointer; a notice still does.
    orb.processing();
    orb.shell()->setHovered(true);
    EXPECT_FALSE(orb.label()->isVisible());
    orb.announce("Copied", false);
    EXPECT_TRUE(orb.label()->isVisible());
}

TEST_F(FloatingOrbTest, theHoverHintWaitsUntilThePointerCameBack) {
    FloatingOrb orb;
    orb.restHint = [] { return std::string("Click to capture"); };
    orb.present();
    orb.shell()->setHovered(true);
    EXPECT_TRUE(orb.label()->isVisible());
    EXPECT_EQ(orb.label()->text(), "Click to capture");
    orb.speaking();
    EXPECT_FALSE(orb.label()->isVisible());  // the pointer was already there
    orb.shell()->setHovered(false);
    orb.shell()->setHovered(true);
    EXPECT_EQ(orb.label()->text(), "Stop");
    EXPECT_TRUE(orb.label()->isVisible());
}

TEST_F(FloatingOrbTest, parkingPutsTheRestingOrbAwayUntilANotice) {
    FloatingOrb orb;
    orb.present();
    orb.setParked(true, "test");
    EXPECT_TRUE(orb.parkedOut());
    EXPECT_FALSE(orb.panel()->isVisible());
    orb.announce("Copied", false);
    EXPECT_FALSE(orb.parkedOut());
    EXPECT_TRUE(orb.panel()->isVisible());
    orb.clearNotice();
    orb.speaking();
    EXPECT_TRUE(orb.panel()->isVisible());
    settle(orb);
    orb.rest();
    EXPECT_TRUE(orb.panel()->isVisible());  // goes 0.7 s after the close begins
    pump(1.0);
    EXPECT_TRUE(orb.parkedOut());
    orb.showRing();  // parked out: nothing
    EXPECT_FALSE(orb.ring().running());
    orb.setParked(false, "");
    EXPECT_TRUE(orb.panel()->isVisible());
}

TEST_F(FloatingOrbTest, theFindRingClosesOnTheOrbAndStops) {
    FloatingOrb orb;
    orb.present();
    pump(0.05);
    orb.showRing();
    EXPECT_TRUE(orb.ring().running());
    pump(0.25);
    const QImage ring = orb.ring().window()->grab().toImage();
    const auto dir = testing::buildDir() / "tests" / "orb-shots";
    std::filesystem::create_directories(dir);
    ring.save(QString::fromStdString((dir / "ring.png").string()));
    pump(0.9);
    EXPECT_FALSE(orb.ring().running());
    EXPECT_FALSE(orb.ring().ticking());
    orb.speaking();
    orb.showRing();  // not at rest: nothing
    EXPECT_FALSE(orb.ring().running());
}

}  // namespace
}  // namespace lumra
