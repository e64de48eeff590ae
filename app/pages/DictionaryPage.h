#pragma once
// The main window's dictionary page: the "Auto" tab lists the pairs Lumra
// learned from the user's corrections (with the switch that turns learning on
// and off), the "Manual" tab the user's own words, added, edited in place and
// deleted here. Every change goes through the word list and the rules store,
// and the page redraws when either says it changed. Main thread.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "app/pages/rules/DictionaryBook.h"
#include "app/window/WindowPageObjects.h"
#include "platform/dispatch/Notifications.h"

class QVBoxLayout;

namespace lumra {

class EditRow;
class EmptyState;
class FirstMouseSwitch;
class GroupCard;
class ListView;
class NonHitView;
class OverlayScrollView;
class PaletteButton;
class Tabs;
class WordRow;

class DictionaryPage : public QObject, public DictionaryWordsPage {
public:
    explicit DictionaryPage(DictionaryBook::Learning learning);
    ~DictionaryPage() override;

    QWidget* view() override { return view_; }
    void watch(bool on) override;
    bool takeEsc() override;
    void startAdding() override;

    // For tests and the window's previews.
    DictionaryBook& book() { return book_; }
    Tabs* tabs() const { return tabs_; }
    PaletteButton* addButton() const { return addButton_; }
    QWidget* learnCard() const { return learnCard_; }
    FirstMouseSwitch* learnSwitch() const { return learnSwitch_; }
    EditRow* editRow() const { return editRow_; }
    GroupCard* card() const { return card_; }
    EmptyState* emptyManual() const { return empty_; }
    EmptyState* emptyAuto() const { return learnedEmpty_; }
    const std::map<std::string, WordRow*>& rows() const { return rows_; }
    void deleteTapped(const std::string& id);
    void forgetTapped(const DictionaryBook::Pair& pair);
    void startEditing(const std::string& id);
    void updateHover();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void redraw();
    std::string typed() const;
    void focusField();
    void watchClicks(bool on);
    void ask(const std::string& message, std::function<void(DictionaryBook&)> confirmed);

    DictionaryBook book_;
    QPointer<QWidget> view_;
    Tabs* tabs_ = nullptr;
    PaletteButton* addButton_ = nullptr;
    QWidget* learnCard_ = nullptr;
    FirstMouseSwitch* learnSwitch_ = nullptr;
    OverlayScrollView* scroll_ = nullptr;
    ListView* doc_ = nullptr;
    GroupCard* card_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    EmptyState* empty_ = nullptr;
    EmptyState* learnedEmpty_ = nullptr;
    EditRow* editRow_ = nullptr;
    // The edit field as the app-wide event filter compares it, untyped: the
    // window may tear the page's views down first, and the filter must then
    // call or cast nothing of a row or field that is being destroyed.
    QPointer<QObject> field_;
    NonHitView* ring_ = nullptr;
    std::map<std::string, WordRow*> rows_;
    bool clicksWatched_ = false;
    Notifications::Observation listObserver_, rulesObserver_;
};

}  // namespace lumra
