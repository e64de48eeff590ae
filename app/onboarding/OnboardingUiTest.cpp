// The welcome window on Qt's offscreen platform: its frame (the column on the
// centre line, the orb on its slot or held, the bar and the corners), laying
// out and swapping rows, the keys, the words landing in the talk field, who
// owns a take, closing, and the scatter skipped with reduced motion. With
// LUMRA_SHOT_DIR set, each step's window is also written there as a PNG.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <mutex>
#include <gtest/gtest.h>

#include "app/onboarding/Onboarding.h"
#include "app/onboarding/WelcomeControls.h"
#include "app/onboarding/WelcomeStepHooks.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/startup/Settings.h"
#include "app/window/Look.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using Step = Onboarding::Step;

void pump(double seconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

QWidget* box(int w, int h) {
    auto* v = new QWidget;
    v->setFixedSize(w, h);
    return v;
}

class OnboardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Queue::setMainPoster(
            [](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        Settings::setSaveDirPath((home.path() / "Library").string());
        FloatingOrb::setReduceMotion(false);
        WelcomeFlow::World world;
        world.micGranted = [this] { return mic; };
        world.axTrusted = [this] { return ax; };
        world.hasCaptures = [] { return false; };
        world.log = [this](const std::string& line) { lines.push_back(line); };
        welcome = std::make_unique<Onboarding>(world);
        // The steps read the same switches; nothing opens a pane or asks the bus.
        auto& hooks = WelcomeStepHooks::shared();
        hooks.micGranted = [this] { return mic; };
        hooks.axTrusted = [this] { return ax; };
        hooks.screenGranted = [] { return true; };
        hooks.openPane = [](const std::string&, QWidget*) { return std::optional<std::string>(); };
        hooks.switchOnAccessibility = [] {};
        // The intro's speech check writes from a worker thread.
        hooks.log = [this](const std::string& line) {
            std::lock_guard lock(stepLinesMutex);
            stepLines.push_back(line);
        };
    }
    // The intro checks the speech model on a worker; a test process that ends
    // while it reads the model's files can hang in the C library's exit.
    void waitForTheSpeechCheck() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            {
                std::lock_guard lock(stepLinesMutex);
                if (std::any_of(stepLines.begin(), stepLines.end(),
                                [](const std::string& l) { return l.rfind("onboarding: speech", 0) == 0; }))
                    return;
            }
            pump(0.05);
        }
    }
    void TearDown() override {
        if (introBuilt) waitForTheSpeechCheck();
        welcome.reset();
        WelcomeStepHooks::shared() = WelcomeStepHooks{};
        FloatingOrb::setReduceMotion(false);
        pump(0.05);
    }

    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    // Opens the walk-through at a step, as a relaunch at a stored step does.
    void openAt(Step step) {
        Settings::setOnboardingDone(false);
        Settings::setOnboardingJudged(true);
        Settings::setOnboardingStep(std::string(WelcomeFlow::raw(step)));
        introBuilt = introBuilt || step == Step::intro;
        welcome->showAtLaunch();
        ASSERT_TRUE(welcome->isVisible());
        ASSERT_EQ(welcome->step, step);
        pump(0.05);
    }

    void shoot(const char* name) {
        if (const char* dir = std::getenv("LUMRA_SHOT_DIR"))
            welcome->window->grab().save(QString(dir) + "/welcome-" + name + ".png");
    }

    testing::TempDir home;
    bool mic = true, ax = true;
    std::vector<std::string> lines;
    std::mutex stepLinesMutex;
    std::vector<std::string> stepLines;
    bool introBuilt = false;
    std::unique_ptr<Onboarding> welcome;
};

