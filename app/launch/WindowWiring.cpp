#include "app/launch/WindowWiring.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cleanup/CaptureText.h"
#include "app/delivery/PasteWatch.h"
#include "app/ink/InkPen.h"
#include "app/launch/AppServices.h"
#include "app/launch/NoticeOrb.h"
#include "app/onboarding/Onboarding.h"
#include "app/orb/FnKey.h"
#include "app/orb/KeyCombo.h"
#include "app/orb/KeyTypes.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/pages/AgentsPage.h"
#include "app/pages/CapturePage.h"
#include "app/pages/CapturesPage.h"
#include "app/pages/DictionaryPage.h"
#include "app/pages/HowItWorksPage.h"
#include "app/pages/IndexCaptureSource.h"
#include "app/pages/SettingsPanel.h"
#include "app/pages/ShapePage.h"
#include "app/session/ListenerAgents.h"
#include "app/startup/Beta.h"
#include "app/startup/Settings.h"
#include "app/startup/ShellWord.h"
#include "app/window/DesktopOpen.h"
#include "app/window/OfferStrip.h"
#include "app/window/rules/WindowCommand.h"
#include "platform/dispatch/Queue.h"
#include "platform/ports/Pasteboard.h"
#include "platform/store/Trash.h"

// Qt after the app's headers: its `forever` macro would rewrite their names.
#include <QCursor>
#include <QDesktopServices>
#include <QUrl>

