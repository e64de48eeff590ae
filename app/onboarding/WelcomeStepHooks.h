#pragma once
// What the welcome steps read of the machine and reach on it: the three
// permissions, the permission panes, switching accessibility on, whether the
// local shaping helper runs, the local model service, the folder chooser and
// whether the cloud is set up. Each unset member is the desktop's own answer;
// tests set them. Main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace lumra {

class LocalModel;

struct WelcomeStepHooks {
    std::function<bool()> micGranted, axTrusted, screenGranted;
    // Opens the pane; the words to show instead when nothing could be opened.
    std::function<std::optional<std::string>(const std::string& pane, QWidget* from)> openPane;
    std::function<void()> switchOnAccessibility;
    std::function<bool()> helperRuns;
    std::function<LocalModel&()> model;
    std::function<void()> syncHelper;  // after a model choice
    // "Add a Model Folder…": the folder asked for (unset: the shape page's chooser).
    std::function<std::optional<std::filesystem::path>()> chooseFolder;
    // Empty when the cloud can be asked, else what is missing (unset: the shape page's answer).
    std::function<std::string()> cloudProblem;
    std::function<void(const std::string&)> log;

    static WelcomeStepHooks& shared();

    // The answers, through the hooks when set.
    static bool mic();
    static bool trusted();
    static bool screen();
    static std::optional<std::string> pane(const std::string& name, QWidget* from);
    static void switchOn();
    static bool runs();
    static LocalModel& local();
    static void write(const std::string& line);
};

}  // namespace lumra
