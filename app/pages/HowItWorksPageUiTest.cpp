// The how-it-works page on Qt's offscreen platform: the column follows the keys
// and the agent and is rebuilt only when they changed, keeping its one pill;
// the talking pill runs only while it can be seen; the connect line says
// "Copied." only when the clipboard took it; the pictures keep their measures.

#include "app/pages/HowItWorksPage.h"
#include "app/pages/rules/SessionKeys.h"

#include <QApplication>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

#include "app/orb/FnKey.h"
#include "app/orb/ui/SphereLayerView.h"
#include "app/orb/ui/VoiceStringsView.h"
#include "app/pages/HowItWorksPictures.h"
#include "app/window/KeyCap.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/LinkedWords.h"
#include "app/window/PaletteButton.h"
#include "app/window/Stack.h"
#include "app/window/TextBlock.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using KeyInputs = HowItWorksRules::KeyInputs;

// Every text shown under a view: labels, paragraphs and link words, in tree order.
std::vector<std::string> texts(QWidget* root) {
    std::vector<std::string> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->isHidden()) continue;
        if (auto* link = dynamic_cast<LinkedWords*>(w))
            out.push_back((link->linkWords() + link->rest()).toStdString());
        else if (auto* block = dynamic_cast<TextBlock*>(w))
            out.push_back(block->text().toStdString());
        else if (auto* label = dynamic_cast<Label*>(w))
            out.push_back(label->text().toStdString());
    }
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

template <typename T>
T* first(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

void dark(QWidget& w) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, QColor(0x1c, 0x1c, 0x1e));
    w.setPalette(p);
    w.setAutoFillBackground(true);
}

struct HowItWorksPageTest : ::testing::Test {
    testing::ScopedHome home;
    QWidget window;
    KeyInputs keys{"fn", {49, 768}, "fn", {49, 768}, "control", 6, 8};
    std::vector<std::string> agents;
    bool clipboardTakes = true;
    int copies = 0;
    std::unique_ptr<HowItWorksPage> page;

    void SetUp() override {
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        HowItWorksPage::Services s;
        s.keys = [this] { return keys; };
        s.agentLabels = [this] { return agents; };
        s.copyConnectLine = [this] {
            ++copies;
            return clipboardTakes;
        };
        page = std::make_unique<HowItWorksPage>(std::move(s));
        page->view()->setParent(&window);
        page->view()->setGeometry(0, 0, 700, 560);
        page->view()->show();  // a page made again joins a window already shown
        window.resize(700, 560);
        dark(window);
        window.show();
        QApplication::processEvents();
    }
    void TearDown() override {
        page.reset();
        QApplication::processEvents();
        Queue::setMainPoster(nullptr);
    }
    std::vector<std::string> shown() { return texts(page->column()); }
    void shot(QWidget* w, const char* name) {
        if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) w->grab().save(QString(dir) + "/" + name);
    }
    // The whole column on the window's dark ground, also below the window's edge.
    void shotColumn(const std::string& name) {
        const char* dir = std::getenv("LUMRA_SHOT_DIR");
        if (!dir) return;
        QWidget* column = page->column();
        QApplication::processEvents();
        QPixmap picture(column->size());
        picture.fill(QColor(0x1c, 0x1c, 0x1e));
        column->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        picture.save(QString(dir) + "/" + QString::fromStdString(name));
    }
};

