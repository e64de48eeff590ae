#include "app/pages/CapturesTable.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/window/KeyFocus.h"
#include "app/window/Look.h"
#include "app/window/OverlayScrollView.h"
#include "app/window/TextStyle.h"

namespace lumra {

using Kind = CapturesList::Item::Kind;
using Slice = CapturesList::Slice;

class CapturesTable::Model : public QAbstractListModel {
public:
    explicit Model(CapturesTable* table) : QAbstractListModel(table), table_(table) {}  // dies with the table
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(table_->rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(table_->rows_.size())) return {};
        const TableRow& row = table_->rows_[std::size_t(index.row())];
        if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
            if (row.item.kind == Kind::capture) return table_->row(std::size_t(index.row())).spoken;
            if (row.item.kind == Kind::heading) return QString::fromStdString(row.item.title);
            return {};
        }
        if (role == Qt::SizeHintRole) return QSize(10, int(row.item.height));
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid() || index.row() >= int(table_->rows_.size())) return Qt::NoItemFlags;
        // Only capture rows can be selected.
        return table_->rows_[std::size_t(index.row())].item.kind == Kind::capture
                   ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                   : Qt::ItemIsEnabled;
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    CapturesTable* table_;
};

class CapturesTable::Painter : public QStyledItemDelegate {
public:
    explicit Painter(CapturesTable* table) : QStyledItemDelegate(table), table_(table) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return {10, int(table_->rows_[std::size_t(index.row())].item.height)};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const TableRow& row = table_->row(std::size_t(index.row()));
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (row.item.kind == Kind::heading) {
            p->setFont(TextStyles::medium(TextStyle::body));
            p->setPen(qcolor(Theme::dimmed()));
            p->drawText(QRect(r.left() + 14, r.top() + 4 - 2, r.width() - 28, 20), Qt::AlignLeft | Qt::AlignTop,
                        QString::fromStdString(row.item.title));
        } else if (row.item.kind == Kind::capture) {
            paintCapture(p, row, r, index.row(), option.state & QStyle::State_Selected);
        }
        p->restore();
    }