TEST_F(OnboardingTest, AFirstLaunchOpensTheWindowAtIntroInItsFixedFrame) {
    introBuilt = true;
    welcome->showAtLaunch();
    ASSERT_TRUE(welcome->isVisible());
    EXPECT_TRUE(logged("onboarding: shown from intro"));
    EXPECT_EQ(welcome->step, Step::intro);
    EXPECT_EQ(Settings::onboardingStep(), "intro");
    EXPECT_TRUE(Settings::onboardingJudged());
    EXPECT_EQ(welcome->window->size(), Look::size);
    EXPECT_EQ(welcome->window->windowTitle(), "Lumra");
    EXPECT_EQ(welcome->root->size(), Look::size);
    EXPECT_FALSE(welcome->progress->isVisible()) << "no bar at intro";
    // The orb host spans the window and sits under the column's slot.
    EXPECT_EQ(welcome->orbView->width(), Look::size.width());
    EXPECT_EQ(welcome->orbView->geometry().height(), WelcomeOrbHost::height);
    shoot("intro");
}

TEST_F(OnboardingTest, RenderPutsRowsUnderTheSlotOnTheCentreLine) {
    openAt(Step::model);
    QWidget* a = box(200, 30);
    QWidget* b = box(440, 50);
    QWidget* left = box(60, 20);
    QWidget* right = box(90, 28);
    welcome->render({{a, 10}, {b, 0}}, true, left, right, false);
    QApplication::processEvents();
    const QRect ra(a->mapTo(welcome->root, QPoint()), a->size());
    const QRect rb(b->mapTo(welcome->root, QPoint()), b->size());
    const QRect slot(welcome->orbSlot->mapTo(welcome->root, QPoint()), welcome->orbSlot->size());
    const int middle = Look::size.width() / 2;
    EXPECT_EQ(ra.left() + ra.width() / 2, middle) << "row a off the centre";
    EXPECT_EQ(rb.left() + rb.width() / 2, middle);
    EXPECT_EQ(ra.top(), slot.bottom() + 1 + WelcomeLook::gap) << "the gap below the slot";
    EXPECT_EQ(rb.top(), ra.bottom() + 1 + 10) << "a row's own spacing below it";
    // The column's middle lies 14 above root's.
    const QRect col = welcome->column->geometry();
    EXPECT_EQ(col.top() + col.height() / 2, Look::size.height() / 2 - 14);
    // The orb's point is the slot's centre.
    EXPECT_EQ(welcome->orbPoint().y(), slot.top() + slot.height() / 2);
    // Corners: 24 in from the sides, 18 above the bottom.
    EXPECT_EQ(left->geometry().left(), 24);
    EXPECT_EQ(left->geometry().bottom() + 1, Look::size.height() - 18);
    EXPECT_EQ(right->geometry().right() + 1, Look::size.width() - 24);
    EXPECT_EQ(right->geometry().bottom() + 1, Look::size.height() - 18);
    EXPECT_EQ(welcome->shown, (std::vector<QWidget*>{a, b}));
    EXPECT_EQ(welcome->corners, (std::vector<QWidget*>{left, right}));
    // The bar: centred, 30 above the bottom, full at the model step.
    ASSERT_TRUE(welcome->progress->share());
    EXPECT_DOUBLE_EQ(*welcome->progress->share(), 1.0);
    EXPECT_EQ(welcome->progress->geometry().bottom() + 1, Look::size.height() - 30);
    EXPECT_EQ(welcome->progress->geometry().center().x() + 1, middle);
}

TEST_F(OnboardingTest, TheOrbSlotAndItsSpacingFollowTheRows) {
    openAt(Step::model);
    struct Case {
        const char* name;
        bool orb;
        int rows;
        bool slotShown;
        int gap;
    };
    for (auto c : std::vector<Case>{{"orb and rows", true, 1, true, WelcomeLook::gap},
                                    {"orb without rows", true, 0, true, 0},
                                    {"rows without orb", false, 1, false, 0}}) {
        std::vector<Onboarding::Row> rows;
        QWidget* row = box(100, 20);
        if (c.rows) rows.push_back({row, 0});
        welcome->render(rows, c.orb, nullptr, nullptr, false);
        QApplication::processEvents();
        EXPECT_EQ(welcome->orbSlot->isVisible(), c.slotShown) << c.name;
        if (c.rows && c.slotShown) {
            EXPECT_EQ(row->mapTo(welcome->root, QPoint()).y(),
                      welcome->orbSlot->mapTo(welcome->root, QPoint()).y() + 44 + c.gap)
                << c.name;
        }
        if (!c.orb) {
            // Without the orb and without animation: its point at the window's middle, transparent.
            EXPECT_EQ(welcome->orbPoint().y(), Look::size.height() / 2) << c.name;
            EXPECT_TRUE(welcome->orbHeldAt()) << c.name;
        } else {
            EXPECT_FALSE(welcome->orbHeldAt()) << c.name << ": the orb tracks its slot";
        }
        if (!c.rows) row->deleteLater();
    }
}

