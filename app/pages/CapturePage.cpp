#include "app/pages/CapturePage.h"

#include "app/startup/FolderPath.h"

#include <QPropertyAnimation>
#include <QScrollBar>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/pages/MarkGrid.h"
#include "app/pages/Stills.h"
#include "app/pages/rules/CapturesList.h"
#include "app/pages/rules/MarkGridLayout.h"
#include "app/startup/CaptureIndex.h"
#include "app/startup/Library.h"
#include "app/startup/Log.h"
#include "app/startup/RecordingPage.h"
#include "app/startup/Timeline.h"
#include "app/window/ConfirmOverlay.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/NonHitView.h"
#include "app/window/OverlayScrollView.h"
#include "app/window/PageView.h"
#include "app/window/PaletteMenu.h"
#include "app/window/Stack.h"
#include "app/window/TextStyle.h"
#include "app/window/UiTimer.h"
#include "app/window/WindowParts.h"
#include "app/window/WrappingLabel.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"

namespace lumra {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int widestStill = Look::readingWidth - 56 - 14;

// A capture's file, bounded in size and depth: the page copies and walks what
// it reads, so a document nested past the reader's cap must never get here.
json readObject(const fs::path& file) {
    std::error_code ec;
    auto body = Json::readObject(file, ec, nullptr, Json::maxFileBytes, Files::Links::refuse);
    return body ? std::move(*body) : json::object();
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CapturePage::CapturePage(fs::path folder, Services services)
    : folder_(std::move(folder)),
      services_(std::move(services)),
      stills_(std::make_unique<Stills>()),
      view_(std::make_unique<PageView>()) {
    build();
}

CapturePage::~CapturePage() { *alive_ = false; }

QWidget* CapturePage::view() { return view_.get(); }

std::optional<fs::path> CapturePage::inside(const fs::path& folder, const std::string& relative) {
    return FolderPath::inside(folder, relative);
}

std::optional<fs::path> CapturePage::still(const fs::path& folder, const json& mark) {
    if (!mark.is_object()) return std::nullopt;
    for (const char* key : {"crop", "clean"}) {
        auto it = mark.find(key);
        if (it == mark.end() || !it->is_string() || it->get<std::string>().empty()) continue;
        auto file = inside(folder, it->get<std::string>());
        std::error_code ec;
        if (file && fs::is_regular_file(*file, ec)) return file;
    }
    return std::nullopt;
}

bool CapturePage::finished(const fs::path& folder) {
    const json meta = readObject(folder / "meta.json");
    auto it = meta.find("sessionReady");
    return it != meta.end() && it->is_boolean() && it->get<bool>();
}

void CapturePage::build() {
    const json meta = readObject(folder_ / "meta.json");
    const json session = readObject(folder_ / "session.json");
    json annotations = json::array();
    if (auto it = session.find("annotations"); it != session.end() && it->is_array()) {
        bool dictionaries = true;
        for (const auto& a : *it) dictionaries = dictionaries && a.is_object();
        if (dictionaries) annotations = *it;
    }
    std::string status;
    if (auto it = meta.find("transcript"); it != meta.end() && it->is_string()) status = it->get<std::string>();

    CaptureIndex::Text text{{}, [this](const fs::path& f) { return services_.pastedText ? services_.pastedText(f) : ""; }};
    auto capture = CaptureIndex::read(folder_, text);
    if (!capture) {
        double duration = 0;
        if (auto it = meta.find("duration"); it != meta.end() && it->is_number()) duration = it->get<double>();
        capture = CaptureIndex::Capture::make(folder_.string(), Library::madeAt(folder_).value_or(std::chrono::system_clock::now()),
                                              duration, std::int64_t(annotations.size()),
                                              CaptureIndex::Capture::State::noWords, "");
    }

    auto items = Timeline::items(folder_, status, annotations);
    const auto shaped = services_.shapedText ? services_.shapedText(folder_) : std::nullopt;
    const auto firstSaid = std::find_if(items.begin(), items.end(), [](const Timeline::Item& i) {
        return i.kind == Timeline::Item::Kind::said;
    });
    if (shaped && !items.empty() && firstSaid != items.end()) {
        // An accepted shaped text stands as one block, the marks after it.
        std::vector<Timeline::Item> kept{Timeline::Item::said(firstSaid->t, *shaped)};
        for (const auto& i : items)
            if (i.kind == Timeline::Item::Kind::mark) kept.push_back(i);
        items = std::move(kept);
    }

    auto* scroll = scroll_ = new OverlayScrollView(Look::paneInset, view_.get());
    auto* document = new FlippedView;
    auto* docLayout = new QVBoxLayout(document);
    docLayout->setContentsMargins(0, 0, 0, 0);
    column_ = new Stack(Qt::Vertical, 0);
    column_->setMaximumWidth(Look::readingWidth);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    docLayout->addWidget(column_, 0, Qt::AlignTop);
    docLayout->addStretch(1);
    scroll->hold(document);
    auto* fill = new QVBoxLayout(view_.get());
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroll);

    // The header: the day and time, the facts, the pills at the right.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 10, 0, 0);
    headerRow->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    const auto now = std::chrono::system_clock::now();
    title_ = q(CapturesList::title(capture->date, now));
    facts_ = q(CapturesList::facts(capture->duration, capture->marks));
    auto* title = new Label(title_);
    QFont display = TextStyles::font(TextStyle::display);
    display.setLetterSpacing(QFont::AbsoluteSpacing, -0.56);
    title->setLabelFont(display);
    title->setMinimumHeight(32);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    titles->addWidget(title);
    titles->addWidget(WindowParts::label(facts_, qcolor(Theme::dimmed())));
    headerRow->addLayout(titles, 1);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(6);
    copy_ = new PaletteButton;
    send_ = new PaletteButton;
    delete_ = new PaletteButton;
    std::weak_ptr<bool> alive = alive_;
    WindowParts::pill(copy_, [this, alive] {
        if (!alive.expired()) copyTapped();
    });
    WindowParts::pill(send_, [this, alive] {
        if (!alive.expired()) sendTapped();
    });
    WindowParts::pill(delete_, [this, alive] {
        if (!alive.expired()) deleteTapped();
    });
    for (PaletteButton* b : {copy_, send_, delete_}) {
        resting(b);
        pills->addWidget(b, 0, Qt::AlignBottom);
    }
    headerRow->addLayout(pills, 0);
    WindowParts::add(header, column_);

    std::vector<std::pair<double, std::size_t>> marks;
    for (const auto& i : items)
        if (i.kind == Timeline::Item::Kind::mark) marks.emplace_back(i.t, i.index);
    if (!marks.empty()) {
        column_->box()->addSpacing(28);
        WindowParts::add(WindowParts::label("Marks", qcolor(Theme::dimmed())), column_);
        column_->box()->addSpacing(10);
        grid_ = grid(marks, annotations);
        WindowParts::add(grid_, column_);
    }
    column_->box()->addSpacing(32);

    // The transcript.
    const bool pending = status == "pending" || capture->state == CaptureIndex::Capture::State::pending;
    const bool anySaid = firstSaid != items.end() || (shaped && firstSaid != items.end());
    if (pending)
        WindowParts::add(saidRow({}, QString::fromUtf8("Transcribing\u2026"), true), column_);
    else if (!anySaid)
        WindowParts::add(saidRow({}, "No words", true), column_);
    for (const auto& i : items) {
        const QString time = q(RecordingPage::clock(i.t));
        if (i.kind == Timeline::Item::Kind::said) {
            WindowParts::add(saidRow(time, q(i.text), false), column_);
        } else {
            const auto file = i.index < annotations.size() ? still(folder_, annotations[i.index]) : std::nullopt;
            QWidget* row = markRow(time, file);
            markRows_[i.index] = row;
            WindowParts::add(row, column_);
        }
    }
    column_->box()->addSpacing(16);
}

// A row of the timeline: its time in the left column, the rest to its right.
QHBoxLayout* CapturePage::timedRow(QWidget* row, const QString& time, int below) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, below);
    layout->setSpacing(16);
    auto* clock = new Label(time);
    clock->setLabelFont(TextStyles::medium(TextStyle::body));
    clock->setColor(qcolor(Theme::dimmed()));
    clock->setFixedSize(40, 24);
    layout->addWidget(clock, 0, Qt::AlignTop);
    return layout;
}