private:
    void paintCapture(QPainter* p, const TableRow& row, const QRect& r, int index, bool selected) const {
        // The card reaches 14 past each edge shared with a row of the same day.
        QRectF card(r);
        const Slice s = row.item.slice;
        if (s == Slice::first || s == Slice::middle) card.setBottom(card.bottom() + 14);
        if (s == Slice::last || s == Slice::middle) card.setTop(card.top() - 14);
        p->save();
        p->setClipRect(r);
        QPainterPath path;
        path.addRoundedRect(card, 12, 12);
        p->fillPath(path, Look::groupFill());
        if (table_->hovered() == index) p->fillPath(path, QColor::fromRgbF(1, 1, 1, 0.04f));
        const bool emphasized = selected && table_->hasFocus() && table_->window()->isActiveWindow();
        if (selected) {
            QPainterPath sel;
            sel.addRoundedRect(QRectF(r).adjusted(4, 2, -4, -2), 8, 8);
            p->fillPath(sel, emphasized ? qcolor(Theme::blue()) : QColor::fromRgbF(1, 1, 1, 0.10f));
        }
        QPainterPath edge;
        edge.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
        p->setPen(QPen(qcolor(Theme::hairline()), 1));
        p->drawPath(edge);
        p->restore();

        const QColor small = emphasized ? QColor::fromRgbF(1, 1, 1, 0.8f) : qcolor(Theme::dimmed());
        const QColor words = emphasized ? QColor(Qt::white) : row.dimWords ? qcolor(Theme::dimmed()) : QColor(Qt::white);
        const QFont& body = TextStyles::medium(TextStyle::body);
        p->setFont(body);
        p->setPen(small);
        p->drawText(QRect(r.left() + 14, r.top(), table_->timeWidth(), r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    row.time);
        const int left = r.left() + 14 + table_->timeWidth() + 12, width = std::max(0, r.right() - 14 - left);
        p->setPen(words);
        p->drawText(QRect(left, r.top() + 10, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(body).elidedText(row.words, Qt::ElideRight, width));
        const QFont& caption = TextStyles::font(TextStyle::caption);
        p->setFont(caption);
        p->setPen(small);
        p->drawText(QRect(left, r.top() + 10 + 16 + 2, width, 14), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(caption).elidedText(row.facts, Qt::ElideRight, width));
    }
    CapturesTable* table_;
};

CapturesTable::CapturesTable(int timeWidth, QWidget* parent)
    : QListView(parent), timeWidth_(timeWidth), model_(new Model(this)), scroller_(new OverlayScroller(this)) {
    setModel(model_);
    setItemDelegate(new Painter(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, Look::paneInset, 0);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QListView { background: transparent; border: none; outline: none; }");
    setFocusPolicy(Qt::TabFocus);  // Tab reaches the list; a click never focuses it
    setAttribute(Qt::WA_MacShowFocusRect, false);
    scroller_->follow(verticalScrollBar());
}

CapturesTable::~CapturesTable() = default;

void CapturesTable::setRows(std::vector<TableRow> rows, Fill fill) {
    rows_ = std::move(rows);
    fill_ = std::move(fill);
    filled_.assign(rows_.size(), !fill_);
    filledCount_ = fill_ ? 0 : rows_.size();
    hovered_ = -1;
    model_->reset();
}

const TableRow& CapturesTable::row(std::size_t index) const {
    TableRow& r = rows_[index];
    if (!filled_[index]) {
        filled_[index] = true;
        ++filledCount_;
        fill_(index, r);
    }
    return r;
}

void CapturesTable::setHovered(int row) {
    if (row == hovered_) return;
    hovered_ = row;
    viewport()->update();
}

std::optional<int> CapturesTable::selectedRow() const {
    const auto rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return rows.front().row();
}

void CapturesTable::selectRow(std::optional<int> row) {
    if (!row || *row < 0 || *row >= int(rows_.size())) {
        clearSelection();
        return;
    }
    const QModelIndex index = model_->index(*row);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

int CapturesTable::rowAt(const QPoint& p) const {
    const QModelIndex index = indexAt(p);
    return index.isValid() ? index.row() : -1;
}

int CapturesTable::firstVisibleRow() const { return rowAt(QPoint(4, 1)); }

void CapturesTable::updateHover() {
    if (!onHover) return;
    if (!window() || !window()->isVisible()) {
        onHover(-1);
        return;
    }
    const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
    onHover(viewport()->rect().contains(at) ? rowAt(at) : -1);
}

void CapturesTable::mousePressEvent(QMouseEvent* e) {
    // No selection and no focus from a press.
    downRow_ = rowAt(e->position().toPoint());
    e->accept();
}

void CapturesTable::mouseReleaseEvent(QMouseEvent* e) {
    const int row = rowAt(e->position().toPoint());
    if (row >= 0 && row == downRow_ && onClick) onClick(row);
    downRow_ = -1;
    e->accept();
}

void CapturesTable::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void CapturesTable::mouseMoveEvent(QMouseEvent* e) {
    if (onHover) onHover(rowAt(e->position().toPoint()));
    e->accept();
}

void CapturesTable::leaveEvent(QEvent* e) {
    if (onHover) onHover(-1);
    QListView::leaveEvent(e);
}

void CapturesTable::keyPressEvent(QKeyEvent* e) {
    const KeyStroke key = KeyFocus::stroke(*e);
    const bool plain = (key.modifiers & (KeyStroke::shift | KeyStroke::control | KeyStroke::option | KeyStroke::command)) == 0;
    if (plain && (key.keyCode == KeyCode::returnKey || key.keyCode == KeyCode::keypadEnter)) {
        if (onReturn) onReturn();
        return;
    }
    QListView::keyPressEvent(e);
}

void CapturesTable::focusInEvent(QFocusEvent* e) {
    QListView::focusInEvent(e);
    if ((e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason) && onFocus) onFocus();
}

void CapturesTable::resizeEvent(QResizeEvent* e) {
    QListView::resizeEvent(e);
    scroller_->setGeometry(width() - scroller_->sizeHint().width(), 0, scroller_->sizeHint().width(), height());
    scroller_->raise();
}

void CapturesTable::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    updateHover();
}

}  // namespace lumra
