// The dictionary page on Qt's offscreen platform over real dictionary files:
// its tabs and empty states, the editor's keys, rows lit for the keyboard, the
// delete question; and a picture of it to look at.

#include "app/pages/DictionaryPage.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <algorithm>

#include <gtest/gtest.h>

#include "app/pages/DictionaryControls.h"
#include "app/window/ConfirmOverlay.h"
#include "app/window/EmptyState.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/PaletteButton.h"
#include "app/window/AnswerPill.h"
#include "app/window/WindowParts.h"
#include "platform/dispatch/TestLoop.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

class DictionaryPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        WordList::setFile(dir_ / "dictionary.json");
        WordRules::setFileOverride(std::nullopt);
        page_ = std::make_unique<DictionaryPage>(
            DictionaryBook::Learning{[this] { return learning_; }, [this](bool on) { learning_ = on; }});
        host_.resize(780, 540);
        page_->view()->setParent(&host_);
        page_->view()->setGeometry(0, 0, 560, 480);
        host_.show();
        host_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host_));
        page_->watch(true);
    }
    void type(const QString& text) {
        auto* field = page_->editRow()->field();
        field->setText(text);
    }
    void key(int k) { QTest::keyClick(page_->editRow()->field(), static_cast<Qt::Key>(k)); }

    // Store notifications arrive through the main queue: run it on this thread.
    TestLoop loop_;
    testing::ScopedHome home_;
    testing::TempDir dir_;
    bool learning_ = true;
    QWidget host_;
    std::unique_ptr<DictionaryPage> page_;
};

// Saved with Return, the field goes and the keyboard stays with the page:
// it does not jump to the next widget of the window (the sidebar's first row,
// which then shows its focus ring).
TEST_F(DictionaryPageUiTest, SavingWithReturnLeavesTheKeyboardOnThePage) {
    QPushButton sidebarRow("Captures", &host_);
    sidebarRow.setFocusPolicy(Qt::StrongFocus);
    sidebarRow.setGeometry(570, 10, 200, 30);
    sidebarRow.show();
    for (const char* word : {"Lumra", "Parlo"}) {
        page_->startAdding();
        ASSERT_EQ(QApplication::focusWidget(), page_->editRow()->field());
        type(word);
        key(Qt::Key_Return);
        EXPECT_FALSE(page_->book().editing()) << word;
        QWidget* now = QApplication::focusWidget();
        EXPECT_NE(now, &sidebarRow) << word;
        EXPECT_TRUE(now == page_->view() || (now && page_->view()->isAncestorOf(now))) << word;
    }
}

TEST_F(DictionaryPageUiTest, TabsEmptyStatesAndTheEditor) {
    EXPECT_EQ(page_->tabs()->selected(), 0);
    EXPECT_TRUE(page_->learnCard()->isVisible());
    EXPECT_FALSE(page_->addButton()->isVisible());
    EXPECT_TRUE(page_->emptyAuto()->isVisible());
    EXPECT_FALSE(page_->card()->isVisible());
    EXPECT_EQ(page_->learnSwitch()->state(), FirstMouseSwitch::State::on);

    page_->startAdding();
    EXPECT_EQ(page_->tabs()->selected(), 1);
    EXPECT_TRUE(page_->addButton()->isVisible());
    EXPECT_TRUE(page_->card()->isVisible());
    EXPECT_TRUE(page_->editRow()->isVisible());
    EXPECT_FALSE(page_->emptyManual()->isVisible());
    EXPECT_EQ(page_->editRow()->hint(), "Return to save");

    type("Lumra");
    key(Qt::Key_Tab);  // Tab does nothing: the editor stays
    EXPECT_TRUE(page_->book().editing());
    key(Qt::Key_Return);
    EXPECT_FALSE(page_->book().editing());
    ASSERT_EQ(page_->rows().size(), 1u);
    EXPECT_EQ(WordList::load().at(0).word, "Lumra");

    // Esc drops an edit.
    page_->startEditing(page_->book().words()[0].id);
    EXPECT_EQ(page_->editRow()->field()->text(), "Lumra");
    type("Lumra Notes");
    key(Qt::Key_Escape);
    EXPECT_EQ(WordList::load().at(0).word, "Lumra");
    EXPECT_FALSE(page_->takeEsc());

    // Tapping the other tab reports it; the page switches.
    QTest::mouseClick(page_->tabs()->button(0), Qt::LeftButton);
    EXPECT_EQ(page_->tabs()->selected(), 0);
}

// At quit the window tears the page's views down before the page itself; the
// page's app-wide filter still sees the events of that teardown and must not
// touch the dying edit row (a fault the sanitizers caught in the running app).
TEST_F(DictionaryPageUiTest, ViewsTornDownBeforeThePageWhileEditing) {
    page_->startAdding();
    type("half typed");
    ASSERT_TRUE(page_->book().editing());
    delete page_->view();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&host_, &press);
    QTest::mouseClick(&host_, Qt::LeftButton);
    QApplication::processEvents();
    page_.reset();
}

