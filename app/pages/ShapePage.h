#pragma once
// The main window's shaping page: which model rewrites the cleaned words (none,
// the cloud, or the local model), the Cleanup, Adapt and Concise switches, and
// the local model's download, asked before it starts and followed to its end
// (progress, failure). Every choice is stored in the settings; the model's state
// is the local model service's. Main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/pages/rules/ShapeRules.h"
#include "app/window/WindowPageObjects.h"
#include "platform/dispatch/Notifications.h"

namespace lumra {

class FirstMouseSwitch;
class Label;
class LocalModel;
class PaletteButton;

class ShapePage : public ShapingPage {
public:
    struct Hooks {
        std::function<LocalModel&()> model;           // unset: LocalModel::shared()
        std::function<bool()> helperRuns;             // unset: ShapeRunner::canRun()
        std::function<void()> syncHelper;             // unset: ShapeRunner::shared().sync(true)
        std::function<void(const std::string&)> log;  // unset: the app log
        // unset: a folder chooser over the page's window
        std::function<std::optional<std::filesystem::path>()> chooseFolder;
        // unset: empty when a token is stored and the build names a service,
        // else the line saying what is missing
        std::function<std::string()> cloudProblem;
    };

    explicit ShapePage(Hooks hooks = {});
    ~ShapePage() override;

    QWidget* view() override { return view_.get(); }
    void opened() override { refresh(); }
    void refresh() override;

    // The one way a screen stores a model choice.
    static void pick(ShapeModel model, const Hooks& hooks = {});
    // Makes an installed local model the one in use and stores the local
    // choice; false when its folder is no valid model any more.
    static bool use(const std::string& folder, const Hooks& hooks = {});
    // The folder chooser "Add a Model Folder…" opens, over `over`.
    static std::optional<std::filesystem::path> chooseFolder(const Hooks& hooks, QWidget* over);
    // Empty when the cloud can be asked, else the line saying what is missing.
    static std::string cloudLine(const Hooks& hooks = {});
    static std::string title(ShapeModel model) { return ShapeRules::title(model); }

    void modelTapped();
    void modelPicked(ShapeModel model);
    // An installed local model, by its folder name.
    void localPicked(const std::string& folder);
    // "Add a Model Folder…": asks for a folder and copies it in.
    void addFolderTapped();
    void addFolder(const std::filesystem::path& folder);
    bool asking() const { return asking_; }
    bool adding() const { return adding_; }
    // The model menu as it would open now.
    std::vector<ShapeRules::MenuItem> menuItems() const;
    PaletteButton* modelButton() const { return modelButton_; }
    Label* modelNote() const { return modelNote_; }
    Label* adaptWhat() const { return adaptWhat_; }
    Label* conciseWhat() const { return conciseWhat_; }
    FirstMouseSwitch* adaptSwitch() const { return adaptSwitch_; }
    FirstMouseSwitch* conciseSwitch() const { return conciseSwitch_; }
    QWidget* adaptRow() const { return adaptRow_; }

private:
    LocalModel& model() const;
    bool helperRuns() const;
    ShapeModel chosen() const;
    bool usable() const;
    std::string cloudProblem() const;
    std::string localName() const;

    Hooks hooks_;
    std::unique_ptr<QWidget> view_;
    PaletteButton* modelButton_ = nullptr;
    Label *modelNote_ = nullptr, *adaptWhat_ = nullptr, *conciseWhat_ = nullptr;
    FirstMouseSwitch *cleanupSwitch_ = nullptr, *adaptSwitch_ = nullptr, *conciseSwitch_ = nullptr;
    QWidget *adaptRow_ = nullptr, *conciseRow_ = nullptr;
    bool asking_ = false;
    bool askedLocal_ = false;  // the last pick asked for the download, and it has not been followed by another
    bool adding_ = false;
    bool chosenWhileAdding_ = false;
    std::string addingName_;
    int addingPercent_ = 0;
    std::string addNote_;  // the last refusal, until the next pick
    Notifications::Observation observation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