TEST_F(OnboardingTest, ReplaceSwapsOneShownRowAndIgnoresAStrangerOne) {
    openAt(Step::model);
    QWidget* a = box(100, 20);
    QWidget* b = box(100, 20);
    QWidget* corner = box(50, 20);
    welcome->render({{a, 0}, {b, 0}}, true, nullptr, corner, false);
    QPointer<QWidget> gone = a;
    QWidget* c = box(300, 40);
    welcome->replace(a, c, 12, nullptr, corner);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pump(0.05);
    EXPECT_TRUE(gone.isNull()) << "the old row is dropped";
    EXPECT_EQ(welcome->shown, (std::vector<QWidget*>{c, b}));
    EXPECT_EQ(b->mapTo(welcome->root, QPoint()).y(), c->mapTo(welcome->root, QPoint()).y() + 40 + 12);
    EXPECT_EQ(welcome->cornerRight, corner) << "the same corner is put back";

    // A view that is not shown changes nothing, the corners included.
    QWidget* stranger = box(10, 10);
    QWidget* other = box(10, 10);
    welcome->replace(stranger, other, 0, nullptr, nullptr);
    EXPECT_EQ(welcome->shown, (std::vector<QWidget*>{c, b}));
    EXPECT_EQ(welcome->cornerRight, corner);
    delete stranger;
}

TEST_F(OnboardingTest, TheCentringCheckLogsOnlyRowsOffTheCentreLine) {
    openAt(Step::model);
    // Odd and even widths: each within half a point of the centre line.
    auto* words = new QWidget;
    auto* stack = new QVBoxLayout(words);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(box(201, 20), 0, Qt::AlignHCenter);
    auto* off = box(100, 20);
    stack->addWidget(off, 0, Qt::AlignHCenter);
    welcome->render({{box(301, 30), 0}, {words, 0}, {box(440, 10), 0}}, true, nullptr, nullptr, false);
    lines.clear();
    welcome->checkCentring();
    pump(1.4);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("onboarding: centre", 0) == 0; }))
        << (lines.empty() ? "" : lines.front());

    // A row of the words block pushed to the left is named and measured.
    stack->setAlignment(off, Qt::AlignLeft);
    stack->activate();
    lines.clear();
    welcome->checkCentring();
    auto named = [&] {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("onboarding: centre model row 1.1 QWidget \u0394=-5", 0) == 0;
        });
    };
    QElapsedTimer waited;
    waited.start();
    while (!named() && waited.elapsed() < 10000) pump(0.05);
    EXPECT_TRUE(named()) << (lines.empty() ? "(nothing)" : lines.front());
    // Only the row that is off (the step's own check may have come late too).
    for (auto& l : lines) EXPECT_NE(l.find(" row 1.1 "), std::string::npos) << l;

    // A step changed within 1.2 s: the check scheduled for the earlier one does nothing.
    welcome->checkCentring();
    welcome->go(Step::done, false);
    lines.clear();
    pump(1.4);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("centre model") != std::string::npos; }));
}

TEST_F(OnboardingTest, GoingStoresTheStepFreshStateAndTheBarShare) {
    openAt(Step::talk);
    EXPECT_EQ(Settings::onboardingStep(), "talk");
    ASSERT_TRUE(welcome->progress->share());
    EXPECT_DOUBLE_EQ(*welcome->progress->share(), 0.5);
    EXPECT_FALSE(welcome->stepState.keys.empty()) << "the keys when the step was built";
    welcome->stepState.keySeen = true;
    welcome->go(Step::draw, false);
    EXPECT_FALSE(welcome->stepState.keySeen) << "nothing of one step leaks into the next";
    EXPECT_DOUBLE_EQ(*welcome->progress->share(), 0.75);
    welcome->go(Step::done, false);
    EXPECT_FALSE(welcome->progress->share());
}

