// The main window's controller on the offscreen platform, with pages that
// record what the window asks of them.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

#include "app/startup/Settings.h"
#include "app/window/ButtonView.h"
#include "app/window/ConfirmOverlay.h"
#include "app/window/Label.h"
#include "app/window/LumraWindow.h"
#include "app/window/EmptyState.h"
#include "app/window/PaletteMenu.h"
#include "app/window/ShellWindow.h"
#include "app/window/UiTimer.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using Top = WindowPage::Top;
using Log = std::vector<std::string>;

struct Recorder {
    Log calls;
    void add(std::string s) { calls.push_back(std::move(s)); }
    bool has(const std::string& s) const { return std::find(calls.begin(), calls.end(), s) != calls.end(); }
    int count(const std::string& s) const { return int(std::count(calls.begin(), calls.end(), s)); }
};

template <typename Base>
struct Recording : Base {
    Recording(Recorder& r, std::string name) : rec(r), name(std::move(name)) {}
    QWidget* view() override { return &widget; }
    void note(const std::string& what) { rec.add(name + "." + what); }
    Recorder& rec;
    std::string name;
    QWidget widget;
};

struct FakeSettings : Recording<SettingsPanelPage> {
    using Recording::Recording;
    void select(SettingsSection s) override { note("select(" + SettingsSections::title(s) + ")"); }
    void leave() override { note("leave"); }
    void refresh() override { note("refresh"); }
    bool ownsKey(const KeyStroke&) override { return recording; }
    bool takeEsc() override { return editing; }
    void yieldMicrophone() override { note("yieldMicrophone"); }
    bool recording = false, editing = false;
};

struct FakeCaptures : Recording<CapturesListPage> {
    using Recording::Recording;
    void watch(bool on) override { watching = on; }
    bool takeEsc() override {
        if (search.empty()) return false;
        search.clear();
        return true;
    }
    bool typeToSearch(const KeyStroke& key) override {
        if (key.has(KeyStroke::command) || key.text.empty()) return false;
        search += key.text;
        return true;
    }
    void clearSearch() override { search.clear(); }
    void focusSearch() override { note("focusSearch"); }
    bool canSearch() const override { return true; }
    void remove(const std::filesystem::path& f) override { note("remove(" + f.string() + ")"); }
    bool watching = false;
    std::string search;
};

struct FakeCapture : Recording<CaptureFolderPage> {
    FakeCapture(Recorder& r, std::filesystem::path f) : Recording(r, "capture"), dir(std::move(f)) {}
    std::filesystem::path folder() const override { return dir; }
    std::filesystem::path dir;
};

struct FakeAgents : Recording<AgentsListPage> {
    using Recording::Recording;
    void rebuild() override { note("rebuild"); }
    void watch(bool on) override { watching = on; }
    bool watching = false;
};

struct FakeDictionary : Recording<DictionaryWordsPage> {
    using Recording::Recording;
    void watch(bool on) override { watching = on; }
    bool takeEsc() override { return false; }
    void startAdding() override { note("startAdding"); }
    bool watching = false;
};

struct FakeShape : Recording<ShapingPage> {
    using Recording::Recording;
    void opened() override { note("opened"); }
};

struct FakeHow : Recording<HowItWorksGuide> {
    using Recording::Recording;
    void rebuild() override { note("rebuild"); }
};

struct Fixture : ::testing::Test {
    UiTimer::Manual clock;  // the window's timers follow the test's clock
    Recorder rec;
    FakeSettings* settings = nullptr;
    FakeCaptures* captures = nullptr;
    FakeAgents* agents = nullptr;
    FakeDictionary* dictionary = nullptr;
    int capturesMade = 0;
    std::unique_ptr<LumraWindow> win;
    lumra::testing::TempDir home;

