// The captures page over a list of its own, on the offscreen platform.
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/pages/CapturesPage.h"
#include "app/pages/CapturesTable.h"
#include "app/pages/SearchBox.h"
#include "app/window/EmptyState.h"
#include "app/window/Label.h"
#include "app/window/LumraWindow.h"
#include "app/window/ShellWindow.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"
#include "platform/text/Unicode.h"

namespace lumra {
namespace {

using namespace std::chrono;
using State = CapturesList::State;
using Kind = CapturesList::Item::Kind;

struct ListSource : CaptureSource {
    std::vector<ListedCapture> list;
    bool isLoaded = false;
    int starts = 0, stops = 0;
    const std::vector<ListedCapture>& captures() const override { return list; }
    bool loaded() const override { return isLoaded; }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void remove(const std::filesystem::path& folder) override {
        std::erase_if(list, [&](const ListedCapture& c) { return c.folder == folder; });
        if (onChange) onChange();
    }
    std::string fold(const std::string& text) const override { return text::stripDiacritics(text::lower(text)); }
    void add(const std::string& folder, system_clock::time_point date, State state, const std::string& words,
             double duration = 30, std::int64_t marks = 0) {
        list.push_back({folder, {date, duration, marks, state, words}, fold(words)});
    }
};

struct CapturesPageTest : ::testing::Test {
    QWidget window;  // outlives the page, which owns its view
    ListSource* source = nullptr;
    std::unique_ptr<CapturesPage> page;
    std::vector<std::filesystem::path> opened;

    void make() {
        auto s = std::make_unique<ListSource>();
        source = s.get();
        page = std::make_unique<CapturesPage>(std::move(s),
                                              CapturesPage::StartKey{[] { return std::string("fn"); }, {},
                                                                     [] { return std::string("Fn"); }});
        page->onOpen = [this](const std::filesystem::path& f) { opened.push_back(f); };
        page->view()->setParent(&window);
        page->view()->setGeometry(0, 0, 600, 500);
        window.resize(600, 500);
        window.setStyleSheet("background: #1a1a1a;");
        window.show();
    }
    void fill() {
        const auto now = system_clock::now();
        source->add("/lib/c.lumra", now, State::words, "Café au lait with the team", 125, 3);
        source->add("/lib/b.lumra", now - minutes(5), State::pending, "");
        source->add("/lib/a.lumra", now - hours(48), State::noWords, "");
        source->isLoaded = true;
        source->onChange();
    }
    int captureRow(std::size_t n) const {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < page->items().size(); ++i)
            if (page->items()[i].kind == Kind::capture && seen++ == n) return int(i);
        return -1;
    }
};

TEST_F(CapturesPageTest, AnEmptyLibraryShowsTheEmptyStateAndNoSearch) {
    make();
    EXPECT_TRUE(page->canSearch());  // not loaded yet: the box stays
    EXPECT_TRUE(page->emptyState()->isHidden());
    source->isLoaded = true;
    page->searchBox()->field()->setText("x");
    source->onChange();
    EXPECT_FALSE(page->canSearch());
    EXPECT_FALSE(page->emptyState()->isHidden());
    EXPECT_EQ(page->emptyState()->text(), "Tap Fn, speak and it shows up here.");
    EXPECT_EQ(page->searchText(), "");
    EXPECT_FALSE(page->typeToSearch({0, 0, false, "a"}));
}

TEST_F(CapturesPageTest, SearchNarrowsAndNothingFoundShows) {
    make();
    fill();
    EXPECT_EQ(page->table()->rows().size(), page->items().size());
    page->searchBox()->field()->setText("CAFE team");
    EXPECT_EQ(captureRow(1), -1);
    ASSERT_NE(captureRow(0), -1);
    EXPECT_TRUE(page->note()->isHidden());
    page->searchBox()->field()->setText("tea lait");  // parts of words, any order
    EXPECT_NE(captureRow(0), -1);
    page->searchBox()->field()->setText("zebra");
    EXPECT_TRUE(page->items().empty());
    EXPECT_FALSE(page->note()->isHidden());
    EXPECT_TRUE(page->takeEsc());
    EXPECT_EQ(page->searchText(), "");
    EXPECT_FALSE(page->takeEsc());
}

// A long library: each batch of a first scan builds only the rows in sight,
// and those read as the list shows them (the words, the spoken label), also
// after a scroll and a search.
TEST_F(CapturesPageTest, ALongListBuildsOnlyTheRowsInSight) {
    make();
    const auto now = system_clock::now();
    for (int batch = 1; batch <= 3; ++batch) {
        for (int i = 0; i < 1000; ++i) {
            const int n = int(source->list.size());
            source->add("/lib/" + std::to_string(n) + ".lumra", now - minutes(n), State::words,
                        "Words of capture " + std::to_string(n));
        }
        source->isLoaded = batch == 3;
        source->onChange();
        QApplication::processEvents();
        page->table()->viewport()->repaint();
        EXPECT_LT(page->table()->filledRows(), 100u) << "batch " << batch << " of " << page->items().size() << " rows";
    }
    const int first = captureRow(0);
    ASSERT_GE(first, 0);
    const TableRow& row = page->table()->row(std::size_t(first));
    EXPECT_EQ(row.words, "Words of capture 0");
    const std::string time = CapturesList::time(source->list[0].row.date);
    const std::string facts = CapturesList::facts(30, 0);
    EXPECT_EQ(row.spoken.toStdString(), CapturesList::spokenLabel(time, State::words, "Words of capture 0", facts));
    EXPECT_EQ(page->table()->model()->index(first, 0).data(Qt::AccessibleTextRole).toString(), row.spoken);
    // The end of the list, and a search that leaves one row.
    page->table()->verticalScrollBar()->setValue(page->table()->verticalScrollBar()->maximum());
    page->table()->viewport()->repaint();
    EXPECT_LT(page->table()->filledRows(), 200u);
    page->searchBox()->field()->setText("capture 2999");
    ASSERT_NE(captureRow(0), -1);
    EXPECT_EQ(captureRow(1), -1);
    EXPECT_EQ(page->table()->row(std::size_t(captureRow(0))).words, "Words of capture 2999");
    page->clicked(captureRow(0));
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{"/lib/2999.lumra"}));
}

