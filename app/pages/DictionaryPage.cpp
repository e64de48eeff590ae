#include "app/pages/DictionaryPage.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/pages/DictionaryControls.h"
#include "app/window/ConfirmOverlay.h"
#include "app/window/EmptyState.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/NonHitView.h"
#include "app/window/OverlayScrollView.h"
#include "app/window/PaletteButton.h"
#include "app/window/TextStyle.h"
#include "app/window/WindowParts.h"
#include "app/window/WrappingLabel.h"

namespace lumra {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The ring around the editor: a 2-point border in the focus colour.
class Ring : public NonHitView {
public:
    using NonHitView::NonHitView;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Look::focusRing(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
};

constexpr const char* kLearnText =
    "After a paste, Lumra reads that field for a minute to spot your fixes. Nothing leaves this computer.";

}  // namespace

DictionaryPage::DictionaryPage(DictionaryBook::Learning learning) : book_(std::move(learning)) {
    build();
    QPointer<DictionaryPage> self(this);
    listObserver_ = Notifications::shared().observe(WordList::didChange, [self](const Notification&) {
        if (!self) return;
        self->book_.rebuild();
        self->redraw();
    });
    rulesObserver_ = Notifications::shared().observe(WordRules::didChange, [self](const Notification&) {
        if (!self || self->book_.tab() != DictionaryBook::Tab::autoLearned) return;
        self->book_.rebuild();
        self->redraw();
    });
    book_.rebuild();
    redraw();
}

DictionaryPage::~DictionaryPage() {
    watchClicks(false);
    delete view_.data();
}

void DictionaryPage::build() {
    view_ = new QWidget;
    view_->setObjectName("dictionary-page");
    auto* page = new QVBoxLayout(view_);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(14);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, Look::paneInset, 0);
    tabs_ = new Tabs({{"Auto", std::string("rl-bolt-vertical")}, {"Manual", std::nullopt}}, view_);
    tabs_->onSelect = [this](int index) {
        if (book_.show(index == 0 ? DictionaryBook::Tab::autoLearned : DictionaryBook::Tab::manual, typed())) {
            redraw();
            scroll_->verticalScrollBar()->setValue(0);
        }
    };
    addButton_ = new PaletteButton(view_);
    WindowParts::pill(addButton_, [this] { startAdding(); });
    WindowParts::setPill(addButton_, "Add new", false, std::nullopt, false, false, 12);
    top->addWidget(tabs_, 0, Qt::AlignTop | Qt::AlignLeft);
    top->addStretch(1);
    top->addWidget(addButton_, 0, Qt::AlignTop);
    page->addLayout(top);

    // The learning card of the Auto tab.
    learnCard_ = new GroupCard(view_);
    auto* learnRow = new QHBoxLayout(learnCard_);
    learnRow->setContentsMargins(14, 12, 14, 12);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* title = WindowParts::label("Learn from my corrections");
    title->setLabelFont(TextStyles::font(TextStyle::heading));
    auto* text = new WrappingLabel(
        QString(kLearnText).replace("fixes. ", "fixes.\n"), TextStyles::font(TextStyle::body), qcolor(Theme::dimmed()));
    text->setMaximumWidth(470);
    words->addWidget(title);
    words->addWidget(text);
    learnRow->addLayout(words, 1);
    learnRow->addSpacing(16);
    learnSwitch_ = new FirstMouseSwitch(learnCard_);
    learnSwitch_->setFixedSize(34, 20);
    learnSwitch_->setAccessibleName("Learn from my corrections");
    learnSwitch_->setAccessibleDescription(kLearnText);
    learnSwitch_->action = [this](FirstMouseSwitch& s) {
        book_.setLearning(s.state() == FirstMouseSwitch::State::on);
        s.setState(book_.learning() ? FirstMouseSwitch::State::on : FirstMouseSwitch::State::off);
    };
    learnRow->addWidget(learnSwitch_, 0, Qt::AlignVCenter);
    auto* learnHolder = new QHBoxLayout;
    learnHolder->setContentsMargins(0, 0, Look::paneInset, 0);
    learnHolder->addWidget(learnCard_);
    page->addLayout(learnHolder);