TEST_F(OnboardingTest, EscClosesTheWalkThroughForGood) {
    openAt(Step::talk);
    QTest::keyClick(welcome->window, Qt::Key_Escape);
    EXPECT_FALSE(welcome->isVisible());
    EXPECT_TRUE(logged("onboarding: closed at talk (esc)"));
    EXPECT_TRUE(Settings::onboardingDone());
    EXPECT_FALSE(Settings::onboardingStep());
}

TEST_F(OnboardingTest, ReturnRunsTheStepsDefaultActionUnlessAModifierIsHeld) {
    openAt(Step::model);
    int ran = 0;
    welcome->defaultAction = [&] { ++ran; };
    QTest::keyClick(welcome->window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(ran, 0);
    QTest::keyClick(welcome->window, Qt::Key_Return);
    EXPECT_EQ(ran, 1);
    QTest::keyClick(welcome->window, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(ran, 2) << "the keypad's Enter";
    welcome->defaultAction = nullptr;
    QTest::keyClick(welcome->window, Qt::Key_Return);
    EXPECT_TRUE(welcome->isVisible());
}

TEST_F(OnboardingTest, CtrlWClosesWithItsOwnReason) {
    openAt(Step::model);
    QTest::keyClick(welcome->window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(welcome->isVisible());
    EXPECT_TRUE(logged("onboarding: closed at model (cmd-w)"));
}

TEST_F(OnboardingTest, ThePermissionsAloneShowNoBarAndCloseWithoutEndingTheWalkThrough) {
    Settings::setOnboardingDone(true);
    Settings::setOnboardingJudged(true);
    mic = false;
    welcome->showAtLaunch();
    ASSERT_TRUE(welcome->isVisible());
    EXPECT_TRUE(welcome->permissionsOnly);
    EXPECT_EQ(welcome->step, Step::permissions);
    EXPECT_FALSE(welcome->progress->share());
    EXPECT_TRUE(logged("onboarding: microphone off, accessibility on: Permissions alone"));
    welcome->close("esc");
    EXPECT_TRUE(logged("onboarding: closed at permissions (esc, permissions alone)"));
    EXPECT_FALSE(Settings::onboardingStep());
}

TEST_F(OnboardingTest, WordsLandInTheTalkFieldWithABlankAfterAWord) {
    openAt(Step::talk);
    QPlainTextEdit* field = welcome->stepState.field;
    ASSERT_NE(field, nullptr) << "the talk step has a field";
    welcome->wordsLanded("");
    EXPECT_EQ(field->toPlainText(), "");
    EXPECT_FALSE(welcome->stepState.landed) << "empty words change nothing";
    welcome->wordsLanded("hello there");
    EXPECT_EQ(field->toPlainText(), "hello there");
    EXPECT_TRUE(welcome->stepState.landed);
    ASSERT_TRUE(welcome->defaultAction) << "Return now moves on";
    EXPECT_TRUE(logged("onboarding: words landed in the field"));
    welcome->wordsLanded("again");
    EXPECT_EQ(field->toPlainText(), "hello there again");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "onboarding: words landed in the field"), 1)
        << "a second landing logs nothing";
    // A selection is replaced; a blank goes in only after a word.
    field->setFocus();
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);  // "there"
    field->setTextCursor(cursor);
    welcome->stepState.field->setFocus();
    if (field->hasFocus()) {
        welcome->wordsLanded("you");
        EXPECT_EQ(field->toPlainText(), "hello you again");
    }
    // Words on another step change nothing.
    welcome->defaultAction();
    EXPECT_EQ(welcome->step, Step::screenRecording);
    welcome->wordsLanded("late");
    EXPECT_FALSE(welcome->stepState.landed);
}