TEST_F(CapturesPageTest, OpeningByClickAndReturnButNeverAPendingCapture) {
    make();
    fill();
    page->clicked(captureRow(1));  // still being transcribed
    EXPECT_TRUE(opened.empty());
    page->clicked(captureRow(0));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "/lib/c.lumra");
    page->openChosen();  // nothing selected
    EXPECT_EQ(page->beeps(), 1);
    page->table()->selectRow(captureRow(2));
    page->openChosen();
    EXPECT_EQ(opened.back(), "/lib/a.lumra");
    // A new capture arriving keeps the same capture selected, at its new row.
    source->list.insert(source->list.begin(),
                        {"/lib/d.lumra", {system_clock::now(), 5, 0, State::words, "new"}, "new"});
    source->onChange();
    ASSERT_TRUE(page->table()->selectedRow());
    EXPECT_EQ(*page->table()->selectedRow(), captureRow(3));
}

// In the window, with the list never focused (a click does not focus it):
// the page keys move the list, pressed again and again; the search field
// keeps Home and End while it is being edited.
TEST(CapturesPageInWindow, PageKeysMoveTheListFromTheKeyboard) {
    testing::TempDir home;
    Defaults::resetStandardForTesting(home.path().string());
    ListSource* source = nullptr;
    CapturesPage* page = nullptr;
    WindowPageMakers makers;
    makers.captures = [&]() -> std::unique_ptr<CapturesListPage> {
        auto s = std::make_unique<ListSource>();
        source = s.get();
        auto p = std::make_unique<CapturesPage>(std::move(s), CapturesPage::StartKey{});
        page = p.get();
        return p;
    };
    LumraWindow win(makers);
    const auto now = system_clock::now();
    for (int i = 0; i < 80; ++i)
        source->add("/lib/" + std::to_string(i) + ".lumra", now - hours(i * 5), State::words, "words " + std::to_string(i));
    source->isLoaded = true;
    source->onChange();
    win.open("status menu");
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.window()));
    QScrollBar* bar = page->table()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 3 * bar->pageStep()) << "enough rows to scroll";
    ASSERT_FALSE(page->table()->hasFocus());
    // As the desktop delivers keys: to the focused view.
    auto target = [&]() -> QWidget* {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus : static_cast<QWidget*>(win.window());
    };
    auto press = [&](Qt::Key k) { QTest::keyClick(target(), k); };

    press(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->pageStep());
    for (int i = 0; i < 200 && bar->value() < bar->maximum(); ++i) press(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->maximum());
    press(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->maximum());
    press(Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), bar->maximum() - bar->pageStep());
    press(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    press(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Typing starts a search; Home then moves the field's caret, not the list.
    press(Qt::Key_Home);
    for (char c : std::string("words")) QTest::keyClick(target(), c);
    ASSERT_TRUE(page->searchBox()->field()->hasFocus());
    const int listAt = bar->value();
    press(Qt::Key_Home);
    EXPECT_EQ(page->searchBox()->field()->text(), "words");
    EXPECT_EQ(page->searchBox()->field()->cursorPosition(), 0);
    EXPECT_EQ(bar->value(), listAt);
    win.hide();
}

TEST_F(CapturesPageTest, TypingStartsASearchKeepingWhatIsThere) {
    make();
    fill();
    page->searchBox()->field()->setText("he");
    page->searchBox()->field()->clearFocus();
    EXPECT_TRUE(page->typeToSearch({0, 0, false, "a"}));
    EXPECT_EQ(page->searchText(), "hea");
    EXPECT_FALSE(page->typeToSearch({0, 0, false, "b"}));  // now being edited
    page->searchBox()->field()->clearFocus();
    EXPECT_FALSE(page->typeToSearch({0, KeyStroke::command, false, "b"}));
}

TEST_F(CapturesPageTest, WatchingFollowsTheSourceAndTabChoosesARow) {
    make();
    fill();
    page->watch(true);
    EXPECT_EQ(source->starts, 1);
    page->chooseFirst();
    EXPECT_EQ(page->table()->selectedRow(), captureRow(0));
    page->watch(false);
    EXPECT_EQ(source->stops, 1);
    EXPECT_FALSE(page->table()->selectedRow());
    page->remove("/lib/c.lumra");
    EXPECT_EQ(source->list.size(), 2u);
    page->table()->resize(580, 440);
    QApplication::processEvents();
    if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) window.grab().save(QString(dir) + "/captures-page.png");
}

}  // namespace
}  // namespace lumra