QWidget* CapturePage::saidRow(const QString& time, const QString& text, bool dim) {
    rowsShown_.push_back((time.isEmpty() ? std::string() : time.toStdString() + " ") + text.toStdString());
    auto* row = new QWidget;
    auto* layout = timedRow(row, time, 6);
    auto* words = new WrappingLabel(text, TextStyles::font(TextStyle::reading), dim ? qcolor(Theme::dimmed()) : Qt::white);
    words->setMinimumHeight(24);
    layout->addWidget(words, 1);
    return row;
}

QWidget* CapturePage::markRow(const QString& time, const std::optional<fs::path>& still) {
    rowsShown_.push_back(time.toStdString() + " [mark]");
    auto* row = new QWidget;
    auto* layout = timedRow(row, time, 16);
    auto* card = new GroupCard;
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(7, 7, 7, 7);
    auto* view = new StillView(8, card);
    inner->addWidget(view);
    layout->addWidget(card, 1);
    const auto size = still ? stills_->sizeOf(*still) : std::nullopt;  // the header only
    if (size) {
        const double ratio = double(size->height()) / size->width();
        view->setShape(ratio, 320);
        load(*still, view, QSizeF(widestStill, std::min(widestStill * ratio, 320.0)));
    } else {
        view->setFixedHeight(120);  // the empty picture area
    }
    return row;
}

