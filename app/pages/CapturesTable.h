#pragma once
// The captures list: a list view whose rows are painted — day headings, spaces,
// and capture rows that together draw one rounded card per day. A press and
// release on the same row is a click; a click never selects or takes focus;
// Return opens the selected row; Tab into the list chooses a row.

#include <QListView>
#include <functional>
#include <vector>

#include "app/pages/rules/CapturesList.h"

class QAbstractListModel;

namespace lumra {

class OverlayScroller;

struct TableRow {
    CapturesList::Item item;
    QString time, words, facts, spoken;  // filled when the row is first shown or read
    bool dimWords = false;  // the words in the dimmed ink ("No words", "Transcribing…")
    bool opens = false;
};

class CapturesTable : public QListView {
public:
    CapturesTable(int timeWidth, QWidget* parent = nullptr);
    ~CapturesTable() override;

    // Writes a row's texts, the first time the row is shown or read: a long
    // list builds only the rows in sight.
    using Fill = std::function<void(std::size_t index, TableRow& row)>;
    void setRows(std::vector<TableRow> rows, Fill fill = {});
    // The rows, their texts filled or not yet; row() fills them.
    const std::vector<TableRow>& rows() const { return rows_; }
    const TableRow& row(std::size_t index) const;
    std::size_t filledRows() const { return filledCount_; }
    int timeWidth() const { return timeWidth_; }
    int hovered() const { return hovered_; }
    void setHovered(int row);
    std::optional<int> selectedRow() const;
    void selectRow(std::optional<int> row);
    // The row under the pointer now, -1 for none; then onHover.
    void updateHover();
    int firstVisibleRow() const;

    std::function<void(int row)> onClick, onHover;
    std::function<void()> onReturn, onFocus;

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class Model;
    class Painter;
    int rowAt(const QPoint& p) const;
    mutable std::vector<TableRow> rows_;
    mutable std::vector<bool> filled_;
    mutable std::size_t filledCount_ = 0;
    Fill fill_;
    int timeWidth_;
    int hovered_ = -1;
    int downRow_ = -1;
    Model* model_;
    OverlayScroller* scroller_;
};

}  // namespace lumra
