#pragma once
// The main window's first page: every capture of the library, newest first,
// grouped by day into cards, with a search box that narrows the list to the
// captures whose words hold every search word. Opening a row hands its folder
// to the window. Main thread.

#include <QPointer>
#include <memory>
#include <optional>

#include "app/pages/CaptureSource.h"
#include "app/window/WindowPageObjects.h"

class QTimer;

namespace lumra {

class CapturesTable;
class EmptyState;
class Label;
class PageView;
class SearchBox;

class CapturesPage : public CapturesListPage {
public:
    // The start key's words for the empty text: the stored start key, the tap
    // shortcut's display text and the start key's title.
    struct StartKey {
        std::function<std::string()> holdKey, shortcutDisplay, keyTitle;
    };

    CapturesPage(std::unique_ptr<CaptureSource> source, StartKey startKey);
    ~CapturesPage() override;

    QWidget* view() override;
    void watch(bool on) override;
    bool takeEsc() override;
    bool typeToSearch(const KeyStroke& key) override;
    void clearSearch() override;
    void focusSearch() override;
    bool canSearch() const override;
    void remove(const std::filesystem::path& folder) override;

    void rebuild();
    CapturesTable* table() const { return table_; }
    SearchBox* searchBox() const { return box_; }
    EmptyState* emptyState() const { return empty_; }
    Label* note() const { return note_; }
    const std::vector<CapturesList::Item>& items() const { return items_; }
    QString searchText() const;
    // The row's click, Return on the selected row.
    void clicked(int row);
    void openChosen();
    void chooseFirst();
    int beeps() const { return beeps_; }

private:
    void hover(int row);
    std::string emptyText() const;
    bool editing() const;

    std::unique_ptr<CaptureSource> source_;
    StartKey startKey_;
    std::unique_ptr<PageView> view_;
    SearchBox* box_ = nullptr;
    CapturesTable* table_ = nullptr;
    Label* note_ = nullptr;
    EmptyState* empty_ = nullptr;
    std::vector<CapturesList::Item> items_;
    // The captures the rows show, kept with the rows (the source may change
    // before it reports); each row's texts are written from them when shown.
    std::shared_ptr<const std::vector<ListedCapture>> listed_;
    std::vector<bool> rowOpens_;
    const std::filesystem::path& rowFolder(std::size_t row) const;
    bool refocusList_ = false;
    int beeps_ = 0;
    QTimer* dayTimer_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