    void SetUp() override {
        Defaults::resetStandardForTesting(home.path().string());
        WindowPageMakers makers;
        makers.settings = [this] {
            auto p = std::make_unique<FakeSettings>(rec, "settings");
            settings = p.get();
            return p;
        };
        makers.captures = [this] {
            auto p = std::make_unique<FakeCaptures>(rec, "captures");
            captures = p.get();
            return p;
        };
        makers.agents = [this] {
            auto p = std::make_unique<FakeAgents>(rec, "agents");
            agents = p.get();
            return p;
        };
        makers.dictionary = [this] {
            auto p = std::make_unique<FakeDictionary>(rec, "dictionary");
            dictionary = p.get();
            return p;
        };
        makers.shape = [this] { return std::make_unique<FakeShape>(rec, "shape"); };
        makers.howItWorks = [this] { return std::make_unique<FakeHow>(rec, "how"); };
        makers.capture = [this](const std::filesystem::path& f) {
            ++capturesMade;
            return std::make_unique<FakeCapture>(rec, f);
        };
        win = std::make_unique<LumraWindow>(makers);
        win->installMainMenu();
    }
    void TearDown() override { win.reset(); }

    QAction* fullScreenAction() const {
        for (QAction* a : win->appMenu()->actions())
            if (a->shortcut() == QKeySequence("Ctrl+Meta+F")) return a;
        return nullptr;
    }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}, bool repeat = false) {
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != win->window()) target = win->window();
        QKeyEvent event(QEvent::KeyPress, k, mods, text, repeat);
        QApplication::sendEvent(target, &event);
    }
};

TEST_F(Fixture, ANewWindowIsHiddenOnCapturesWithItsRowHighlighted) {
    EXPECT_FALSE(win->window()->isVisible());
    EXPECT_EQ(win->page(), WindowPage::top(Top::captures));
    EXPECT_TRUE(win->topRow(Top::captures)->isSelected());
    EXPECT_FALSE(win->topRow(Top::agents)->isSelected());
    EXPECT_FALSE(captures->watching);  // hidden: nothing watches
    win->open("status menu");
    EXPECT_TRUE(win->window()->isVisible());
    EXPECT_TRUE(captures->view()->isVisible());
    EXPECT_FALSE(agents->view()->isVisible());
    EXPECT_TRUE(captures->watching);
    EXPECT_EQ(win->paneTitle()->text(), "Captures");
    EXPECT_TRUE(rec.has("settings.refresh"));
}

TEST_F(Fixture, FirstOpenIsCentredAtTheLeastSizeAndTheFrameIsRemembered) {
    win->open("status menu");
    EXPECT_EQ(win->window()->size(), QSize(780, 540));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();  // 800 wide offscreen
    win->window()->setGeometry(10, 30, 790, 560);
    QApplication::processEvents();
    // The frame is stored once it has settled for 300 ms.
    auto storedNew = [] { return Settings::settingsFrame().has_value() && Settings::settingsFrame()->width == 790; };
    clock.advance(299);
    EXPECT_FALSE(storedNew()) << "not while it may still be moving";
    clock.advance(1);
    EXPECT_TRUE(storedNew());
    auto stored = Settings::settingsFrame();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->width, 790);
    EXPECT_EQ(stored->x, 10);
    EXPECT_EQ(stored->y, screen.height() - (30 + 560));  // the stored form counts from the bottom
    win->hide();
    win->window()->setGeometry(0, 0, 780, 540);
    win->open("status menu");
    EXPECT_EQ(win->window()->geometry(), QRect(10, 30, 790, 560));
    win->hide();
    // Larger than the screen: the screen's size at its origin.
    Settings::setSettingsFrame(Settings::Rect{300, 0, 2000, 1500});
    win->open("status menu");
    EXPECT_EQ(win->window()->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
}

TEST_F(Fixture, AFrameOffEveryScreenComesBackOn) {
    Settings::setSettingsFrame(Settings::Rect{90000, 90000, 800, 600});
    win->open("status menu");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(win->window()->geometry())) << win->window()->geometry().x();
}

TEST_F(Fixture, CapturePagesAreKeptForTheSameFolderAndTheBackRowReturns) {
    win->open("status menu");
    captures->onOpen("/lib/a.lumra");
    EXPECT_TRUE(win->page().isCapture());
    EXPECT_TRUE(win->topRow(Top::captures)->isSelected());
    EXPECT_FALSE(win->paneTitle()->isVisible());
    EXPECT_TRUE(win->paneBack()->isVisible());
    EXPECT_EQ(win->paneBack()->accessibleLabel(), "Back to Captures");
    CaptureFolderPage* first = win->capturePage();
    win->select(WindowPage::capture("/lib/a.lumra"));
    EXPECT_EQ(win->capturePage(), first);
    EXPECT_EQ(capturesMade, 1);
    win->select(WindowPage::capture("/lib/b.lumra"));
    EXPECT_EQ(capturesMade, 2);
    EXPECT_EQ(win->capturePage()->folder(), "/lib/b.lumra");
    win->paneBack()->press();
    EXPECT_EQ(win->page(), WindowPage::top(Top::captures));
    EXPECT_EQ(win->capturePage(), nullptr);
}