TEST_F(OnboardingTest, OnlyTheFocusedTalkAndDrawStepsOwnATake) {
    openAt(Step::talk);
    welcome->window->activateWindow();
    pump(0.05);
    const bool key = welcome->isKey() && welcome->appActive();
    EXPECT_TRUE(key) << "the offscreen window is active";
    auto talk = welcome->ownStop(false);
    EXPECT_EQ(talk.has_value(), key);
    if (talk) {
        EXPECT_TRUE(talk->pastes);
        talk->land("from the engine", {});
        EXPECT_EQ(welcome->stepState.field->toPlainText(), "from the engine");
    }
    welcome->go(Step::draw, false);
    auto draw = welcome->ownStop(true);
    EXPECT_EQ(draw.has_value(), key);
    if (draw) {
        EXPECT_FALSE(draw->pastes);
    }
    welcome->go(Step::model, false);
    EXPECT_FALSE(welcome->ownStop(false));
    welcome->close("esc");
    EXPECT_FALSE(welcome->ownStop(false)) << "a closed window owns nothing";
}

TEST_F(OnboardingTest, ACaptureStartingIsSeenOnlyWhileTheWindowShows) {
    welcome->captureChanged(Dictation::State::starting);
    openAt(Step::talk);
    EXPECT_FALSE(welcome->stepState.keySeen);
    welcome->captureChanged(Dictation::State::recording);
    EXPECT_FALSE(welcome->stepState.keySeen);
    welcome->captureChanged(Dictation::State::starting);
    EXPECT_TRUE(welcome->stepState.keySeen);
}

TEST_F(OnboardingTest, TheMainWindowDefersToAVisibleWelcome) {
    EXPECT_FALSE(welcome->bringForwardIfOpen("status menu"));
    EXPECT_TRUE(lines.empty());
    openAt(Step::model);
    EXPECT_TRUE(welcome->bringForwardIfOpen("status menu"));
    EXPECT_TRUE(logged("onboarding: brought forward (status menu)"));
    welcome->close("esc");
    EXPECT_FALSE(welcome->bringForwardIfOpen("status menu"));
}

TEST_F(OnboardingTest, ModelToDoneScattersUnlessMotionIsReduced) {
    openAt(Step::model);
    FloatingOrb::setReduceMotion(true);
    welcome->go(Step::done);
    EXPECT_FALSE(welcome->scattering);
    EXPECT_EQ(welcome->step, Step::done) << "built at once";

    welcome->go(Step::model, false);
    FloatingOrb::setReduceMotion(false);
    welcome->go(Step::done);
    EXPECT_TRUE(welcome->scattering);
    EXPECT_EQ(welcome->step, Step::model) << "the done step waits for the scatter";
    EXPECT_FALSE(welcome->defaultAction);
    // Closing during the scatter: the done step is never built and the particle orb is gone.
    welcome->close("esc");
    EXPECT_FALSE(welcome->scattering);
    pump(1.6);
    EXPECT_EQ(welcome->step, Step::model);
    EXPECT_TRUE(welcome->intro.isNull());
}

TEST_F(OnboardingTest, TheScatterEndsInTheDoneStep) {
    openAt(Step::model);
    welcome->go(Step::done);
    ASSERT_TRUE(welcome->scattering);
    for (int i = 0; i < 200 && welcome->scattering; ++i) pump(0.05);
    EXPECT_FALSE(welcome->scattering);
    EXPECT_EQ(welcome->step, Step::done);
    EXPECT_EQ(Settings::onboardingStep(), "done");
}

TEST_F(OnboardingTest, EachStepRenders) {
    for (Step s : WelcomeFlow::steps) {
        if (s == Step::intro) continue;  // the intro moves on by itself
        openAt(s);
        EXPECT_FALSE(welcome->shown.empty()) << WelcomeFlow::raw(s);
        for (QWidget* row : welcome->shown) EXPECT_TRUE(row->isVisibleTo(welcome->root)) << WelcomeFlow::raw(s);
        pump(0.4);  // the fades end (screen recording may move on by itself meanwhile)
        shoot(std::string(WelcomeFlow::raw(s)).c_str());
        welcome->close("esc");
    }
}

}  // namespace
}  // namespace lumra
