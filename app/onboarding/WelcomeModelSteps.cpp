// The welcome's last two steps: the choice of a shaping model (the local one,
// downloaded here or copied in from a folder the user has where the build
// offers no download, or the cloud where it is set up), and the summary of the
// keys with the model's state before the window closes.

#include <QPointer>
#include <cmath>

#include "app/onboarding/Onboarding.h"
#include "app/onboarding/WelcomeControls.h"
#include "app/onboarding/WelcomeStepHooks.h"
#include "app/onboarding/WelcomeStepViews.h"
#include "app/pages/ShapePage.h"
#include "app/pages/rules/ShapeRules.h"
#include "app/shaping/FolderModel.h"
#include "app/shaping/LocalModel.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeRunner.h"
#include "app/startup/Log.h"
#include "app/startup/Settings.h"

namespace lumra {

namespace {
using Rules = WelcomeStepRules;

const QString downloadingFoot =
    "You can close this window. Check on progress in Shape from\nthe sidebar in Lumra.";
const char* const addFolderTitle = "Add Folder\u2026";
const QString modelFoot = "Without one, Lumra still works, very verbatim.";
const QString modelOnFoot = "You can change it in Shape, in the sidebar in Lumra.";

// The shape page's way of storing a choice, reading the same machine as the steps.
ShapePage::Hooks shapeHooks() {
    ShapePage::Hooks hooks;
    hooks.model = []() -> LocalModel& { return WelcomeStepHooks::local(); };
    hooks.helperRuns = [] { return WelcomeStepHooks::runs(); };
    hooks.log = [](const std::string& line) { WelcomeStepHooks::write(line); };
    hooks.syncHelper = WelcomeStepHooks::shared().syncHelper;
    hooks.chooseFolder = WelcomeStepHooks::shared().chooseFolder;
    hooks.cloudProblem = WelcomeStepHooks::shared().cloudProblem;
    return hooks;
}

// The local model to offer: the one in use, else (while nothing is in use or
// downloading) the first one the models folder holds.
std::optional<FolderModel::Installed> installedModel(const LocalModel& local) {
    const auto all = FolderModel::list(local.folder());
    if (auto in = local.inUse()) {
        for (const auto& m : all)
            if (m.folderName == *in) return m;
    }
    if (local.isReady() || local.isDownloading() || all.empty()) return std::nullopt;
    return all.front();
}

Rules::Local localNow(const LocalModel& local, const std::optional<FolderModel::Installed>& installed, bool copying) {
    Rules::Local now;
    now.ready = local.isReady();
    now.downloading = local.isDownloading();
    now.downloadOffered = LocalModel::downloadOffered();
    if (installed) now.installed = installed->name;
    now.copying = copying;
    return now;
}

// The effective choice (Shape::chosen), with the helper check the steps read.
ShapeModel chosen() {
    const ShapeModel model = shapeModelFromRaw(Settings::shapeModel()).value_or(ShapeModel::none);
    return model == ShapeModel::local && !WelcomeStepHooks::runs() ? ShapeModel::none : model;
}

Rules::ModelState stateOf(const LocalModel::State& s) {
    switch (s.kind) {
    case LocalModel::State::downloading: return Rules::ModelState::downloading;
    case LocalModel::State::failed: return Rules::ModelState::failed;
    case LocalModel::State::ready: return Rules::ModelState::ready;
    case LocalModel::State::notDownloaded: break;
    }
    return Rules::ModelState::notDownloaded;
}
}  // namespace

void Onboarding::buildModel(bool animated) {
    QPointer<Onboarding> self(this);
    const bool runs = WelcomeStepHooks::runs();
    std::vector<WelcomeRow*> rows;
    if (runs) {
        LocalModel& local = WelcomeStepHooks::local();
        const auto installed = installedModel(local);
        const auto now = localNow(local, installed, false);
        const bool adds = Rules::offer(now) == Rules::Offer::addFolder;
        // Where no download can work, the row is the shape page's menu item
        // and the foot says where a model can come from.
        stepState.localReason =
            adds ? ShapeWords::addFolderWhat
                 : Rules::localReason(installed ? std::optional<std::int64_t>(installed->bytes) : std::nullopt,
                                      LocalModel::sizeText);
        auto* row = new WelcomeRow(QString::fromStdString(adds ? ShapeWords::localWhat : Rules::localName(now)),
                                   QString::fromStdString(stepState.localReason));
        // The shape page's "Add a Model Folder…", its title short enough to leave the row's line whole.
        const auto look = adds ? Rules::Button{addFolderTitle, ShapeWords::addFolder} : Rules::localButton(now);
        auto* button = new WelcomeButton(
            QString::fromStdString(look.title), WelcomeButton::Style::primary,
            [self] {
                if (self) self->downloadTapped();
            },
            28, 14, WelcomeLook::name(), QString::fromStdString(look.label));
        row->show(button);
        stepState.localRow = row;
        stepState.download = button;
        rows.push_back(row);
        if (adds) stepState.modelFoot = ShapeWords::whereModels + std::string(".\n") + modelFoot.toStdString();
        if (Rules::fetchesQuietly(now)) {
            local.fetchManifest(true, [self](std::optional<LocalModel::Manifest> manifest) {
                if (!self || self->step != Step::model || !manifest) return;
                self->stepState.manifest = manifest;
                self->stepState.localReason = Rules::localReason(manifest->totalBytes(), LocalModel::sizeText);
                if (self->stepState.localRow && !self->stepState.copying)
                    self->stepState.localRow->set(QString::fromStdString(self->stepState.localReason));
            });
        }
    }
    auto cloudChoice = [self] {
        if (!self) return;
        ShapePage::pick(ShapeModel::cloud, shapeHooks());
        WelcomeStepHooks::write("onboarding: cloud picked");
        self->go(Step::done, true);
    };
    // Without a token (or a service) the cloud is not offered as if it worked:
    // the row says what is missing, as the shape page does.
    const std::string cloudProblem = ShapePage::cloudLine(shapeHooks());
    const bool cloudReady = cloudProblem.empty();
    auto* cloud = new WelcomeRow(ShapeWords::cloud, cloudReady ? QString("Larger model, free during beta.")
                                                               : QString::fromStdString(cloudProblem));
    if (cloudReady) cloud->show(new WelcomeButton("Use Cloud", WelcomeButton::Style::primary, cloudChoice));
    rows.push_back(cloud);

    if (stepState.modelFoot.empty()) stepState.modelFoot = modelFoot.toStdString();
    QWidget* block = words(title("Last, a model to shape your words"), QString::fromStdString(stepState.modelFoot));
    auto skipNow = [self] {
        if (self) self->go(Step::done, true);
    };
    auto* skip = new WelcomeButton("Skip", WelcomeButton::Style::link, skipNow);
    render({{WelcomeRow::list(rows), 28}, {block, 0}}, true, nullptr, skip, animated);
    switch (Rules::returnKey(runs, cloudReady)) {
    case Rules::Return::local:
        defaultAction = [self] {
            if (self) self->downloadTapped();
        };
        break;
    case Rules::Return::cloud: defaultAction = cloudChoice; break;
    case Rules::Return::skip: defaultAction = skipNow; break;
    }
}

void Onboarding::downloadTapped() {
    LocalModel& local = WelcomeStepHooks::local();
    auto& s = stepState;
    const auto installed = installedModel(local);
    switch (Rules::downloadTapped(localNow(local, installed, s.copying), s.manifest.has_value(), s.fetching)) {
    case Rules::Download::pickWithoutDownload: pickLocal(std::nullopt); return;
    case Rules::Download::useInstalled:
        if (installed && ShapePage::use(installed->folderName, shapeHooks())) {
            WelcomeStepHooks::write("onboarding: " + installed->name + " picked");
            go(Step::done, true);
        } else {
            // Gone or broken since the step was built: the row offers what is there now.
            go(Step::model, false);
        }
        return;
    case Rules::Download::pickAndDownload: pickLocal(s.manifest); return;
    case Rules::Download::addFolder: addFolderTapped(); return;
    case Rules::Download::wait: return;
    case Rules::Download::fetch: break;
    }
    s.fetching = true;
    if (s.download) s.download->setEnabled(false);
    QPointer<Onboarding> self(this);
    local.fetchManifest(false, [self](std::optional<LocalModel::Manifest> manifest) {
        if (!self || self->step != Step::model) return;
        auto& state = self->stepState;
        state.fetching = false;
        if (state.download) state.download->setEnabled(true);
        if (manifest) {
            self->pickLocal(manifest);
        } else {
            self->setFoot("Could not download. Try again in a moment.");
        }
    });
}

void Onboarding::pickLocal(const std::optional<LocalModel::Manifest>& manifest) {
    ShapePage::pick(ShapeModel::local, shapeHooks());
    if (manifest) WelcomeStepHooks::local().download(*manifest);
    WelcomeStepHooks::write(std::string("onboarding: ") + ShapeWords::local + " picked" + (manifest ? ", downloading" : ""));
    go(Step::done, true);
}

void Onboarding::addFolderTapped() {
    if (stepState.copying) return;  // one copy at a time
    if (auto folder = ShapePage::chooseFolder(shapeHooks(), window)) addFolder(*folder);
}

void Onboarding::addFolder(const std::filesystem::path& folder) {
    auto& s = stepState;
    if (step != Step::model || s.copying) return;
    s.copying = true;
    const std::string name = FolderModel::nameFor(folder);
    if (s.download) s.download->setEnabled(false);
    if (s.localRow) s.localRow->set(QString::fromStdString(ShapeWords::copying(name, 0)));
    setFoot(QString::fromStdString(s.modelFoot));  // a refusal of an earlier folder goes
    QPointer<Onboarding> self(this);
    auto onStep = [self] { return self && self->step == Step::model && self->stepState.copying; };
    WelcomeStepHooks::local().addFolder(
        folder,
        [self, onStep, name](std::int64_t done, std::int64_t total) {
            if (!onStep()) return;
            const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
            if (self->stepState.localRow)
                self->stepState.localRow->set(QString::fromStdString(ShapeWords::copying(name, percent)));
        },
        [self, onStep](LocalModel::AddResult result) {
            if (!self) return;
            const bool here = onStep();
            if (here) self->stepState.copying = false;
            if (result.problem) {
                if (!here) return;
                auto& state = self->stepState;
                if (state.download) state.download->setEnabled(true);
                if (state.localRow) state.localRow->set(QString::fromStdString(state.localReason));
                self->setFoot(QString::fromStdString(ShapeWords::notAdded(*result.problem)));
                return;
            }
            // Added on purpose: it becomes the model in use, unless the user
            // went on and something else was chosen meanwhile.
            if (!here && chosen() != ShapeModel::none) return;
            if (!ShapePage::use(result.folderName, shapeHooks())) return;
            WelcomeStepHooks::write("onboarding: " + result.name + " picked");
            if (here) self->go(Step::done, true);
        });
}

// --- done ---

void Onboarding::buildDone(bool animated) {
    const bool keys = !WelcomeKeys::startKeys().empty();
    auto line = [](const WelcomeSentence& s) {
        return WelcomeKeys::sentence(s, WelcomeLook::title(), Qt::white, WelcomeLook::titleLine, 10,
                                     KeyCap::Size::title);
    };
    QWidget* first = line(Rules::doneTalkLine(keys));
    QWidget* second = line(Rules::doneDrawLine());
    auto* lines = new QWidget;
    // Rounded up to an even width, as the column's other rows are: an odd one
    // would leave every row half a point off the window's centre line.
    int wide = std::max(first->sizeHint().width(), second->sizeHint().width());
    wide += wide % 2;
    lines->setFixedSize(wide, 44);
    for (QWidget* l : {first, second}) {
        l->setParent(lines);
        l->adjustSize();
        l->move((wide - l->width()) / 2, (44 - l->height()) / 2);
    }
    second->hide();
    stepState.lines = {first, second};
    stepState.lineShown = 0;

    auto* row = new DoneModelRow;
    stepState.downloadRow = row;
    WrappingLabel* foot = footLabel(downloadingFoot);
    stepState.doneFoot = foot;
    QPointer<Onboarding> self(this);
    auto closeNow = [self] {
        if (self) self->close("close button");
    };
    auto* closeButton = new WelcomeButton("Close", WelcomeButton::Style::primary, closeNow);
    render({{lines, 28}, {row, 20}, {foot, 0}}, false, nullptr, closeButton, animated);
    defaultAction = closeNow;
    refreshDownload();
    repeating(3.0, [self] {
        if (self) self->rotateLines();
    });
}

void Onboarding::refreshDownload() {
    auto* row = dynamic_cast<DoneModelRow*>(stepState.downloadRow.data());
    if (step != Step::done || !row) return;
    const LocalModel& local = WelcomeStepHooks::local();
    const LocalModel::State state = local.state();
    const ShapeModel now = chosen();
    // The cloud read as the model step's Cloud row reads it: set up or not.
    const std::string cloudProblem = now == ShapeModel::cloud ? ShapePage::cloudLine(shapeHooks()) : std::string();
    const auto shown = Rules::doneRow(now, stateOf(state), state.fraction, local.inUseName(), cloudProblem);
    row->apply(shown);
    if (WrappingLabel* foot = stepState.doneFoot)
        WelcomeLook::setWords(foot, shown.downloadingFoot ? downloadingFoot : modelOnFoot, WelcomeLook::foot(),
                              WelcomeLook::footColor(), WelcomeLook::footLine);
    // The foot may change its number of lines, the row its width.
    for (QWidget* w : {static_cast<QWidget*>(row), static_cast<QWidget*>(stepState.doneFoot.data())})
        if (w) w->updateGeometry();
    layoutRoot();
}

void Onboarding::rotateLines() {
    auto& s = stepState;
    if (step != Step::done || s.lines.size() != 2 || !s.lines[0] || !s.lines[1]) return;
    QPointer<QWidget> current = s.lines[std::size_t(s.lineShown)];
    s.lineShown = 1 - s.lineShown;
    QPointer<QWidget> next = s.lines[std::size_t(s.lineShown)];
    if (reduceMotion()) {
        current->hide();
        WelcomeFade::set(next, 1);
        next->show();
        return;
    }
    QPointer<Onboarding> self(this);
    WelcomeFade::to(current, 0, 250, [self, current, next] {
        if (!current) return;
        current->hide();
        WelcomeFade::set(current, 1);
        if (!self || self->step != Step::done || !next) return;
        WelcomeFade::set(next, 0);
        next->show();
        WelcomeFade::to(next, 1, 250);
    });
}

}  // namespace lumra