TEST_F(Fixture, DeletingTheShownCaptureReturnsToTheList) {
    win->open("status menu");
    win->select(WindowPage::capture("/lib/a.lumra"));
    win->capturePage()->onDeleted("/lib/a.lumra");
    EXPECT_TRUE(rec.has("captures.remove(/lib/a.lumra)"));
    EXPECT_EQ(win->page(), WindowPage::top(Top::captures));
}

TEST_F(Fixture, SettingsBackRowReturnsWhereTheUserCameFrom) {
    win->open("status menu");
    win->topRow(Top::dictionary)->press();
    win->settingsRow()->press();
    EXPECT_EQ(win->page(), WindowPage::settings(SettingsSection::general));  // General the first time
    EXPECT_TRUE(win->settingsBar()->isVisible());
    EXPECT_FALSE(win->topBar()->isVisible());
    EXPECT_EQ(win->settingsBack()->accessibleLabel(), "Back");
    win->sectionRow(SettingsSection::voice)->press();
    EXPECT_TRUE(rec.has("settings.select(Voice)"));
    EXPECT_TRUE(win->sectionRow(SettingsSection::voice)->isSelected());
    win->settingsBack()->press();
    EXPECT_EQ(win->page(), WindowPage::top(Top::dictionary));
    EXPECT_TRUE(rec.has("settings.leave"));
    win->settingsRow()->press();
    EXPECT_EQ(win->page(), WindowPage::settings(SettingsSection::voice));  // the section shown last
    win->howRow()->press();
    win->settingsRow()->press();
    win->settingsBack()->press();
    EXPECT_EQ(win->page(), WindowPage::howItWorks());
}

TEST_F(Fixture, OpeningFromTheStatusMenuKeepsACaptureButLeavesOtherPages) {
    win->open("status menu");
    win->select(WindowPage::top(Top::dictionary));
    win->open("status menu");
    EXPECT_EQ(win->page(), WindowPage::top(Top::captures));
    win->select(WindowPage::capture("/lib/a.lumra"));
    win->open("status menu");
    EXPECT_TRUE(win->page().isCapture());
    win->open(WindowPage::top(Top::agents), "voice");
    EXPECT_EQ(win->page(), WindowPage::top(Top::agents));
    EXPECT_TRUE(agents->watching);
    EXPECT_FALSE(captures->watching);
}

TEST_F(Fixture, TheWelcomeWindowCanTakeAnOpenRequestOver) {
    std::string asked;
    win->welcomeFirst = [&](const std::string& reason) {
        asked = reason;
        return true;
    };
    win->open("status menu");
    EXPECT_EQ(asked, "status menu");
    EXPECT_FALSE(win->window()->isVisible());
    win->openShortcuts();  // never asks
    EXPECT_TRUE(win->window()->isVisible());
    EXPECT_EQ(win->page(), WindowPage::settings(SettingsSection::shortcuts));
}