    // The list in its card, in a scroll view with the page's gutter.
    scroll_ = new OverlayScrollView(Look::paneInset, view_);
    scroll_->setVerticalElasticity(false);
    doc_ = new ListView;
    doc_->onPointer = [this] { updateHover(); };
    auto* docLayout = new QVBoxLayout(doc_);
    docLayout->setContentsMargins(0, 0, 0, 16);
    card_ = new GroupCard(doc_);
    list_ = new QVBoxLayout(card_);
    list_->setContentsMargins(7, 7, 7, 7);
    list_->setSpacing(0);
    docLayout->addWidget(card_);
    docLayout->addStretch(1);
    scroll_->hold(doc_);
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateHover(); });
    page->addWidget(scroll_, 1);

    editRow_ = new EditRow(card_);
    editRow_->hide();
    field_ = editRow_->field();
    field_->installEventFilter(this);
    ring_ = new Ring(card_);
    ring_->hide();

    empty_ = new EmptyState("rl-book-open", "Nothing here yet", "Add a name or a word, and Lumra spells it correctly.", 196);
    empty_->place(view_);
    learnedEmpty_ = new EmptyState("rl-bolt-vertical", "Nothing yet",
                                   "Fix a word Lumra got wrong, right after it pastes, and it learns.", 224);
    learnedEmpty_->place(view_);
}

std::string DictionaryPage::typed() const { return editRow_->field()->text().toStdString(); }

void DictionaryPage::redraw() {
    const bool manual = book_.tab() == DictionaryBook::Tab::manual;
    tabs_->select(manual ? 1 : 0);
    addButton_->setVisible(manual);
    learnCard_->setVisible(!manual);
    learnSwitch_->setState(book_.learning() ? FirstMouseSwitch::State::on : FirstMouseSwitch::State::off);

    // Every row anew; the editor stays put, so its field keeps the keyboard and the text.
    for (auto& [key, row] : rows_) row->deleteLater();
    rows_.clear();
    while (list_->count()) {
        auto* item = list_->takeAt(0);
        if (auto* w = item->widget(); w && w != editRow_) w->hide();
        delete item;
    }
    bool editorShown = false;
    QPointer<DictionaryPage> self(this);
    for (const auto& r : book_.rows()) {
        if (r.editor) {
            list_->addWidget(editRow_);
            editRow_->show();
            editorShown = true;
            continue;
        }
        auto* row = new WordRow(q(r.dimmed), q(r.title), q(r.name), r.editable, card_);
        if (r.pair) {
            auto pair = *r.pair;
            row->onDelete = [self, pair] {
                if (self) self->forgetTapped(pair);
            };
        } else {
            auto id = r.key;
            row->onEdit = [self, id] {
                if (self) self->startEditing(id);
            };
            row->onDelete = [self, id] {
                if (self) self->deleteTapped(id);
            };
        }
        rows_[r.key] = row;
        list_->addWidget(row);
    }
    if (!editorShown) {
        // The field goes: the keyboard stays with the page rather than moving
        // on to the window's next widget (the sidebar, lit with a focus ring).
        if (QWidget* f = QApplication::focusWidget(); f && (f == editRow_ || editRow_->isAncestorOf(f)))
            view_->setFocus(Qt::OtherFocusReason);
        editRow_->hide();
        watchClicks(false);
    }
    editRow_->setHint(book_.hint() ? q(*book_.hint()) : QString("Return to save"));
    const bool empty = book_.rows().empty();
    card_->setVisible(!empty);
    empty_->setVisible(empty && manual);
    learnedEmpty_->setVisible(empty && !manual);
    view_->layout()->activate();
    card_->layout()->activate();
    ring_->setVisible(editorShown);
    if (editorShown) {
        ring_->setGeometry(editRow_->geometry().adjusted(-2, -2, 2, 2));
        ring_->raise();
    }
    updateHover();
}

