#include "app/pages/CapturesPage.h"

#include "app/pages/rules/SessionKeys.h"

#include <QApplication>
#include <QDateTime>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

#include "app/pages/CapturesTable.h"
#include "app/pages/SearchBox.h"
#include "app/window/EmptyState.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/PageView.h"
#include "app/window/TextStyle.h"

namespace lumra {

namespace {
using Kind = CapturesList::Item::Kind;

// The widest time of day in the user's format, at least 40.
int timeColumnWidth() {
    const QFontMetricsF metrics(TextStyles::medium(TextStyle::body));
    double widest = 40;
    for (int hour : {10, 22}) {
        const QDateTime at(QDate::currentDate(), QTime(hour, 58));
        const auto date = std::chrono::system_clock::from_time_t(at.toSecsSinceEpoch());
        widest = std::max(widest, std::ceil(metrics.horizontalAdvance(QString::fromStdString(CapturesList::time(date)))));
    }
    return int(widest);
}
}  // namespace

CapturesPage::CapturesPage(std::unique_ptr<CaptureSource> source, StartKey startKey)
    : source_(std::move(source)), startKey_(std::move(startKey)), view_(std::make_unique<PageView>()) {
    QWidget* page = view_.get();
    box_ = new SearchBox(page);
    table_ = new CapturesTable(timeColumnWidth(), page);
    note_ = new Label("Nothing found", page);
    note_->setLabelFont(TextStyles::medium(TextStyle::body));
    note_->setColor(qcolor(Theme::dimmed()));
    note_->hide();
    empty_ = new EmptyState("rl-mic", "Nothing here yet", QString::fromStdString(emptyText()), 224);
    empty_->place(page);
    empty_->hide();
    view_->onLayout = [this] {
        const int w = view_->width(), h = view_->height();
        box_->setGeometry(0, 0, std::max(0, w - Look::paneInset), 32);
        table_->setGeometry(0, 32 + 14, w, std::max(0, h - 46));
        note_->setGeometry(14, 32 + 14 + 4, std::max(0, w - 28), 18);
    };

    std::weak_ptr<bool> alive = alive_;
    auto guard = [alive](auto f) {
        return [alive, f](auto... args) {
            if (!alive.expired()) f(args...);
        };
    };
    table_->onClick = guard([this](int row) { clicked(row); });
    table_->onHover = guard([this](int row) { hover(row); });
    table_->onReturn = guard([this] { openChosen(); });
    table_->onFocus = guard([this] { chooseFirst(); });
    source_->onChange = guard([this] { rebuild(); });
    QObject::connect(box_->field(), &QLineEdit::textChanged, page, [this](const QString&) { rebuild(); });

    // The headings "Today" and "Yesterday" move on at midnight.
    dayTimer_ = new QTimer(page);
    dayTimer_->setSingleShot(true);
    auto armDay = [this] {
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime next(now.date().addDays(1), QTime(0, 0, 1));
        dayTimer_->start(int(std::min<qint64>(now.msecsTo(next), 24LL * 3600 * 1000)));
    };
    QObject::connect(dayTimer_, &QTimer::timeout, page, [this, armDay] {
        rebuild();
        armDay();
    });
    armDay();
    rebuild();
}

CapturesPage::~CapturesPage() { *alive_ = false; }

QWidget* CapturesPage::view() { return view_.get(); }

std::string CapturesPage::emptyText() const {
    // Where the settings' keys start nothing (a Wayland session), what does.
    if (auto session = SessionKeys::emptyCaptures(SessionKeys::facts())) return *session;
    auto ask = [](const std::function<std::string()>& f, const char* fallback) { return f ? f() : std::string(fallback); };
    return CapturesList::emptyText(ask(startKey_.holdKey, "fn"), ask(startKey_.shortcutDisplay, ""),
                                   ask(startKey_.keyTitle, "Fn"));
}

QString CapturesPage::searchText() const { return box_->field()->text(); }

bool CapturesPage::editing() const {
    QWidget* field = box_->field();
    return field->hasFocus() || field->window()->focusWidget() == field;
}

void CapturesPage::rebuild() {
    std::optional<std::filesystem::path> chosen;
    if (auto row = table_->selectedRow(); row && *row < int(items_.size()) && items_[std::size_t(*row)].kind == Kind::capture)
        chosen = rowFolder(std::size_t(*row));

    const auto words = CapturesList::searchWords(searchText().toStdString(),
                                                 [this](const std::string& s) { return source_->fold(s); });
    listed_ = std::make_shared<const std::vector<ListedCapture>>(source_->captures());
    const auto& all = *listed_;
    std::vector<CapturesList::Row> rows;
    rows.reserve(all.size());
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < all.size(); ++i) {
        rows.push_back(all[i].row);
        if (words.empty() || CaptureSource::containsAll(all[i].folded, words)) kept.push_back(i);
    }
    const auto now = std::chrono::system_clock::now();
    items_ = CapturesList::items(rows, kept, &CapturesList::localDay,
                                 [now](CapturesList::Date d) { return CapturesList::dayTitle(d, now); });