MarkGrid* CapturePage::grid(const std::vector<std::pair<double, std::size_t>>& marks, const json& annotations) {
    std::vector<MarkTile*> tiles;
    std::weak_ptr<bool> alive = alive_;
    // The still's box at the widest a tile gets in the reading column.
    const QSizeF box(246, 246 * MarkGridLayout::stillRatio);
    for (const auto& [t, index] : marks) {
        auto* tile = new MarkTile(q(RecordingPage::clock(t)), [this, alive, index = index] {
            if (!alive.expired()) scrollToMark(index);
        });
        if (index < annotations.size())
            if (auto file = still(folder_, annotations[index])) load(*file, tile->still(), box);
        tiles.push_back(tile);
    }
    return new MarkGrid(std::move(tiles));
}

void CapturePage::load(const fs::path& file, StillView* view, QSizeF box) {
    const auto size = stills_->sizeOf(file);
    if (!size) return;
    const int pixels = StillPixels::forBox(size->width(), size->height(), box.width(), box.height(), Stills::largestScale());
    QPointer<StillView> target(view);
    Stills* stills = stills_.get();
    // Asked for when the view is first drawn, so a page of many marks decodes
    // only what comes into sight.
    view->whenFirstShown([stills, file, pixels, target] {
        stills->load(file, pixels, [target](const QImage& image) {
            if (target) target->setImage(image);
        });
    });
}

void CapturePage::scrollToMark(std::size_t index) {
    auto row = markRows_.find(index);
    if (row == markRows_.end() || !scroll_) return;
    QWidget* document = scroll_->widget();
    if (!document) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int top = row->second->mapTo(document, QPoint(0, 0)).y();
    const int limit = std::max(document->height() - scroll_->viewport()->height(), 0);
    const int y = std::min(std::max(top, 0), limit);
    auto* glide = new QPropertyAnimation(bar, "value", view_.get());
    glide->setDuration(300);
    glide->setEndValue(y);
    glide->start(QAbstractAnimation::DeleteWhenStopped);
}

void CapturePage::resting(PaletteButton* button) {
    if (button == copy_) WindowParts::setPill(button, "Copy");
    else if (button == send_) WindowParts::setPill(button, "Send to", true);
    else WindowParts::setPill(button, "Delete", false, std::nullopt, false, true);
}