void DictionaryPage::watch(bool on) {
    if (on) {
        book_.rebuild();
    } else {
        book_.endEdit(true, typed());
    }
    redraw();
}

bool DictionaryPage::takeEsc() {
    if (!book_.takeEsc()) return false;
    redraw();
    return true;
}

void DictionaryPage::startAdding() {
    const bool fresh = !(book_.editing() && book_.editing()->adding);
    book_.startAdding(typed());
    if (fresh && book_.editing() && book_.editing()->adding) editRow_->field()->clear();
    redraw();
    scroll_->verticalScrollBar()->setValue(0);
    focusField();
}

void DictionaryPage::startEditing(const std::string& id) {
    if (!book_.startEditing(id, typed())) return;
    if (book_.editing() && !book_.editing()->adding && book_.editing()->id == id)
        editRow_->field()->setText(q(book_.textOf(id).value_or("")));
    redraw();
    focusField();
}

void DictionaryPage::focusField() {
    if (!book_.editing()) return;
    editRow_->field()->setFocus(Qt::OtherFocusReason);
    watchClicks(true);
}

void DictionaryPage::watchClicks(bool on) {
    if (on == clicksWatched_) return;
    clicksWatched_ = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool DictionaryPage::eventFilter(QObject* watched, QEvent* event) {
    if (!field_) return false;  // the views are going
    if (watched == field_.data() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (key->isAutoRepeat()) return true;
                book_.endEdit(true, typed());
                redraw();
                return true;
            case Qt::Key_Escape:
                takeEsc();
                return true;
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                return true;  // the field keeps the keyboard
            default:
                return false;
        }
    }
    if (clicksWatched_ && event->type() == QEvent::MouseButtonPress && book_.editing()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (widget && view_ && widget->window() == view_->window() && !editRow_->isHit(mouse->globalPosition().toPoint())) {
            // A click elsewhere saves; the clicked view still gets its click.
            book_.endEdit(true, typed());
            QPointer<DictionaryPage> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) self->redraw();
            });
        }
    }
    return false;
}

void DictionaryPage::deleteTapped(const std::string& id) {
    if (!view_ || !view_->window()) return;
    if (auto message = book_.askDelete(id)) ask(*message, [id](DictionaryBook& book) { book.confirmDelete(id); });
}

void DictionaryPage::forgetTapped(const DictionaryBook::Pair& pair) {
    if (!view_ || !view_->window()) return;
    if (auto message = book_.askForget(pair)) ask(*message, [pair](DictionaryBook& book) { book.confirmForget(pair); });
}

// The delete question over the window; the asked-about row stays lit until it goes.
void DictionaryPage::ask(const std::string& message, std::function<void(DictionaryBook&)> confirmed) {
    updateHover();
    QPointer<DictionaryPage> self(this);
    auto* overlay = ConfirmOverlay::show(q(message), "Delete", view_->window(), [self, confirmed] {
        if (!self) return;
        confirmed(self->book_);
        self->redraw();
    });
    if (overlay)
        overlay->onDismiss = [self] {
            if (!self) return;
            self->book_.unpin();
            self->updateHover();
        };
}

void DictionaryPage::updateHover() {
    std::optional<std::string> hovered = book_.pinned();
    if (!hovered && view_ && view_->isVisible() && view_->window() && !ConfirmOverlay::showing(view_->window())) {
        const std::optional<QPoint> seen = doc_->pointer();
        const QPoint pointer = seen.value_or(QPoint(-1 << 20, -1 << 20));
        const QRect visible(scroll_->viewport()->mapToGlobal(QPoint(0, 0)), scroll_->viewport()->size());
        if (seen && visible.contains(pointer))
            for (const auto& [key, row] : rows_)
                if (QRect(row->mapToGlobal(QPoint(0, 0)), row->size()).contains(pointer)) hovered = key;
    }
    for (const auto& [key, row] : rows_) row->setHovered(hovered && *hovered == key);
}

}  // namespace lumra