TEST_F(Fixture, EscStepsBackClearsTheSearchThenHides) {
    win->open("status menu");
    win->select(WindowPage::capture("/lib/a.lumra"));
    key(Qt::Key_Escape);
    EXPECT_EQ(win->page(), WindowPage::top(Top::captures));
    EXPECT_TRUE(win->window()->isVisible());
    key(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(captures->search, "a");
    key(Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(win->window()->isVisible());  // Shift-Esc does not hide
    key(Qt::Key_Escape);
    EXPECT_EQ(captures->search, "");
    EXPECT_TRUE(win->window()->isVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(win->window()->isVisible());
    EXPECT_FALSE(captures->watching);
}

TEST_F(Fixture, AShortcutBeingRecordedKeepsItsKeys) {
    win->open(WindowPage::settings(SettingsSection::shortcuts), "voice");
    settings->recording = true;
    key(Qt::Key_Escape);
    EXPECT_TRUE(win->window()->isVisible());
    settings->recording = false;
    settings->editing = true;
    key(Qt::Key_Escape);
    EXPECT_TRUE(win->window()->isVisible());  // the panel closed its text entry
    settings->editing = false;
    key(Qt::Key_Escape);
    EXPECT_FALSE(win->window()->isVisible());
}

TEST_F(Fixture, AConfirmationTakesTheKeysAndAHeldReturnNeverConfirms) {
    win->open("status menu");
    int confirmed = 0, dismissed = 0;
    ConfirmOverlay* overlay =
        ConfirmOverlay::show("Delete this capture?", "Delete", win->window()->content(), [&] { ++confirmed; });
    overlay->onDismiss = [&] { ++dismissed; };
    EXPECT_FALSE(win->menuEnabled(Navigation::MenuCommand::settings));
    key(Qt::Key_Return, Qt::NoModifier, "\r", true);  // a held Return's repeat
    EXPECT_EQ(confirmed, 0);
    key(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(captures->search, "");  // swallowed
    key(Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(win->window()->isVisible());  // Esc cancelled, the window stays
    EXPECT_EQ(ConfirmOverlay::showing(win->window()->content()), nullptr);

    overlay = ConfirmOverlay::show("Delete?", "Delete", win->window()->content(), [&] { ++confirmed; });
    overlay->onDismiss = [&] { ++dismissed; };
    key(Qt::Key_Enter, Qt::KeypadModifier, "\r");
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(dismissed, 2);
}

TEST_F(Fixture, SwitchingPagesDismissesAConfirmationWithoutConfirmingAndClosesTheMenu) {
    win->open("status menu");
    int confirmed = 0, dismissed = 0, closed = 0;
    auto* overlay = ConfirmOverlay::show("Forget?", "Forget", win->window()->content(), [&] { ++confirmed; });
    overlay->onDismiss = [&] { ++dismissed; };
    PaletteMenu::show({PaletteMenu::Row{"One", false, [] {}}}, win->topRow(Top::agents), PaletteMenu::Placement::under,
                      [&] { ++closed; });
    win->select(WindowPage::top(Top::agents));
    EXPECT_EQ(PaletteMenu::current(), nullptr);
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(dismissed, 1);
    QTest::qWait(20);
    EXPECT_EQ(closed, 1);
}

TEST_F(Fixture, MenuCommandsApplyOnlyOnTheirPages) {
    using C = Navigation::MenuCommand;
    EXPECT_FALSE(win->menuEnabled(C::find));  // hidden
    win->open("status menu");
    EXPECT_TRUE(win->menuEnabled(C::find));
    EXPECT_FALSE(win->menuEnabled(C::addWord));
    win->addWordTapped();
    EXPECT_FALSE(rec.has("dictionary.startAdding"));
    win->select(WindowPage::top(Top::dictionary));
    EXPECT_TRUE(win->menuEnabled(C::addWord));
    win->addWordTapped();
    EXPECT_TRUE(rec.has("dictionary.startAdding"));
    win->findTapped();
    EXPECT_FALSE(rec.has("captures.focusSearch"));
    win->select(WindowPage::top(Top::captures));
    win->findTapped();
    EXPECT_TRUE(rec.has("captures.focusSearch"));
    int quits = 0;
    win->onQuit = [&] { ++quits; };
    settings->onQuit();
    win->quitTapped();
    EXPECT_EQ(quits, 2);
    win->settingsTapped();
    EXPECT_TRUE(win->page().isSettings());
}

TEST_F(Fixture, CommandWHidesInsteadOfClosing) {
    win->open("status menu");
    // The app's own close goes through (quitting asks every window to close
    // and stops at one that refuses); the window is hidden by the controller.
    EXPECT_TRUE(win->window()->close());
    EXPECT_FALSE(win->window()->isVisible());
    EXPECT_FALSE(captures->watching);
    EXPECT_NE(win->window(), nullptr);
}

TEST_F(Fixture, PageCallbacksNavigate) {
    win->open("status menu");
    settings->onOpenShape();
    EXPECT_EQ(win->page(), WindowPage::top(Top::shape));
    EXPECT_TRUE(rec.has("shape.opened"));
    win->howItWorks().onOpenSettings();
    EXPECT_EQ(win->page(), WindowPage::settings(SettingsSection::shortcuts));
    win->select(WindowPage::top(Top::agents));
    EXPECT_TRUE(rec.has("agents.rebuild"));
    win->select(WindowPage::howItWorks());
    EXPECT_TRUE(rec.has("how.rebuild"));
    win->yieldMicrophone();
    EXPECT_TRUE(rec.has("settings.yieldMicrophone"));
}

TEST_F(Fixture, EscInFullScreenLeavesItThenHidesAndTheWindowWorksAfterwards) {
    // Twice: the second round shows the window still answers Esc and typing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        win->open("status menu");
        const QRect frame = win->window()->geometry();
        fullScreenAction()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return win->window()->isFullScreen(); }));
        key(Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !win->window()->isVisible(); }));
        QTest::qWait(20);  // nothing left over shows it again
        EXPECT_FALSE(win->window()->isVisible());
        EXPECT_FALSE(win->window()->isFullScreen());
        EXPECT_FALSE(captures->watching);
        win->open("status menu");
        EXPECT_EQ(win->window()->geometry(), frame) << "back in its frame, not the full screen's";
        EXPECT_TRUE(captures->watching);
        key(Qt::Key_B, Qt::NoModifier, "b");
        EXPECT_EQ(captures->search, "b");
        key(Qt::Key_Escape);  // clears the search
        key(Qt::Key_Escape);
        EXPECT_FALSE(win->window()->isVisible());
    }
}