TEST_F(DictionaryPageUiTest, RowsLightForTheKeyboardAndDeleteAsks) {
    WordList::add("Kubernetes");
    loop_.runUntilIdle();  // the list's change notice redraws the page
    page_->book().show(DictionaryBook::Tab::manual, "");
    page_->watch(true);
    ASSERT_EQ(page_->rows().size(), 1u);
    WordRow* row = page_->rows().begin()->second;
    EXPECT_FALSE(row->lit());
    ASSERT_EQ(row->buttons().size(), 2u);
    EXPECT_TRUE(row->buttons()[0]->testAttribute(Qt::WA_TransparentForMouseEvents)) << "unlit buttons take no clicks";
    row->buttons()[1]->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(row->lit());
    EXPECT_FALSE(row->buttons()[1]->testAttribute(Qt::WA_TransparentForMouseEvents));
    row->buttons()[1]->clearFocus();
    EXPECT_FALSE(row->lit());

    // The question keeps the row lit; cancelling deletes nothing.
    page_->deleteTapped(page_->book().words()[0].id);
    auto* overlay = ConfirmOverlay::showing(&host_);
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(page_->rows().begin()->second->lit());
    overlay->dismiss();
    EXPECT_FALSE(page_->book().pinned());
    EXPECT_EQ(WordList::load().size(), 1u);
    page_->deleteTapped(page_->book().words()[0].id);
    ConfirmOverlay::showing(&host_)->confirmButton()->click();
    EXPECT_TRUE(WordList::load().empty());
    EXPECT_TRUE(page_->emptyManual()->isVisible());
}

// The pointer moving from row to row (over the rows' own views, as a user's
// pointer does) lights the row under it and only that one; leaving the list
// lights none, and a click where the trash shows reaches it.
TEST_F(DictionaryPageUiTest, ThePointerLightsTheRowUnderItMovingRowToRow) {
    for (const char* w : {"Alpha", "Bravo", "Charlie"}) WordList::add(w);
    loop_.runUntilIdle();
    page_->book().show(DictionaryBook::Tab::manual, "");
    page_->watch(true);
    ASSERT_EQ(page_->rows().size(), 3u);
    std::vector<WordRow*> rows;
    for (const auto& [key, row] : page_->rows()) rows.push_back(row);
    std::sort(rows.begin(), rows.end(), [](WordRow* a, WordRow* b) { return a->y() < b->y(); });
    QWindow* window = host_.windowHandle();
    auto at = [&](WordRow* row, QPoint local) { return host_.mapFromGlobal(row->mapToGlobal(local)); };
    auto lit = [&] {
        std::vector<bool> out;
        for (WordRow* r : rows) out.push_back(r->lit());
        return out;
    };
    QTest::mouseMove(window, QPoint(700, 520));  // beside the page
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));
    // Down the rows and back up, at the left (the title) and at the right
    // (where the buttons sit), a few points at a time.
    const int xs[] = {20, rows[0]->width() - 20};
    for (int x : xs) {
        for (int i : {0, 1, 2, 1, 0, 2}) {
            SCOPED_TRACE(::testing::Message() << "row " << i << " x " << x);
            for (int dy : {4, 20, 36}) QTest::mouseMove(window, at(rows[std::size_t(i)], QPoint(x, dy)));
            std::vector<bool> want(3, false);
            want[std::size_t(i)] = true;
            EXPECT_EQ(lit(), want);
        }
    }
    QTest::mouseMove(window, QPoint(700, 520));  // beside the page
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));

    // Straight onto the middle row's trash, then click it: the question comes.
    IconButton* trash = rows[1]->buttons().back();
    const QPoint onTrash = host_.mapFromGlobal(trash->mapToGlobal(trash->rect().center()));
    QTest::mouseMove(window, at(rows[0], QPoint(20, 20)));
    QTest::mouseMove(window, onTrash);
    ASSERT_TRUE(rows[1]->lit());
    QTest::mouseClick(window, Qt::LeftButton, {}, onTrash);
    auto* overlay = ConfirmOverlay::showing(&host_);
    ASSERT_TRUE(overlay);
    overlay->dismiss();
}

// The list's scroll view lets the page's dark ground show through: no light
// document behind the empty state.
TEST_F(DictionaryPageUiTest, TheEmptyListIsNotPaintedOver) {
    host_.setStyleSheet("");
    QPalette dark = host_.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    host_.setPalette(dark);
    host_.setAutoFillBackground(true);
    QImage shot = host_.grab().toImage();
    QColor under = shot.pixelColor(100, 400);
    EXPECT_LT(under.lightness(), 100) << "the list area is painted " << under.name().toStdString();
}

TEST_F(DictionaryPageUiTest, PictureShowsBothRowsWithinThePage) {
    WordList::add("Lumra");
    WordList::add("Kubernetes clusters and their very long names that do not fit");
    page_->book().show(DictionaryBook::Tab::manual, "");
    page_->watch(true);
    host_.setStyleSheet("background: #1e1e1e;");
    QApplication::processEvents();
    QImage shot = host_.grab().toImage();
    const char* out = std::getenv("LUMRA_SHOTS");
    if (out) shot.save(QString(out) + "/dictionary-manual.png");
    ASSERT_FALSE(shot.isNull());
    // Both words have a row on the page, and the long one does not push its
    // row past the page's edge.
    ASSERT_EQ(page_->rows().size(), 2u);
    for (const auto& [key, row] : page_->rows()) {
        EXPECT_TRUE(row->isVisible());
        const QRect onPage(row->mapTo(&host_, QPoint(0, 0)), row->size());
        EXPECT_TRUE(host_.rect().contains(onPage)) << onPage.x() << "," << onPage.y() << " " << onPage.width() << "x"
                                                   << onPage.height() << " in " << host_.width() << "x" << host_.height();
    }
}

}  // namespace
}  // namespace lumra
