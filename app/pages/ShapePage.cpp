#include "app/pages/ShapePage.h"

#include <QDir>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>

#include <cstdlib>

#include "app/pages/HowItWorksPage.h"
#include "app/shaping/CloudEngine.h"
#include "app/shaping/FolderModel.h"
#include "app/shaping/LocalModel.h"
#include "app/shaping/ShapeRunner.h"
#include "app/startup/FolderPath.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"
#include "app/window/ConfirmOverlay.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/PaletteButton.h"
#include "app/window/PaletteMenu.h"
#include "app/window/WindowParts.h"

namespace lumra {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void logLine(const ShapePage::Hooks& hooks, const std::string& line) {
    if (hooks.log)
        hooks.log(line);
    else
        Log::write(line);
}

void setOpacity(QWidget* w, double alpha) {
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (alpha >= 1) {
        if (effect) w->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

ShapeRules::ModelState kindOf(const LocalModel::State& s) {
    switch (s.kind) {
    case LocalModel::State::downloading: return ShapeRules::ModelState::downloading;
    case LocalModel::State::failed: return ShapeRules::ModelState::failed;
    case LocalModel::State::ready: return ShapeRules::ModelState::ready;
    default: return ShapeRules::ModelState::notDownloaded;
    }
}

}  // namespace

ShapePage::ShapePage(Hooks hooks) : hooks_(std::move(hooks)), view_(std::make_unique<QWidget>()) {
    modelButton_ = new PaletteButton;
    WindowParts::pill(modelButton_, [this] { modelTapped(); });
    modelButton_->setAccessibleName(ShapeWords::model);
    modelNote_ = WindowParts::label({}, qcolor(Theme::dimmed()), true);
    modelNote_->hide();
    adaptWhat_ = WindowParts::label(ShapeWords::adaptWhat, qcolor(Theme::dimmed()), true);
    conciseWhat_ = WindowParts::label(ShapeWords::conciseWhat, qcolor(Theme::dimmed()), true);
    auto makeSwitch = [this](const char* name, std::function<void(bool)> store) {
        auto* s = new FirstMouseSwitch;
        s->setAccessibleName(name);
        s->setFixedSize(34, 20);
        s->action = [store](FirstMouseSwitch& sw) { store(sw.state() == FirstMouseSwitch::State::on); };
        return s;
    };
    cleanupSwitch_ = makeSwitch(ShapeWords::cleanup, [this](bool on) {
        Settings::setShapeCleanup(on);
        logLine(hooks_, std::string("settings: shape cleanup ") + (Settings::shapeCleanup() ? "on" : "off"));
    });
    adaptSwitch_ = makeSwitch(ShapeWords::adapt, [this](bool on) {
        Settings::setShapeAdapt(on);
        logLine(hooks_, std::string("settings: shape adapt ") + (Settings::shapeAdapt() ? "on" : "off"));
    });
    conciseSwitch_ = makeSwitch(ShapeWords::concise, [this](bool on) {
        Settings::setShapeConcise(on);
        logLine(hooks_, std::string("settings: shape concise ") + (Settings::shapeConcise() ? "on" : "off"));
    });
    auto* cleanupRow = WindowParts::row(
        {WindowParts::label(ShapeWords::cleanup), WindowParts::label(ShapeWords::cleanupWhat, qcolor(Theme::dimmed()), true)},
        cleanupSwitch_);
    adaptRow_ = WindowParts::row({WindowParts::label(ShapeWords::adapt), adaptWhat_}, adaptSwitch_);
    conciseRow_ = WindowParts::row({WindowParts::label(ShapeWords::concise), conciseWhat_}, conciseSwitch_);
    auto* modelTitle = WindowParts::label(ShapeWords::model);
    // A long note (a refused folder's reason) is cut short, never the title.
    modelTitle->setMinimumWidth(modelTitle->sizeHint().width());
    auto* modelRow = WindowParts::row({modelTitle, modelNote_}, modelButton_);
    WindowParts::pageStack({WindowParts::group({modelRow}), WindowParts::group({cleanupRow, adaptRow_, conciseRow_}),
                            HowItWorksPage::shapeCard()},
                           view_.get());
    std::weak_ptr<bool> alive = alive_;
    observation_ = Notifications::shared().observe(LocalModel::didChange, [this, alive](const Notification&) {
        if (alive.lock()) refresh();
    });
    refresh();
}

ShapePage::~ShapePage() { *alive_ = false; }

LocalModel& ShapePage::model() const { return hooks_.model ? hooks_.model() : LocalModel::shared(); }
bool ShapePage::helperRuns() const { return hooks_.helperRuns ? hooks_.helperRuns() : ShapeRunner::canRun(); }

ShapeModel ShapePage::chosen() const {
    auto stored = ShapeRules::fromRaw(Settings::shapeModel()).value_or(ShapeModel::none);
    return stored == ShapeModel::local && !helperRuns() ? ShapeModel::none : stored;
}

bool ShapePage::usable() const {
    switch (chosen()) {
    case ShapeModel::none: return false;
    // Not set up, every take would fall back: nothing it offers is usable.
    case ShapeModel::cloud: return cloudProblem().empty();
    case ShapeModel::local: return model().isReady() || Settings::shapeCloudWhileDownloading();
    }
    return false;
}

std::string ShapePage::cloudProblem() const { return cloudLine(hooks_); }

std::string ShapePage::cloudLine(const Hooks& hooks) {
    if (hooks.cloudProblem) return hooks.cloudProblem();
    if (LocalModel::placeholder(CloudEngine::base())) return ShapeWords::cloudNoService;
    if (CloudToken::read()) return {};
    const char* home = std::getenv("HOME");
    return ShapeWords::cloudNoToken(FolderPath::homeAbbreviated(CloudToken::file(), home ? home : ""));
}

std::string ShapePage::localName() const { return model().inUseName(); }

void ShapePage::refresh() {
    const ShapeModel now = chosen();
    WindowParts::setPill(
        modelButton_, q(ShapeRules::title(now, localName(), LocalModel::downloadOffered(), model().isDownloading())),
        true);
    const auto state = model().state();
    std::string note;
    if (adding_) {
        note = ShapeWords::copying(addingName_, addingPercent_);
    } else if (!addNote_.empty()) {
        note = addNote_;
    } else {
        ShapeRules::NoteContext context;
        context.downloadOffered = LocalModel::downloadOffered();
        context.cloudProblem = now == ShapeModel::cloud ? cloudProblem() : std::string();
        context.askedLocal = askedLocal_;
        note = ShapeRules::note(kindOf(state), state.fraction, now, context);
    }
    modelNote_->setText(q(note));
    // The label cuts a long line short; the whole of it stays at hand.
    modelNote_->setToolTip(q(note));
    modelNote_->setVisible(!note.empty());
    auto on = [](FirstMouseSwitch* s, bool v) {
        s->setState(v ? FirstMouseSwitch::State::on : FirstMouseSwitch::State::off);
    };
    on(cleanupSwitch_, Settings::shapeCleanup());
    const bool serves = usable();
    const auto rows = ShapeRules::rows(serves, serves && now == ShapeModel::cloud);
    adaptWhat_->setText(q(rows.adaptWhat));
    setOpacity(adaptRow_, rows.adaptUsable ? 1 : ShapeRules::dimmed);
    adaptSwitch_->setEnabled(rows.adaptUsable);
    on(adaptSwitch_, rows.adaptUsable && Settings::shapeAdapt());
    conciseWhat_->setText(q(rows.conciseWhat));
    setOpacity(conciseRow_, rows.conciseUsable ? 1 : ShapeRules::dimmed);
    conciseSwitch_->setEnabled(rows.conciseUsable);
    on(conciseSwitch_, rows.conciseUsable && Settings::shapeConcise());
}

void ShapePage::pick(ShapeModel picked, const Hooks& hooks) {
    const auto before = ShapeRules::fromRaw(Settings::shapeModel()).value_or(ShapeModel::none);
    const bool runs = hooks.helperRuns ? hooks.helperRuns() : ShapeRunner::canRun();
    const ShapeModel chosenBefore = before == ShapeModel::local && !runs ? ShapeModel::none : before;
    if (auto standIn = ShapeRules::cloudWhileDownloading(picked, chosenBefore))
        Settings::setShapeCloudWhileDownloading(*standIn);
    Settings::setShapeModel(ShapeRules::rawValue(picked));
    if (picked != before) logLine(hooks, "settings: shape model " + std::string(ShapeRules::rawValue(picked)));
    if (hooks.syncHelper)
        hooks.syncHelper();
    else
        ShapeRunner::shared().sync(true);
}

std::vector<ShapeRules::MenuItem> ShapePage::menuItems() const {
    ShapeRules::MenuContext context;
    for (auto& m : FolderModel::list(model().folder())) context.installed.push_back({m.folderName, m.name});
    context.inUse = model().inUse().value_or("");
    context.downloadOffered = LocalModel::downloadOffered();
    context.offerAdd = true;
    context.cloudReady = cloudProblem().empty();
    return ShapeRules::menu(chosen(), helperRuns(), context);
}

void ShapePage::modelTapped() {
    std::vector<PaletteMenu::Item> items;
    std::weak_ptr<bool> alive = alive_;
    for (auto& item : menuItems()) {
        if (!item.model) {
            items.emplace_back(std::in_place_type<PaletteMenu::Separator>);
            continue;
        }
        std::function<void()> act = [this, alive, m = *item.model] {
            if (alive.lock()) modelPicked(m);
        };
        if (item.addsFolder)
            act = [this, alive] {
                if (alive.lock()) addFolderTapped();
            };
        else if (!item.folder.empty())
            act = [this, alive, folder = item.folder] {
                if (alive.lock()) localPicked(folder);
            };
        if (item.subtitle.empty())
            items.emplace_back(std::in_place_type<PaletteMenu::Row>, q(item.title), item.checked, std::move(act));
        else
            items.emplace_back(std::in_place_type<PaletteMenu::DetailRow>, q(item.title), q(item.subtitle), item.checked,
                               std::move(act));
    }
    PaletteMenu::show(items, modelButton_);
}

bool ShapePage::use(const std::string& folder, const Hooks& hooks) {
    LocalModel& local = hooks.model ? hooks.model() : LocalModel::shared();
    if (!local.use(folder)) return false;
    pick(ShapeModel::local, hooks);
    return true;
}

std::optional<std::filesystem::path> ShapePage::chooseFolder(const Hooks& hooks, QWidget* over) {
    if (hooks.chooseFolder) return hooks.chooseFolder();
    const QString dir = QFileDialog::getExistingDirectory(over, ShapeWords::chooseFolderTitle, QDir::homePath());
    if (dir.isEmpty()) return std::nullopt;
    return std::filesystem::path(dir.toStdString());
}

void ShapePage::localPicked(const std::string& folder) {
    chosenWhileAdding_ = adding_;
    askedLocal_ = false;
    addNote_.clear();
    // Gone since the menu was built (removed with the lumra tool, say): nothing stored.
    use(folder, hooks_);
    refresh();
}

void ShapePage::addFolderTapped() {
    if (adding_) return;  // one copy at a time
    QWidget* window = view_->window();
    if (auto folder = chooseFolder(hooks_, window == view_.get() ? nullptr : window)) addFolder(*folder);
}

void ShapePage::addFolder(const std::filesystem::path& folder) {
    if (adding_) return;
    adding_ = true;
    chosenWhileAdding_ = false;
    askedLocal_ = false;
    addNote_.clear();
    addingName_ = FolderModel::nameFor(folder);
    addingPercent_ = 0;
    refresh();
    std::weak_ptr<bool> alive = alive_;
    model().addFolder(
        folder,
        [this, alive](std::int64_t done, std::int64_t total) {
            if (!alive.lock() || !adding_) return;
            addingPercent_ = total > 0 ? static_cast<int>(done * 100 / total) : 100;
            refresh();
        },
        [this, alive](LocalModel::AddResult result) {
            if (!alive.lock()) return;
            adding_ = false;
            if (result.problem) {
                addNote_ = ShapeWords::notAdded(*result.problem);
                logLine(hooks_, "shape: " + result.name + " not added (" + *result.problem + ")");
                refresh();
                return;
            }
            // Added on purpose: it becomes the model in use, unless another
            // was chosen while it was copied.
            if (chosenWhileAdding_) refresh();
            else localPicked(result.folderName);
        });
}

void ShapePage::modelPicked(ShapeModel picked) {
    auto& local = model();
    chosenWhileAdding_ = adding_;
    addNote_.clear();
    askedLocal_ = false;
    if (picked == ShapeModel::cloud) {
        // Not chosen while it is not set up; the note says what is missing.
        if (auto problem = cloudProblem(); !problem.empty()) {
            addNote_ = problem;
            refresh();
            return;
        }
    }
    // A model copied from a folder being ready does not make wisp-1-mini ready.
    bool ready = local.isReady();
    if (auto in = local.inUse(); ready && in) {
        auto m = FolderModel::installed(local.folder(), *in);
        ready = !m || !m->fromFolder;
    }
    if (!ShapeRules::asksFirst(picked, ready, local.isDownloading())) {
        pick(picked, hooks_);
        refresh();
        return;
    }
    if (asking_) {
        refresh();
        return;
    }
    asking_ = true;
    std::weak_ptr<bool> alive = alive_;
    local.fetchManifest(false, [this, alive](std::optional<LocalModel::Manifest> manifest) {
        if (!alive.lock()) return;
        asking_ = false;
        // Without a manifest the model service has recorded the failure: the note says so.
        if (!manifest) {
            askedLocal_ = true;
            refresh();
            return;
        }
        QWidget* window = view_->window();
        if (!window || window == view_.get() || !view_->isVisible()) return;
        const auto question = ShapeWords::downloadQuestion(LocalModel::sizeText(manifest->totalBytes()));
        ConfirmOverlay::show(q(question), ShapeWords::download, window, [this, alive, m = *manifest] {
            if (!alive.lock()) return;
            pick(ShapeModel::local, hooks_);
            refresh();
            model().download(m);
        }, ConfirmOverlay::Style::primary);
    });
    refresh();
}

}  // namespace lumra