// No sidebar row takes the focus (and draws its ring) because a page or a
// question went away under the focused control; the focus goes back to the
// control the user was on when there is one, else to the window.
TEST_F(Fixture, FocusNeverFallsOntoTheSidebarAndComesBackToTheUsersControl) {
    auto* control = new QPushButton("Row", &captures->widget);
    control->setFocusPolicy(Qt::TabFocus);
    control->setGeometry(10, 10, 80, 20);
    win->open("status menu");
    ASSERT_TRUE(QTest::qWaitForWindowActive(win->window()));
    auto sidebarHasFocus = [&] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return false;
        for (Top t : WindowPage::allTops)
            if (win->topRow(t) == focus) return true;
        return focus == win->howRow() || focus == win->settingsRow() || focus == win->settingsBack() ||
               focus == win->paneBack();
    };
    auto focusIn = [&](QWidget* view) {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == view || view->isAncestorOf(focus));
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());

        // A question cancelled with Esc.
        ConfirmOverlay::show("Delete this capture?", "Delete", win->window()->content(), [] {});
        key(Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(sidebarHasFocus());
        EXPECT_TRUE(control->hasFocus());

        // Opening a capture from the list, then back.
        captures->onOpen("/lib/a.lumra");
        EXPECT_FALSE(sidebarHasFocus());
        auto* inCapture = new QPushButton("Delete", win->capturePage()->view());
        inCapture->setFocusPolicy(Qt::TabFocus);
        inCapture->show();
        inCapture->setFocus(Qt::TabFocusReason);
        win->paneBack()->press();
        EXPECT_FALSE(sidebarHasFocus());
        EXPECT_TRUE(control->hasFocus());

        // Deleting the shown capture (its delete button had the focus).
        win->select(WindowPage::capture("/lib/b.lumra"));
        auto* del = new QPushButton("Delete", win->capturePage()->view());
        del->setFocusPolicy(Qt::TabFocus);
        del->show();
        del->setFocus(Qt::TabFocusReason);
        win->capturePage()->onDeleted("/lib/b.lumra");
        QApplication::processEvents();
        EXPECT_FALSE(sidebarHasFocus());
        EXPECT_TRUE(focusIn(&captures->widget) || QApplication::focusWidget() == win->window());
    }
}

// Makers that say which page they made, for a window that makes its pages later.
WindowPageMakers countedMakers(Recorder& rec, FakeCaptures** captures = nullptr) {
    WindowPageMakers makers;
    makers.settings = [&rec] {
        rec.add("made settings");
        return std::make_unique<FakeSettings>(rec, "settings");
    };
    makers.agents = [&rec] {
        rec.add("made agents");
        return std::make_unique<FakeAgents>(rec, "agents");
    };
    makers.captures = [&rec, captures] {
        rec.add("made captures");
        auto p = std::make_unique<FakeCaptures>(rec, "captures");
        if (captures) *captures = p.get();
        return p;
    };
    makers.dictionary = [&rec] {
        rec.add("made dictionary");
        return std::make_unique<FakeDictionary>(rec, "dictionary");
    };
    makers.shape = [&rec] {
        rec.add("made shape");
        return std::make_unique<FakeShape>(rec, "shape");
    };
    makers.howItWorks = [&rec] {
        rec.add("made how");
        return std::make_unique<FakeHow>(rec, "how");
    };
    return makers;
}