void CapturePage::flash(PaletteButton* button, const QString& text, int ms) {
    WindowParts::setPill(button, text, false, std::nullopt, false, button == delete_);
    UiTimer*& timer = reverts_[button];
    if (!timer) {
        timer = new UiTimer(view_.get(), [this, button] { resting(button); });
        timer->setSingleShot(true);
    }
    timer->start(ms);  // a newer flash restarts the wait
}

void CapturePage::copyTapped() {
    const std::string text = services_.pastedText ? services_.pastedText(folder_) : std::string();
    const json session = readObject(folder_ / "session.json");
    const auto it = session.find("annotations");
    const bool hasInk = it != session.end() && it->is_array() && !it->empty();
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank && !hasInk) {
        flash(copy_, "Nothing to copy", 1500);
        return;
    }
    if (!services_.copy) {
        flash(copy_, "Could not copy", 1500);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    services_.copy(folder_, text, hasInk, [this, alive](bool took) {
        if (alive.expired()) return;
        if (!took) {
            flash(copy_, "Could not copy", 1500);
            return;
        }
        Log::write("window: copy " + folder_.filename().string());
        flash(copy_, "Copied", 1500);
    });
}

void CapturePage::sendTapped() {
    const auto live = services_.agents ? services_.agents() : std::vector<Agent>{};
    std::vector<PaletteMenu::Item> rows;
    std::weak_ptr<bool> alive = alive_;
    auto connect = [this, alive] {
        if (!alive.expired() && services_.copyConnectLine) services_.copyConnectLine();
    };
    if (!live.empty()) {
        for (const auto& agent : live)
            rows.push_back(PaletteMenu::LaneRow{q(agent.label), PaletteMenu::Lane::dot(qcolor(Theme::green())),
                                                [this, alive, id = agent.id] {
                                                    if (!alive.expired()) send(id);
                                                }});
        rows.push_back(PaletteMenu::Separator{});
        rows.push_back(PaletteMenu::LaneRow{"Copy connect line", PaletteMenu::Lane::empty(), connect});
    } else {
        rows.push_back(PaletteMenu::Fact{"No agent connected"});
        rows.push_back(PaletteMenu::LaneRow{"Copy connect line", PaletteMenu::Lane::none(), connect});
    }
    PaletteMenu::show(rows, send_);
}

void CapturePage::send(const std::string& id) {
    const std::string name = folder_.filename().string();
    if (!finished(folder_)) {
        Log::write("window: send refused, still transcribing " + name);
        flash(send_, "Still transcribing", 1500);
        return;
    }
    const auto live = services_.agents ? services_.agents() : std::vector<Agent>{};
    if (std::none_of(live.begin(), live.end(), [&](const Agent& a) { return a.id == id; })) {
        flash(send_, "Agent gone", 1500);
        return;
    }
    const auto error = services_.send ? services_.send(folder_, id) : std::optional<std::string>("no way to send");
    if (error) {
        Log::write("window: could not send " + name + ": " + *error);
        flash(send_, "Could not send", 1500);
        return;
    }
    Log::write("window: send " + name + " \u2192 " + id);
    flash(send_, "Sent", 1500);
}

void CapturePage::deleteTapped() {
    QWidget* window = view_->window();
    if (!window || window == view_.get()) return;
    std::weak_ptr<bool> alive = alive_;
    QWidget* content = window->findChild<QWidget*>("lumra.content");
    ConfirmOverlay::show("Delete this capture?", "Delete", content ? content : window, [this, alive] {
        if (alive.expired()) return;
        const std::string name = folder_.filename().string();
        const auto error = services_.trash ? services_.trash(folder_) : std::optional<std::string>("no Trash");
        if (error) {
            Log::write("window: could not delete " + name + ": " + *error);
            flash(delete_, "Could not delete", 2000);
            return;
        }
        Log::write("window: delete " + name);
        if (onDeleted) onDeleted(folder_);
    });
}

}  // namespace lumra