TEST_F(HowItWorksPageTest, TheCardsSayWhatTheUsersKeysDo) {
    struct Case {
        const char* what;
        std::string holdKey, holdToCapture;
        std::vector<std::string> said, unsaid;
    };
    const std::vector<Case> cases{
        {"fn",
         "fn",
         "fn",
         {"Tap", "or click the orb", "Talk, then tap again.", "Or hold", "while you talk.",
          "The orb opens into the command bar. Pick one, or press your key to talk on.",
          "not working? Pick another key."},
         {"Click the orb"}},
        {"start off, hold fn",
         "off",
         "fn",
         {"Click the orb", "Talk, then click it again.", "Or hold",
          "The orb opens into the command bar. Pick one of its buttons.", "Start from the keyboard? Pick a key."},
         {"Tap"}},
        {"both off",
         "off",
         "off",
         {"Click the orb", "Talk, then click it again. Pick a key in Settings to start from the keyboard.",
          "Start from the keyboard? Pick a key."},
         {"Or hold", "Talk, then click it again."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keys.holdKey = c.holdKey;
        keys.holdToCapture = c.holdToCapture;
        page->rebuild();
        QApplication::processEvents();
        const auto now = shown();
        for (const auto& t : c.said) EXPECT_TRUE(has(now, t)) << t;
        for (const auto& t : c.unsaid) EXPECT_FALSE(has(now, t)) << t;
        // Every card is there whatever the keys.
        for (const char* t : {"What you do", "Where it goes", "Hold", "and drag to draw",
                              "A text field selected: it pastes", "No text field: it pauses and asks",
                              "To an agent: paste the line once", "Short in Slack, full sentences in Mail"})
            EXPECT_TRUE(has(now, t)) << t;
    }
    keys.holdKey = "fn";
    page->rebuild();
    QApplication::processEvents();
    shot(&window, "how-it-works.png");
    shot(page->column(), "how-it-works-column.png");
}

// Each Wayland desktop: the page names the keys the desktop bound (or where
// to bind lumra dictate), never the settings' own keys, which start nothing
// there; without the orb and drawing (no layer shell) its texts and pictures
// show the notifications that stand in for the orb and no key to draw with.
TEST_F(HowItWorksPageTest, OnEachDesktopTheCardsNameWhatWorksThere) {
    using F = SessionKeys::Facts;
    using D = SessionKeys::Desktop;
    const auto wayland = [](D desktop, bool overlays, std::string trigger, std::string bound) {
        F f{SessionKeys::Display::wayland, desktop};
        f.overlays = overlays;
        f.dictateTrigger = std::move(trigger);
        f.dictateBound = std::move(bound);
        return f;
    };
    struct Case {
        const char* what;
        F facts;
        std::vector<std::string> said, unsaid;
        std::vector<std::string> caps;  // every key cap on the page, in order
        bool orbPictures;               // the pill and the command bar, else notifications
    };
    const std::string gnomeBind = "No key yet? Bind one in Settings › Keyboard › View and Customise Shortcuts › "
                                  "Custom Shortcuts › Add Shortcut, with the command lumra dictate, on a free key "
                                  "such as Super+Alt+Space.";
    const std::string marks = "The words, then the marks, right where your cursor is. Nothing else shows.";
    const std::string noticeAsk = "A notification keeps your words. Pick one of its buttons; clicked, it opens Lumra "
                                  "with every choice.";
    const std::vector<Case> cases{
        {"X11",
         F{},
         {"Tap", "or click the orb", "and drag to draw", "not working? Pick another key.",
          "The words, then the marks, right where your cursor is. Nothing else shows."},
         {"Drawing is not available here"},
         {"Fn", "Fn", "Fn", "Ctrl", "Ctrl", "Ctrl", "Z", "Ctrl", "C", "Fn"},
         true},
        {"GNOME, no key bound yet",
         wayland(D::gnome, false, "", ""),
         {"Press your lumra dictate key", gnomeBind,
          "Talk, then press it again. A notification stands in for the orb while you talk.",
          "Drawing is not available here", "This desktop lets no app draw over the others.", noticeAsk,
          "No key yet? Shortcuts says where to bind one.", "The words, right where your cursor is. Nothing else shows.",
          "Copy the connect line and paste it into any agent. Then pick it in Lumra's notification or window."},
         {"Tap", "or click the orb", "and drag to draw", "Or hold", marks,
          "Copy the connect line and paste it into any agent. Then pick it on the command bar.",
          "The orb opens into the command bar. Pick one of its buttons.", "Start from the keyboard? Pick a key."},
         {},
         false},
        {"GNOME, Super+Alt+Space bound in its settings",
         wayland(D::gnome, false, "", "Super+Alt+Space"),
         {"Tap", "Talk, then tap again. A notification stands in for the orb while you talk.",
          "A notification keeps your words. Pick one of its buttons, or press your key to talk on; clicked, it opens "
          "Lumra with every choice.",
          "not working? Change it in the desktop's settings."},
         {"or click the orb", "Or hold", gnomeBind, "not working? Pick another key.", marks},
         {"Super", "Alt", "Space", "Super", "Alt", "Space", "Super", "Alt", "Space"},
         false},
        {"sway, nothing bound",
         wayland(D::sway, true, "", ""),
         {"Press your lumra dictate key or click the orb", "Hold your pen key and drag to draw",
          "No key yet? Bind one in the desktop: bindsym $mod+space exec lumra dictate.",
          "The orb opens into the command bar. Pick one of its buttons."},
         {"Tap", "Or hold", "Drawing is not available here", "and drag to draw"},
         {},
         true},
        {"Plasma, the portal bound it",
         wayland(D::kde, true, "Meta+Shift+Space", ""),
         {"Tap", "or click the orb", "not working? Change it in the desktop's settings."},
         {"Or hold", "No key yet? Shortcuts says where to bind one."},
         {"Meta+Shift+Space", "Meta+Shift+Space", "Meta+Shift+Space"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const F facts = c.facts;
        SessionKeys::setFacts([facts] { return facts; });
        // The session's facts are known before the window is made: a page of its own.
        TearDown();
        SetUp();
        const auto now = shown();
        std::vector<std::string> caps;
        std::size_t notices = 0;
        for (QWidget* w : page->column()->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(page->column())) continue;
            if (auto* cap = dynamic_cast<KeyCap*>(w)) caps.push_back(cap->key().name);
            if (dynamic_cast<NoticeMock*>(w)) ++notices;
        }
        const bool pill = page->talking()->isVisibleTo(page->column());
        const bool bar = first<CommandBarMock>(page->column()) != nullptr;
        auto* marked = first<MarkedPage>(page->column());
        shotColumn("how-it-works-" + std::to_string(&c - cases.data()) + ".png");
        SessionKeys::setFacts(nullptr);
        for (const auto& t : c.said) EXPECT_TRUE(has(now, t)) << t;
        for (const auto& t : c.unsaid) EXPECT_FALSE(has(now, t)) << t;
        EXPECT_EQ(caps, c.caps);
        EXPECT_EQ(pill, c.orbPictures) << "the talking pill";
        EXPECT_EQ(bar, c.orbPictures) << "the command bar";
        EXPECT_EQ(notices, c.orbPictures ? 0u : 2u) << "the notifications that stand in for the orb";
        ASSERT_TRUE(marked);
        EXPECT_EQ(marked->marked(), c.facts.overlays) << "the mark on the page";
    }
}

TEST_F(HowItWorksPageTest, TheColumnIsRebuiltOnlyWhenTheKeysOrTheAgentChangedAndKeepsItsPill) {
    ASSERT_EQ(page->builds(), 1);
    TalkingPill* pill = page->talking();
    QPointer<QWidget> firstCard = page->column()->arranged().at(1);
    struct Step {
        const char* what;
        std::function<void(HowItWorksPageTest&)> change;
        bool rebuilds;
    };
    const std::vector<Step> steps{
        {"selected again, nothing changed", [](auto&) {}, false},
        {"the same shortcut recorded again", [](auto& t) { t.keys.dictate = {49, 768}; }, false},
        {"an agent connected", [](auto& t) { t.agents = {"Web"}; }, true},
        {"the same agent", [](auto&) {}, false},
        {"undo key changed", [](auto& t) { t.keys.undo = 7; }, true},
        {"start key changed", [](auto& t) { t.keys.holdKey = "option"; }, true},
        {"the agent left", [](auto& t) { t.agents.clear(); }, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = page->builds();
        s.change(*this);
        page->rebuild();
        QApplication::processEvents();
        EXPECT_EQ(page->builds(), before + (s.rebuilds ? 1 : 0));
        // One pill serves every build; it sits in the talk card shown now.
        EXPECT_EQ(page->talking(), pill);
        EXPECT_TRUE(page->column()->arranged().at(1)->isAncestorOf(pill));
        EXPECT_TRUE(page->column()->isAncestorOf(page->openSettingsButton()));
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(firstCard) << "the old cards are gone, not kept beside the new ones";
    EXPECT_EQ(page->column()->arranged().size(), 9u);
}

TEST_F(HowItWorksPageTest, AKeySettingsChangeRebuildsOnlyWhenTheKeysDiffer) {
    const int before = page->builds();
    agents = {"Web"};  // an agent alone waits for the next selection
    Notifications::shared().post(FnKey::keySettingsNotification, false);
    QApplication::processEvents();
    EXPECT_EQ(page->builds(), before);
    keys.drawKey = "option";
    Notifications::shared().post(FnKey::keySettingsNotification, false);
    QApplication::processEvents();
    EXPECT_EQ(page->builds(), before + 1);
    EXPECT_TRUE(has(shown(), "Web"));
}

TEST_F(HowItWorksPageTest, TheAskPictureNamesTheAgentThatFits) {
    agents = {"a very long agent label", "Web"};
    page->rebuild();
    QApplication::processEvents();
    auto* bar = first<CommandBarMock>(page->column());
    ASSERT_TRUE(bar);
    ASSERT_TRUE(bar->nameWell());
    EXPECT_TRUE(has(texts(bar), "Web"));

    agents = {"a very long agent label"};
    page->rebuild();
    QApplication::processEvents();
    bar = first<CommandBarMock>(page->column());
    ASSERT_TRUE(bar->nameWell());
    EXPECT_EQ(bar->nameWell()->width(), 60);  // 40 for the name, cut, and 10 each side
    auto* name = first<Label>(bar->nameWell());
    ASSERT_TRUE(name);
    EXPECT_NE(name->shownText(), name->text()) << "the long name is cut at the tail";

    agents.clear();
    page->rebuild();
    QApplication::processEvents();
    bar = first<CommandBarMock>(page->column());
    EXPECT_FALSE(bar->nameWell());
    EXPECT_EQ(bar->width(), 129);
}

TEST_F(HowItWorksPageTest, TheConnectLineSaysCopiedOnlyWhenTheClipboardTookIt) {
    auto* link = first<LinkedWords>(page->column());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->linkWords(), "Copy the connect line");

    clipboardTakes = false;
    link->accessibilityPress();
    EXPECT_EQ(copies, 1);
    EXPECT_NE(link->linkWords(), "Copied.");
    EXPECT_EQ(link->linkWords(), "Could not copy");

    clipboardTakes = true;
    link->accessibilityPress();
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(link->linkWords(), "Copied.");
    EXPECT_EQ(link->rest(), " Now paste it into any agent, then pick it on the command bar.");
    // It goes back to its own words after a moment.
    QTRY_COMPARE_WITH_TIMEOUT(link->linkWords(), QString("Copy the connect line"), 20000);
    EXPECT_EQ(link->rest(), " and paste it into any agent. Then pick it on the command bar.");
}

TEST_F(HowItWorksPageTest, TheCardsKeepTheirHeightAndTheColumnScrolls) {
    // Taller than the page: the document grows and scrolls instead of squeezing the cards.
    for (QWidget* card : page->column()->arranged())
        EXPECT_GE(card->height(), card->minimumSizeHint().height());
    auto* doc = page->column()->parentWidget();
    EXPECT_GT(doc->height(), page->view()->height());
    EXPECT_LE(page->column()->width(), Look::readingWidth);
}

TEST_F(HowItWorksPageTest, TheOpenShortcutsButtonAsksTheWindowForTheShortcuts) {
    int asked = 0;
    page->openSettingsButton()->click();  // nobody listening yet: nothing happens
    page->onOpenSettings = [&] { ++asked; };
    page->openSettingsButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(page->openSettingsButton()->text(), "Open Shortcuts");
}

TEST_F(HowItWorksPageTest, ALongShortcutStacksItsCapsAboveThePill) {
    struct Case {
        const char* what;
        std::string holdKey;
        Settings::Combo combo;
        bool vertical;
    };
    const std::vector<Case> cases{
        {"fn", "fn", {}, false},
        {"off", "off", {}, false},
        {"control option shift command space", "shortcut", {49, 256 | 512 | 2048 | 4096}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* picture = HowItWorksPage::talkPicture(
            HowItWorksPage::startCaps({c.holdKey, c.combo, "off", {}, "control", 6, 8}));
        auto* stack = first<Stack>(picture);
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->box()->direction() == QBoxLayout::TopToBottom, c.vertical);
        delete picture;
    }
}

// The pill's own sight: it starts and stops with what can be seen.
struct TalkingPillTest : ::testing::Test {
    static bool runs(TalkingPill& pill) {
        return pill.strings()->isRunning() && pill.strings()->light()->tickerRunning() &&
               pill.strings()->level() == 0.5;
    }
};

TEST_F(TalkingPillTest, ItRunsOnlyWhileItsWindowAndItsAncestorsAreShown) {
    QWidget window;
    window.resize(300, 200);
    auto* holder = new QWidget(&window);
    auto* pill = new TalkingPill(holder);
    EXPECT_FALSE(pill->strings()->isRunning()) << "a new pill is not running";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EXPECT_TRUE(runs(*pill));
    EXPECT_EQ(pill->starts(), 1);

    holder->hide();
    EXPECT_FALSE(pill->strings()->isRunning()) << "inside a hidden ancestor";
    EXPECT_EQ(pill->strings()->level(), 0);
    holder->show();
    EXPECT_TRUE(runs(*pill));

    window.hide();
    QApplication::processEvents();
    EXPECT_FALSE(pill->strings()->isRunning()) << "in a hidden window";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EXPECT_TRUE(runs(*pill));

    window.showMinimized();
    QApplication::processEvents();
    if (window.isMinimized()) {
        EXPECT_FALSE(pill->strings()->isRunning()) << "in a minimised window";
    }
    window.showNormal();
    QApplication::processEvents();

    pill->setParent(nullptr);
    EXPECT_FALSE(pill->strings()->isRunning()) << "out of every window";
    delete pill;
}

TEST_F(TalkingPillTest, MovingToAnotherWindowMovesTheWatch) {
    QWidget a, b;
    a.resize(200, 100);
    b.resize(200, 100);
    auto* pill = new TalkingPill(&a);
    a.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a));
    QApplication::processEvents();
    ASSERT_TRUE(runs(*pill));

    pill->setParent(&b);
    pill->show();
    QApplication::processEvents();
    EXPECT_FALSE(pill->strings()->isRunning()) << "its new window is not shown";
    // The old window showing and hiding no longer reaches it.
    a.hide();
    a.show();
    QApplication::processEvents();
    EXPECT_FALSE(pill->strings()->isRunning());
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    QApplication::processEvents();
    EXPECT_TRUE(runs(*pill));
    a.hide();
    QApplication::processEvents();
    EXPECT_TRUE(runs(*pill));
    b.hide();
    QApplication::processEvents();
    EXPECT_FALSE(pill->strings()->isRunning());
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    QApplication::processEvents();
    EXPECT_TRUE(runs(*pill));
}

TEST_F(TalkingPillTest, AForcedPillRunsUnseenAndPicturesLetTheMouseThrough) {
    TalkingPill pill;
    pill.previewRunning();
    EXPECT_TRUE(runs(pill));
    MarkedPage page;
    FieldMock field;
    AppFieldMock row("Agent", AppFieldMock::Content::words("x", true, true), {"Agent", "Lumra"});
    CommandBarMock bar(std::nullopt);
    for (QWidget* w : std::vector<QWidget*>{&pill, &page, &field, &row, &bar})
        EXPECT_TRUE(w->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(pill.size(), QSize(112, 32));
    EXPECT_EQ(page.size(), QSize(100, 72));
    EXPECT_EQ(field.size(), QSize(140, 33));
    EXPECT_EQ(bar.height(), 36);
    EXPECT_EQ(row.height(), 29);
    EXPECT_EQ(row.width(), int(row.nameWidth() + 6 + row.fieldWidth()));
    AppFieldMock narrow("Mail", AppFieldMock::Content::agent("Web", "Listening"), {"Mail"});
    EXPECT_EQ(narrow.nameWidth(), 30);
}

}  // namespace
}  // namespace lumra