namespace lumra::wiring {

void registerPages(AppParts& parts) {
    // The main window first: the status menu, the orb and voice commands open it.
    WindowPageMakers::shared().captures = []() -> std::unique_ptr<CapturesListPage> {
        CapturesPage::StartKey startKey;
        startKey.holdKey = [] { return pressableKey(Settings::holdKey()); };
        startKey.shortcutDisplay = [] {
            return KeyCombo(Settings::shortcut(Settings::ShortcutName::dictate)).text();
        };
        startKey.keyTitle = [] {
            auto key = holdKeyFromStored(pressableKey(Settings::holdKey()));
            return std::string(keyText(key.value_or(HoldKey::fn)));
        };
        return std::make_unique<CapturesPage>(IndexCaptureSource::library(), startKey);
    };
    WindowPageMakers::shared().agents = []() -> std::unique_ptr<AgentsListPage> {
        auto agents = std::make_shared<ListenerAgents>([] { return Settings::saveDirURL(); },
                                                              toolPath());
        return std::make_unique<AgentsPage>(std::move(agents), desktop::Pasteboard::qt(),
                                                   HowItWorksPage::agentCard());
    };
    // The how-it-works page: its cards follow the stored keys and the live agents.
    WindowPageMakers::shared().howItWorks = []() -> std::unique_ptr<HowItWorksGuide> {
        auto agents = std::make_shared<ListenerAgents>([] { return Settings::saveDirURL(); },
                                                              toolPath());
        HowItWorksPage::Services services;
        services.agentLabels = [agents] {
            std::vector<std::string> labels;
            for (auto& listener : agents->live()) labels.push_back(listener.label);
            return labels;
        };
        services.copyConnectLine = [agents] {
            const std::string line = agents->connectCommand();
            desktop::ClipItem item;
            item.types.push_back({desktop::Pasteboard::textType, line});
            return !line.empty() && desktop::Pasteboard::qt()->write({item}).has_value();
        };
        return std::make_unique<HowItWorksPage>(std::move(services));
    };
    WindowPageMakers::shared().dictionary = []() -> std::unique_ptr<DictionaryWordsPage> {
        // The paste watch's learning switch.
        DictionaryBook::Learning learning{[] { return PasteWatch::learning(); },
                                                 [](bool on) { PasteWatch::setLearning(on); }};
        return std::make_unique<DictionaryPage>(std::move(learning));
    };
    // The settings page: its keys reach the listener's recorder, its
    // sound check asks the engine whether a take holds the microphone.
    WindowPageMakers::shared().settings = [&parts]() -> std::unique_ptr<SettingsPanelPage> {
        SettingsPanel::Hooks hooks;
        hooks.engineBusy = [&parts] { return parts.launch && parts.launch->dictation() && parts.launch->dictation()->isBusy(); };
        // The hot keys and the listener follow the page's key-settings
        // notification (AppKeys::followSettings); the welcome and the
        // how-it-works page hear it too.
        hooks.recordModifiers = [](std::function<void(std::uint64_t, std::int64_t)> recorder) {
            return FnKey::shared().recordModifiers(std::move(recorder));
        };
        hooks.showOrb = [&parts](bool show) {
            auto engine = parts.launch ? parts.launch->dictation() : nullptr;
            if (!engine) return;
            if (show)
                engine->showSphere("Settings");
            else
                engine->setSphereParked(true, "Settings");
        };
        hooks.orbParked = [] {
            auto* orb = FloatingOrb::presented();
            return orb && orb->parked();
        };
        hooks.sweepAudio = [] { AppLaunch::sweepAudio(); };
        hooks.fadeSettingChanged = [] { InkPen::shared().fadeSettingChanged(); };
        return std::make_unique<SettingsPanel>(std::move(hooks));
    };
    // The shape page: the model choice, the shaping switches and the local model's download.
    WindowPageMakers::shared().shape = []() -> std::unique_ptr<ShapingPage> {
        return std::make_unique<ShapePage>();
    };
    // One capture's page: its actions reach the engine's services once they exist.
    WindowPageMakers::shared().capture =
        [&parts](const std::filesystem::path& folder) -> std::unique_ptr<CaptureFolderPage> {
        CapturePage::Services s;
        s.pastedText = [](const std::filesystem::path& f) { return Cleanup::pastedText(f); };
        s.shapedText = [](const std::filesystem::path& f) { return Cleanup::shapedText(f); };
        s.copy = [&parts](const std::filesystem::path& f, const std::string& text, bool hasInk,
                     std::function<void(bool)> done) {
            const std::string copied = Dictation::copyText(text, f, hasInk);
            // The delivery's clipboard writer adds the marks sheet beside the words.
            if (parts.pageServices && parts.pageServices->insert) {
                parts.pageServices->insert->copyTranscript(copied, hasInk ? std::optional(f) : std::nullopt,
                                                     std::move(done));
                return;
            }
            desktop::ClipItem item;
            item.types.push_back({desktop::Pasteboard::textType, copied});
            done(desktop::Pasteboard::qt()->write({item}).has_value());
        };
        s.agents = [&parts]() {
            std::vector<CapturePage::Agent> list;
            if (parts.pageServices && parts.pageServices->agents)
                for (const auto& l : parts.pageServices->agents->live())
                    if (!l.stopping) list.push_back({l.id, l.label});
            return list;
        };
        s.send = [&parts](const std::filesystem::path& f, const std::string& id) -> std::optional<std::string> {
            if (!parts.pageServices) return std::string("the app is still starting");
            return Dictation::send(*parts.pageServices, f, id);
        };
        s.copyConnectLine = [&parts] {
            if (parts.status) parts.status->copyConnectLine();
        };
        s.trash = [](const std::filesystem::path& f) -> std::optional<std::string> {
            std::error_code ec;
            if (Trash::move(f, ec)) return std::nullopt;
            return ec ? ec.message() : std::string("could not move it to the Trash");
        };
        return std::make_unique<CapturePage>(folder, std::move(s));
    };
}

void makeWindow(AppParts& parts) {
    // The pages are not needed to show the orb: they are made after it.
    parts.window = std::make_unique<LumraWindow>(WindowPageMakers::shared(), LumraWindow::Pages::later);
    parts.window->onQuit = parts.quit;
    // The library folder is made first; an open nothing took is said in the window.
    parts.window->onOpenLibrary = [&parts] {
        DesktopOpen::openFolder(Settings::saveDirURL(), [&parts](const std::optional<std::string>& problem) {
            if (problem && parts.window) parts.window->tell("Could not open the folder: " + *problem);
        });
    };
    parts.window->onCheckUpdates = [&parts] {
        if (parts.status) parts.status->checkForUpdates();
    };
    // The status menu's Send Feedback, where no tray holds that menu.
    parts.window->onSendFeedback = [&parts] {
        if (parts.status) parts.status->sendFeedback();
    };
    // While the welcome is shown, requests for the main window bring it forward instead.
    parts.window->welcomeFirst = [](const std::string& reason) {
        return Onboarding::shared().bringForwardIfOpen(reason);
    };
    Onboarding::shared().onOpenShortcuts = [&parts] {
        if (parts.window) parts.window->openShortcuts();
    };
    parts.window->installMainMenu();
    parts.window->setContextMenu([&parts]() -> QMenu* { return parts.status ? parts.status->windowMenu() : nullptr; });
}

void buildWindowPages(AppParts& parts) {
    Queue::main().async([&parts] {
        if (parts.window && parts.window->buildNext()) buildWindowPages(parts);
    });
}

void windowSteps(AppParts& parts, AppLaunch::Steps& steps, std::weak_ptr<VoiceSphere> orb) {
    auto tool = toolPath();
    steps.statusItem = [&parts, tool, orb](Dictation& engine) {
        StatusMenu::Actions actions;
        // Where the desktop's notifications stand in for the orb, the tray carries its offer too.
        actions.offer = [orb]() -> std::vector<std::pair<std::string, std::string>> {
            if (auto* notices = dynamic_cast<NoticeOrb*>(orb.lock().get())) return notices->offer();
            return {};
        };
        actions.choose = [orb](const std::string& key) {
            if (auto* notices = dynamic_cast<NoticeOrb*>(orb.lock().get())) notices->choose(key);
        };
        actions.quit = parts.quit;
        actions.openWindow = [&parts](const std::string& from) { parts.window->open(from); };
        actions.connectLine = [tool] { return ShellWord::quoted(tool.string()) + " listen"; };
        actions.openURL = [&parts](const std::string& url) {
            DesktopOpen::open(url, [&parts](const std::optional<std::string>& problem) {
                if (problem && parts.window) parts.window->tell("Could not open the page: " + *problem);
            });
        };
        parts.status = std::make_unique<StatusMenu>(engine.weak_from_this(), std::move(actions));
        parts.status->install();
        if (auto* notices = dynamic_cast<NoticeOrb*>(orb.lock().get())) {
            parts.status->showCaptionsOf(*notices);
            // The main window holds the bar too: the same offer, chosen once wherever.
            if (parts.window && parts.window->offerStrip()) notices->showOfferIn(*parts.window->offerStrip());
            notices->onOpenWindow = [&parts] {
                if (parts.window) parts.window->open("notification");
            };
        }
    };
    steps.command = [&parts](const std::string& command) {
        const auto target = WindowCommand::of(command);
        if (target.kind == WindowCommand::Kind::open)
            parts.window->open("voice");
        else if (target.kind == WindowCommand::Kind::openAt)
            parts.window->open(target.page, "voice");
        else if (command == "copyConnectLine" && parts.status)
            parts.status->copyConnectLine();
        else if (command == "checkForUpdates" && parts.status)
            parts.status->checkForUpdates();
        else if (command == "sendFeedback")
            QDesktopServices::openUrl(QUrl(QString::fromStdString(Beta::feedbackURL()), QUrl::StrictMode));
    };
    steps.secondaryClick = [&parts] {
        if (parts.status) parts.status->secondaryClick(QCursor::pos());
    };
}

}  // namespace lumra::wiring
