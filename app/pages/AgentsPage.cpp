#include "app/pages/AgentsPage.h"

#include <QHBoxLayout>

#include "app/session/ListenerAgents.h"
#include "app/startup/Log.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/PageView.h"
#include "app/window/PaletteButton.h"
#include "app/window/Stack.h"
#include "app/window/UiTimer.h"
#include "app/window/WindowParts.h"
#include "platform/ports/Pasteboard.h"

namespace lumra {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
constexpr const char* kCopy = "Copy connect line";
}  // namespace

AgentsPage::AgentsPage(std::shared_ptr<ListenerAgents> agents, std::shared_ptr<desktop::Pasteboard> board,
                       QWidget* explainer)
    : agents_(std::move(agents)), board_(std::move(board)), explainer_(explainer) {
    view_ = new PageView;
    view_->setObjectName("agents-page");
    copyButton_ = new PaletteButton;
    WindowParts::pill(copyButton_, [this] { copyConnectTapped(); });
    WindowParts::setPill(copyButton_, kCopy);
    list_ = new Stack(Qt::Vertical, 0);
    listCard_ = WindowParts::scrollingGroup(list_);
    auto* connect = WindowParts::group({WindowParts::row("Connect an agent", copyButton_)});
    std::vector<QWidget*> views = {listCard_, connect};
    if (explainer_) views.push_back(explainer_);
    WindowParts::pageStack(views, view_);
    QPointer<AgentsPage> self(this);
    view_->onLayout = [self] {
        if (self) self->fitList();
    };
    timer_ = new UiTimer(this, [this] {
        if (!agents_) return;
        auto stopping = [this](const std::string& id) { return agents_->isStopping(id); };
        if (AgentsList::signature(agents_->live(), stopping) != shown_) rebuild();
    });
    timer_->setInterval(1000);
}

AgentsPage::~AgentsPage() { delete view_.data(); }

QWidget* AgentsPage::view() { return view_; }

bool AgentsPage::watching() const { return timer_->isActive(); }

void AgentsPage::watch(bool on) {
    timer_->stop();
    if (on) timer_->start();
}

void AgentsPage::rebuild() {
    auto live = agents_ ? agents_->live() : std::vector<Agents::Listener>{};
    auto stopping = [this](const std::string& id) { return agents_ && agents_->isStopping(id); };
    shown_ = AgentsList::signature(live, stopping);
    std::vector<QWidget*> rows;
    QPointer<AgentsPage> self(this);
    for (const auto& r : AgentsList::rows(live, &ListenerAgents::label, stopping)) {
        auto* name = WindowParts::label(q(r.name));
        auto* status = WindowParts::label(q(r.status), qcolor(Theme::dimmed()), true);
        auto* words = new Stack(Qt::Horizontal, 8);
        words->append(name, Qt::AlignVCenter);
        words->append(status, Qt::AlignVCenter);
        auto* pill = new PaletteButton;
        std::string id = r.id;
        WindowParts::pill(pill, [self, id] {
            if (self) self->disconnectTapped(id);
        });
        WindowParts::setPill(pill, q(r.pill), false, std::nullopt, false, r.dim);
        pill->setObjectName(q(r.id));
        rows.push_back(WindowParts::row({WindowParts::dotSlot(qcolor(Theme::green())), words}, pill, 12));
    }
    if (rows.empty()) {
        auto* none = WindowParts::label("No agent connected", qcolor(Theme::dimmed()));
        rows.push_back(WindowParts::row({WindowParts::dotSlot(qcolor(Theme::meterOff())), none}, new QWidget, 12));
    }
    WindowParts::fill(list_, rows);
    rowCount_ = static_cast<int>(rows.size());
    fitList();
}

PaletteButton* AgentsPage::pill(const std::string& id) const {
    return list_->findChild<PaletteButton*>(q(id));
}

void AgentsPage::fitList() {
    if (!view_ || !listCard_) return;
    const int explainer = explainer_ ? explainer_->height() : 0;
    const int height = AgentsList::listHeight(view_->height(), explainer, rowCount_);
    if (listCard_->height() != height || listCard_->minimumHeight() != height) listCard_->setFixedHeight(height);
}

void AgentsPage::copyConnectTapped() {
    const std::string line = agents_ ? agents_->connectCommand() : std::string();
    // "Copied" only when the clipboard really holds the line.
    const bool took = board_ && !line.empty() &&
                      board_->write({desktop::ClipItem{{{desktop::Pasteboard::textType, line}}}}).has_value();
    if (!took) Log::write("agents: could not copy the connect line");
    WindowParts::setPill(copyButton_, took ? "Copied" : "Could not copy");
    QPointer<AgentsPage> self(this);
    UiTimer::singleShot(1500, this, [self] {
        if (self) WindowParts::setPill(self->copyButton_, kCopy);
    });
}

void AgentsPage::disconnectTapped(const std::string& id) {
    if (id.empty() || !agents_) return;
    agents_->disconnect(id);
    rebuild();
}

}  // namespace lumra