int madeCount(const Recorder& rec) {
    return int(std::count_if(rec.calls.begin(), rec.calls.end(), [](const std::string& c) { return c.rfind("made ", 0) == 0; }));
}

// What a user sees of the window: the page, its title and back row, the
// sidebar's choice and each page view's place.
std::vector<std::string> looks(const LumraWindow& win) {
    std::vector<std::string> out;
    auto view = [&out](const char* name, QWidget* v) {
        const QRect g = v->geometry();
        out.push_back(std::string(name) + (v->isVisible() ? " shown " : " hidden ") + std::to_string(g.x()) + "," +
                      std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" + std::to_string(g.height()));
    };
    out.push_back("title " + win.paneTitle()->text().toStdString() + (win.paneTitle()->isVisible() ? " shown" : ""));
    out.push_back(std::string("back ") + (win.paneBack()->isVisible() ? "shown" : "hidden"));
    for (Top t : WindowPage::allTops) out.push_back("row " + std::to_string(int(t)) + (win.topRow(t)->isSelected() ? " on" : ""));
    out.push_back(std::string("how ") + (win.howRow()->isSelected() ? "on" : ""));
    view("settings", win.settings().view());
    view("agents", win.agents().view());
    view("captures", win.captures().view());
    view("dictionary", win.dictionary().view());
    view("shape", win.shape().view());
    view("how", win.howItWorks().view());
    view("window", win.window());
    return out;
}

TEST(LumraWindowPagesLater, EachStepMakesOnePageThenThePaneAndTheWindowLooksAsOneMadeAtOnce) {
    lumra::testing::TempDir home;
    Defaults::resetStandardForTesting(home.path().string());
    Recorder rec;
    LumraWindow later(countedMakers(rec), LumraWindow::Pages::later);
    EXPECT_EQ(madeCount(rec), 0) << "nothing is made with the window";
    EXPECT_FALSE(later.pagesBuilt());
    const Log order = {"made settings", "made agents", "made captures", "made dictionary", "made shape", "made how"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(later.buildNext());
        EXPECT_EQ(Log(rec.calls.begin(), rec.calls.end()), Log(order.begin(), order.begin() + long(i) + 1));
        EXPECT_FALSE(later.pagesBuilt());
    }
    EXPECT_TRUE(later.buildNext()) << "the sidebar and the page area";
    EXPECT_TRUE(later.pagesBuilt());
    EXPECT_FALSE(later.buildNext());
    EXPECT_EQ(madeCount(rec), 6);

    Recorder nowRec;
    LumraWindow now(countedMakers(nowRec));
    EXPECT_TRUE(now.pagesBuilt());
    EXPECT_EQ(looks(later), looks(now)) << "hidden";
    for (const WindowPage& page : {WindowPage::top(Top::captures), WindowPage::top(Top::dictionary),
                                   WindowPage::howItWorks(), WindowPage::settings(SettingsSection::shortcuts)}) {
        now.open(page, "status menu");
        later.open(page, "status menu");
        QApplication::processEvents();
        EXPECT_EQ(looks(later), looks(now)) << page.title();
        now.hide();
        later.hide();
    }
}

TEST(LumraWindowPagesLater, TheFirstUseMakesWhatIsLeftOnceAndShowsThePage) {
    struct Case {
        const char* use;
        int stepsBefore;
        std::function<void(LumraWindow&)> run;
        WindowPage shows;
    };
    const std::vector<Case> cases = {
        {"open", 0, [](LumraWindow& w) { w.open("status menu"); }, WindowPage::top(Top::captures)},
        {"open", 3, [](LumraWindow& w) { w.open("voice"); }, WindowPage::top(Top::captures)},
        {"open at a page", 6, [](LumraWindow& w) { w.open(WindowPage::top(Top::agents), "voice"); }, WindowPage::top(Top::agents)},
        {"shortcuts", 1, [](LumraWindow& w) { w.openShortcuts(); }, WindowPage::settings(SettingsSection::shortcuts)},
        {"settings item", 2, [](LumraWindow& w) { w.settingsTapped(); }, WindowPage::settings(SettingsSection::general)},
        {"a page reached", 4, [](LumraWindow& w) { w.captures().clearSearch(); }, WindowPage::top(Top::captures)},
        {"a note told", 5, [](LumraWindow& w) { w.tell("Could not open the folder"); }, WindowPage::top(Top::captures)},
    };
    for (const auto& c : cases) {
        lumra::testing::TempDir home;
        Defaults::resetStandardForTesting(home.path().string());
        Recorder rec;
        FakeCaptures* captures = nullptr;
        LumraWindow win(countedMakers(rec, &captures), LumraWindow::Pages::later);
        win.installMainMenu();
        for (int i = 0; i < c.stepsBefore; ++i) win.buildNext();
        c.run(win);
        EXPECT_TRUE(win.pagesBuilt()) << c.use;
        for (const char* page : {"made settings", "made agents", "made captures", "made dictionary", "made shape", "made how"})
            EXPECT_EQ(rec.count(page), 1) << c.use << ": " << page;
        EXPECT_FALSE(win.buildNext()) << c.use;
        EXPECT_EQ(win.page(), c.shows) << c.use;
        if (win.isVisible()) {
            EXPECT_TRUE(win.window()->content()->isAncestorOf(win.settings().view())) << c.use;
            EXPECT_EQ(captures->watching, c.shows == WindowPage::top(Top::captures)) << c.use;
        }
        win.hide();
    }
}

TEST(LumraWindowPagesLater, WhatNeedsNoPageMakesNone) {
    lumra::testing::TempDir home;
    Defaults::resetStandardForTesting(home.path().string());
    Recorder rec;
    LumraWindow win(countedMakers(rec), LumraWindow::Pages::later);
    win.installMainMenu();
    win.yieldMicrophone();  // no settings page, no sound check to end
    win.hide();
    EXPECT_FALSE(win.isVisible());
    EXPECT_EQ(win.page(), WindowPage::top(Top::captures));
    for (auto command : {Navigation::MenuCommand::find, Navigation::MenuCommand::addWord})
        EXPECT_FALSE(win.menuEnabled(command));
    EXPECT_TRUE(win.menuEnabled(Navigation::MenuCommand::settings));
    EXPECT_EQ(madeCount(rec), 0);
    EXPECT_FALSE(rec.has("settings.yieldMicrophone"));
    EXPECT_FALSE(win.pagesBuilt());
}

TEST(LumraWindowStandIns, PagesNotBuiltShowTheirEmptyState) {
    lumra::testing::TempDir home;
    Defaults::resetStandardForTesting(home.path().string());
    LumraWindow win(WindowPageMakers{});
    win.open("status menu");
    // Whichever page is chosen, its view is up and shows its empty state.
    auto showsItsEmptyState = [&](QWidget* view) {
        QApplication::processEvents();
        const auto empties = view->findChildren<EmptyState*>();
        return view->isVisible() &&
               std::any_of(empties.begin(), empties.end(), [](EmptyState* e) { return e->isVisible(); });
    };
    const std::vector<QWidget*> views = {win.settings().view(), win.agents().view(),  win.captures().view(),
                                         win.dictionary().view(), win.shape().view(), win.howItWorks().view()};
    for (Top t : WindowPage::allTops) {
        win.select(WindowPage::top(t));
        int showing = 0;
        for (QWidget* view : views) showing += showsItsEmptyState(view) ? 1 : 0;
        EXPECT_EQ(showing, 1) << "top " << int(t);
    }
    win.select(WindowPage::capture("/lib/a.lumra"));
    ASSERT_TRUE(win.capturePage());
    EXPECT_TRUE(showsItsEmptyState(win.capturePage()->view()));
    win.select(WindowPage::howItWorks());
    EXPECT_TRUE(showsItsEmptyState(win.howItWorks().view()));
    for (SettingsSection s : SettingsSections::allCases) {
        win.select(WindowPage::settings(s));
        EXPECT_TRUE(showsItsEmptyState(win.settings().view()));
    }
    EXPECT_TRUE(win.settings().view()->isVisible());
    win.hide();
}

}  // namespace
}  // namespace lumra