    const bool libraryEmpty = source_->loaded() && all.empty();
    if (libraryEmpty) {
        if (editing()) box_->field()->clearFocus();
        if (!box_->field()->text().isEmpty()) {
            const QSignalBlocker quiet(box_->field());
            box_->field()->clear();
        }
        box_->hide();
        empty_->show();
        empty_->raise();
    } else {
        box_->show();
        empty_->hide();
    }
    note_->setVisible(source_->loaded() && !all.empty() && kept.empty());

    // Every row's place and whether it opens; its texts only once it is shown.
    std::vector<TableRow> table;
    table.reserve(items_.size());
    rowOpens_.assign(items_.size(), false);
    std::optional<int> select;
    for (const auto& item : items_) {
        TableRow row{item, {}, {}, {}, {}, false, false};
        if (item.kind == Kind::capture) {
            const ListedCapture& c = all[item.capture];
            row.dimWords = c.row.state != CapturesList::State::words;
            row.opens = CapturesList::opens(c.row.state);
            if (chosen && !select && c.folder == *chosen) select = int(table.size());
            rowOpens_[table.size()] = row.opens;
        }
        table.push_back(std::move(row));
    }
    table_->setRows(std::move(table), [listed = listed_](std::size_t, TableRow& row) {
        if (row.item.kind != Kind::capture) return;
        const ListedCapture& c = (*listed)[row.item.capture];
        const std::string time = CapturesList::time(c.row.date);
        const std::string facts = CapturesList::facts(c.row.duration, c.row.marks);
        row.time = QString::fromStdString(time);
        row.words = QString::fromStdString(CapturesList::wordsShown(c.row.state, c.row.text));
        row.facts = QString::fromStdString(facts);
        row.spoken = QString::fromStdString(CapturesList::spokenLabel(time, c.row.state, c.row.text, facts));
    });
    table_->selectRow(select);
    table_->updateHover();
}

void CapturesPage::hover(int row) {
    const bool opens = row >= 0 && row < int(table_->rows().size()) && table_->rows()[std::size_t(row)].opens;
    table_->setHovered(opens ? row : -1);
}

void CapturesPage::clicked(int row) {
    table_->clearSelection();
    refocusList_ = false;
    if (row < 0 || row >= int(items_.size()) || !rowOpens_[std::size_t(row)]) return;
    if (onOpen) onOpen(rowFolder(std::size_t(row)));
}

void CapturesPage::openChosen() {
    const auto row = table_->selectedRow();
    if (!row || *row >= int(items_.size()) || !rowOpens_[std::size_t(*row)]) {
        ++beeps_;
        QApplication::beep();
        return;
    }
    refocusList_ = true;
    if (onOpen) onOpen(rowFolder(std::size_t(*row)));
}

const std::filesystem::path& CapturesPage::rowFolder(std::size_t row) const {
    return (*listed_)[items_[row].capture].folder;
}

void CapturesPage::chooseFirst() {
    if (table_->selectedRow()) return;
    if (auto row = CapturesList::chooseFirst(items_, table_->firstVisibleRow())) {
        table_->selectRow(int(*row));
        table_->scrollTo(table_->model()->index(int(*row), 0));
    }
}

void CapturesPage::watch(bool on) {
    if (on) {
        empty_->setText(QString::fromStdString(emptyText()));
        source_->start();
        if (refocusList_ && table_->selectedRow() && view_->window() && view_->window()->isVisible())
            table_->setFocus(Qt::OtherFocusReason);
        refocusList_ = false;
        return;
    }
    source_->stop();
    if (editing()) box_->field()->clearFocus();
    if (table_->hasFocus() || table_->window()->focusWidget() == table_) table_->clearFocus();
    if (!refocusList_) table_->clearSelection();
}

bool CapturesPage::takeEsc() {
    if (searchText().isEmpty()) return false;
    clearSearch();
    return true;
}

void CapturesPage::clearSearch() {
    if (searchText().isEmpty()) return;
    box_->field()->clear();  // the change rebuilds
}

bool CapturesPage::canSearch() const { return !box_->isHidden(); }

void CapturesPage::focusSearch() {
    if (canSearch() && view_->window()) box_->field()->setFocus(Qt::ShortcutFocusReason);
}

bool CapturesPage::typeToSearch(const KeyStroke& key) {
    if (!view_->window() || !view_->isVisible()) return false;
    // The page keys move the list wherever the focus is, as in any list; a
    // focused list moves its own choice with them.
    if (const auto scroll = CapturesList::scrollOf(key, editing()); scroll != CapturesList::Scroll::none) {
        if (table_->hasFocus()) return false;
        QScrollBar* bar = table_->verticalScrollBar();
        bar->setValue(CapturesList::scrolled(scroll, bar->value(), bar->pageStep(), bar->minimum(), bar->maximum()));
        return true;
    }
    if (!CapturesList::startsSearch(key, canSearch(), editing())) return false;
    SearchField* field = box_->field();
    field->setFocus(Qt::OtherFocusReason);
    field->end(false);
    field->insert(QString::fromStdString(key.text));
    return true;
}

void CapturesPage::remove(const std::filesystem::path& folder) { source_->remove(folder); }

}  // namespace lumra
