// The Lumra program: the tray app.
#include <clocale>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>


#include "app/launch/AppInk.h"
#include "app/launch/AppLaunch.h"
#include "app/launch/AppKeys.h"
#include "app/launch/AppOrb.h"
#include "app/delivery/PasteWatch.h"
#include "app/launch/AppDelivery.h"
#include "app/launch/AppServices.h"
#include "app/launch/NoticeOrb.h"
#include "app/launch/SingleInstance.h"
#include "app/launch/StatusMenu.h"
#include "app/startup/Settings.h"
#include "app/orb/KeyCombo.h"
#include "app/orb/KeyTypes.h"
#include "app/pages/AgentsPage.h"
#include "app/pages/HowItWorksPage.h"
#include "app/cleanup/CaptureText.h"
#include "app/pages/CapturePage.h"
#include "app/pages/CapturesPage.h"
#include "app/pages/DictionaryPage.h"
#include "platform/ports/Pasteboard.h"
#include "platform/store/Trash.h"
#include "app/pages/IndexCaptureSource.h"
#include "app/pages/SettingsPanel.h"
#include "app/pages/rules/SessionKeys.h"
#include "app/pages/ShapePage.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/window/DesktopOpen.h"
#include "app/window/LumraWindow.h"
#include "app/window/rules/WindowCommand.h"
#include "app/ink/InkPen.h"
#include "app/ink/ui/WaylandPen.h"
#include "app/onboarding/Onboarding.h"
#include "app/window/KeyCap.h"
#include "platform/desktop/MotionPreference.h"
#include "app/orb/FnKey.h"
#include "app/orb/KeyCombo.h"
#include "app/orb/OrbLayout.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/startup/Beta.h"
#include "app/session/ListenerAgents.h"
#include "app/startup/FromParlo.h"
#include "app/startup/ShellWord.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "platform/wayland/Session.h"

// Qt after the app's headers: its `forever` macro would rewrite their names.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QUrl>

namespace {

// SIGTERM and SIGINT end the app through the same quit as the menu: the
// handler only writes a byte, the event loop reads it.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before any display is opened, so it works from a package
    // script or a terminal without a session.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--version") {
            std::printf("Lumra %s\n", lumra::Beta::versionLine().c_str());
            return 0;
        }
    }
    lumra::wayland::prepareToolkit();
    QApplication app(argc, argv);
    app.setApplicationName("Lumra");
    app.setQuitOnLastWindowClosed(false);
    // Qt takes the locale from the environment; numbers in settings and files
    // are read and written the same way in every locale.
    std::setlocale(LC_NUMERIC, "C");

    // One Lumra per session: a later launch hands its locations over and goes.
    std::vector<std::string> locations;
    {
        auto args = app.arguments();
        for (int i = 1; i < args.size(); ++i)
            if (!args[i].startsWith('-')) locations.push_back(args[i].toStdString());
    }
    lumra::SingleInstance instance;
    const auto lock = instance.acquire();
    if (lock == lumra::SingleInstance::Lock::unavailable) {
        // Without the lock a second engine could write the same library and settings.
        std::fprintf(stderr, "Lumra cannot start: %s.\n", instance.problem().c_str());
        return 1;
    }
    if (lock == lumra::SingleInstance::Lock::taken) {
        for (int attempt = 0; attempt < 100; ++attempt) {  // up to 10 s while the first starts
            if (lumra::SingleInstance::handOver(locations)) return 0;
            ::usleep(100 * 1000);
        }
        std::fprintf(stderr, "Lumra is already running but does not answer.\n");
        return 1;
    }

    // Less motion when the desktop asks for it: the orb, the key caps and the
    // welcome's transitions follow the orb's switch.
    if (lumra::MotionPreference::reduced()) {
        lumra::FloatingOrb::setReduceMotion(true);
        lumra::ListeningCap::setReduceMotion(true);
    }

    // Main-queue work runs in the Qt event loop.
    lumra::Queue::setMainPoster([](lumra::Task task) {
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    });

    std::unique_ptr<lumra::AppLaunch> launch;
    std::unique_ptr<lumra::StatusMenu> status;
    std::unique_ptr<lumra::LumraWindow> window;
    std::shared_ptr<lumra::Dictation::Services> pageServices;  // what the window's pages send through
    std::unique_ptr<lumra::AppKeys> keys;

    // Quit closes an open take and stops the helper before the loop ends.
    auto quit = [&] {
        lumra::Queue::main().async([&] {
            // No command starts a take once the open one is being closed.
            instance.close();
            lumra::FnKey::shared().stop();
            if (launch) launch->quit();
            lumra::wiring::endDesktopDelivery();
            app.quit();
        });
    };

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [&] {
            char byte;
            [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
            quit();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    // A capture folder (or a file in one) opens its page in the browser;
    // anything else is refused and logged.
    auto open = [](const std::vector<std::string>& where) {
        for (auto& location : where)
            if (auto page = lumra::AppLaunch::pageToOpen(location))
                QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page->string())));
    };

    lumra::Queue::main().async([&] {
        // The main window first: the status menu, the orb and voice commands open it.
        lumra::WindowPageMakers::shared().captures = []() -> std::unique_ptr<lumra::CapturesListPage> {
            lumra::CapturesPage::StartKey startKey;
            startKey.holdKey = [] { return lumra::pressableKey(lumra::Settings::holdKey()); };
            startKey.shortcutDisplay = [] {
                return lumra::KeyCombo(lumra::Settings::shortcut(lumra::Settings::ShortcutName::dictate)).text();
            };
            startKey.keyTitle = [] {
                auto key = lumra::holdKeyFromStored(lumra::pressableKey(lumra::Settings::holdKey()));
                return std::string(lumra::keyText(key.value_or(lumra::HoldKey::fn)));
            };
            return std::make_unique<lumra::CapturesPage>(lumra::IndexCaptureSource::library(), startKey);
        };
        lumra::WindowPageMakers::shared().agents = []() -> std::unique_ptr<lumra::AgentsListPage> {
            auto agents = std::make_shared<lumra::ListenerAgents>([] { return lumra::Settings::saveDirURL(); },
                                                                  lumra::wiring::toolPath());
            return std::make_unique<lumra::AgentsPage>(std::move(agents), lumra::desktop::Pasteboard::qt(),
                                                       lumra::HowItWorksPage::agentCard());
        };
        // The how-it-works page: its cards follow the stored keys and the live agents.
        lumra::WindowPageMakers::shared().howItWorks = []() -> std::unique_ptr<lumra::HowItWorksGuide> {
            auto agents = std::make_shared<lumra::ListenerAgents>([] { return lumra::Settings::saveDirURL(); },
                                                                  lumra::wiring::toolPath());
            lumra::HowItWorksPage::Services services;
            services.agentLabels = [agents] {
                std::vector<std::string> labels;
                for (auto& listener : agents->live()) labels.push_back(listener.label);
                return labels;
            };
            services.copyConnectLine = [agents] {
                const std::string line = agents->connectCommand();
                lumra::desktop::ClipItem item;
                item.types.push_back({lumra::desktop::Pasteboard::textType, line});
                return !line.empty() && lumra::desktop::Pasteboard::qt()->write({item}).has_value();
            };
            return std::make_unique<lumra::HowItWorksPage>(std::move(services));
        };
        lumra::WindowPageMakers::shared().dictionary = []() -> std::unique_ptr<lumra::DictionaryWordsPage> {
            // The paste watch's learning switch.
            lumra::DictionaryBook::Learning learning{[] { return lumra::PasteWatch::learning(); },
                                                     [](bool on) { lumra::PasteWatch::setLearning(on); }};
            return std::make_unique<lumra::DictionaryPage>(std::move(learning));
        };
        // The settings page: its keys reach the listener's recorder, its
        // sound check asks the engine whether a take holds the microphone.
        lumra::WindowPageMakers::shared().settings = [&]() -> std::unique_ptr<lumra::SettingsPanelPage> {
            lumra::SettingsPanel::Hooks hooks;
            hooks.engineBusy = [&] { return launch && launch->dictation() && launch->dictation()->isBusy(); };
            // The hot keys and the listener follow the page's key-settings
            // notification (AppKeys::followSettings); the welcome and the
            // how-it-works page hear it too.
            hooks.recordModifiers = [](std::function<void(std::uint64_t, std::int64_t)> recorder) {
                return lumra::FnKey::shared().recordModifiers(std::move(recorder));
            };
            hooks.showOrb = [&](bool show) {
                auto engine = launch ? launch->dictation() : nullptr;
                if (!engine) return;
                if (show)
                    engine->showSphere("Settings");
                else
                    engine->setSphereParked(true, "Settings");
            };
            hooks.orbParked = [] {
                auto* orb = lumra::FloatingOrb::presented();
                return orb && orb->parked();
            };
            hooks.sweepAudio = [] { lumra::AppLaunch::sweepAudio(); };
            hooks.fadeSettingChanged = [] { lumra::InkPen::shared().fadeSettingChanged(); };
            return std::make_unique<lumra::SettingsPanel>(std::move(hooks));
        };
        // The shape page: the model choice, the shaping switches and the local model's download.
        lumra::WindowPageMakers::shared().shape = []() -> std::unique_ptr<lumra::ShapingPage> {
            return std::make_unique<lumra::ShapePage>();
        };
        // One capture's page: its actions reach the engine's services once they exist.
        lumra::WindowPageMakers::shared().capture =
            [&](const std::filesystem::path& folder) -> std::unique_ptr<lumra::CaptureFolderPage> {
            lumra::CapturePage::Services s;
            s.pastedText = [](const std::filesystem::path& f) { return lumra::Cleanup::pastedText(f); };
            s.shapedText = [](const std::filesystem::path& f) { return lumra::Cleanup::shapedText(f); };
            s.copy = [&](const std::filesystem::path& f, const std::string& text, bool hasInk,
                         std::function<void(bool)> done) {
                const std::string copied = lumra::Dictation::copyText(text, f, hasInk);
                // The delivery's clipboard writer adds the marks sheet beside the words.
                if (pageServices && pageServices->insert) {
                    pageServices->insert->copyTranscript(copied, hasInk ? std::optional(f) : std::nullopt,
                                                         std::move(done));
                    return;
                }
                lumra::desktop::ClipItem item;
                item.types.push_back({lumra::desktop::Pasteboard::textType, copied});
                done(lumra::desktop::Pasteboard::qt()->write({item}).has_value());
            };
            s.agents = [&]() {
                std::vector<lumra::CapturePage::Agent> list;
                if (pageServices && pageServices->agents)
                    for (const auto& l : pageServices->agents->live())
                        if (!l.stopping) list.push_back({l.id, l.label});
                return list;
            };
            s.send = [&](const std::filesystem::path& f, const std::string& id) -> std::optional<std::string> {
                if (!pageServices) return std::string("the app is still starting");
                return lumra::Dictation::send(*pageServices, f, id);
            };
            s.copyConnectLine = [&] {
                if (status) status->copyConnectLine();
            };
            s.trash = [](const std::filesystem::path& f) -> std::optional<std::string> {
                std::error_code ec;
                if (lumra::Trash::move(f, ec)) return std::nullopt;
                return ec ? ec.message() : std::string("could not move it to the Trash");
            };
            return std::make_unique<lumra::CapturePage>(folder, std::move(s));
        };
        window = std::make_unique<lumra::LumraWindow>();
        window->onQuit = quit;
        // The library folder is made first; an open nothing took is said in the window.
        window->onOpenLibrary = [&] {
            lumra::DesktopOpen::openFolder(lumra::Settings::saveDirURL(), [&](const std::optional<std::string>& problem) {
                if (problem && window) window->tell("Could not open the folder: " + *problem);
            });
        };
        window->onCheckUpdates = [&] {
            if (status) status->checkForUpdates();
        };
        // While the welcome is shown, requests for the main window bring it forward instead.
        window->welcomeFirst = [](const std::string& reason) {
            return lumra::Onboarding::shared().bringForwardIfOpen(reason);
        };
        lumra::Onboarding::shared().onOpenShortcuts = [&] {
            if (window) window->openShortcuts();
        };
        window->installMainMenu();
        window->setContextMenu([&]() -> QMenu* { return status ? status->windowMenu() : nullptr; });
        auto services = lumra::wiring::appServices();
        // The focused field, paste and copy on this desktop.
        lumra::wiring::useDesktopDelivery(services);
        // The floating orb: notices, the command bar and the pause chooser show on it.
        services.orb = lumra::wiring::appOrb();
        std::weak_ptr<lumra::VoiceSphere> orb = services.orb;
        auto tool = lumra::wiring::toolPath();
        lumra::AppLaunch::Steps steps;
        steps.importSettings = [] { lumra::FromParlo::importSettings(); };
        steps.statusItem = [&, tool, orb](lumra::Dictation& engine) {
            lumra::StatusMenu::Actions actions;
            // Where the desktop's notifications stand in for the orb, the tray carries its offer too.
            actions.offer = [orb]() -> std::vector<std::pair<std::string, std::string>> {
                if (auto* notices = dynamic_cast<lumra::NoticeOrb*>(orb.lock().get())) return notices->offer();
                return {};
            };
            actions.choose = [orb](const std::string& key) {
                if (auto* notices = dynamic_cast<lumra::NoticeOrb*>(orb.lock().get())) notices->choose(key);
            };
            actions.quit = quit;
            actions.openWindow = [&](const std::string& from) { window->open(from); };
            actions.connectLine = [tool] { return lumra::ShellWord::quoted(tool.string()) + " listen"; };
            actions.openURL = [&](const std::string& url) {
                lumra::DesktopOpen::open(url, [&](const std::optional<std::string>& problem) {
                    if (problem && window) window->tell("Could not open the page: " + *problem);
                });
            };
            status = std::make_unique<lumra::StatusMenu>(engine.weak_from_this(), std::move(actions));
            status->install();
        };
        steps.keys = [&, orb](lumra::Dictation& engine) {
            keys = std::make_unique<lumra::AppKeys>(engine.weak_from_this(), orb);
            keys->useDesktop();
            // On Wayland the pen is the desktop's shortcut, else the key bound to
            // `lumra pen-start`; texts that name the draw key name it.
            if (qGuiApp->platformName().startsWith("wayland"))
                lumra::setSessionPenKey([&keys]() -> std::optional<std::string> {
                    auto trigger = keys ? keys->desktopTrigger(lumra::AppKeys::penID) : std::string();
                    return trigger.empty() ? std::string("Pen key") : trigger;
                });
            // The desktop's pen shortcut, held: the overlays draw.
            keys->onPen = [](bool pressed) {
                lumra::Queue::main().async([pressed] {
                    if (pressed)
                        lumra::WaylandPen::shared().start();
                    else
                        lumra::WaylandPen::shared().stop();
                });
            };
            auto source = lumra::desktopKeySource();
            keys->fnVisible = [source] { return source->seesFn(); };
            // Where Fn cannot be seen the shortcut stands in for it, and the orb
            // and every page that names the keys say so.
            lumra::setFnSeen([source] { return source->seesFn(); });
            if (auto* floating = dynamic_cast<lumra::FloatingOrb*>(orb.lock().get()))
                floating->restHint = [] {
                    auto key = lumra::pressableKey(lumra::Settings::holdKey());
                    return lumra::OrbLayout::restHint(
                        key, lumra::KeyCombo(lumra::Settings::shortcut(lumra::Settings::ShortcutName::dictate)).text());
                };
            keys->bindHotKeys();
            auto& listener = lumra::FnKey::shared();
            keys->wireListener(listener);
            // The pen draws on the ink overlays (points in root pixels).
            listener.onPenBegin = [](lumra::KeyPoint p) { lumra::InkPen::shared().penBegin(p.x, p.y); };
            listener.onPenMove = [](lumra::KeyPoint p) { lumra::InkPen::shared().penMove(p.x, p.y); };
            listener.onPenEnd = [] { lumra::InkPen::shared().penEnd(); };
            listener.onPenUndo = [] { lumra::InkPen::shared().penUndo(); };
            listener.onPenClear = [] { lumra::InkPen::shared().penClear(); };
            listener.setSource(source);
            listener.start();
            keys->followSettings(&listener);
        };
        // What the listener holds back follows the engine (Esc, the pen).
        steps.stateChanged.push_back([](lumra::Dictation::State) { lumra::FnKey::shared().refreshHolds(); });
        steps.stateChanged.push_back([](lumra::Dictation::State state) { lumra::Onboarding::shared().captureChanged(state); });
        steps.willCapture = [&] { window->yieldMicrophone(); };
        steps.command = [&](const std::string& command) {
            const auto target = lumra::WindowCommand::of(command);
            if (target.kind == lumra::WindowCommand::Kind::open)
                window->open("voice");
            else if (target.kind == lumra::WindowCommand::Kind::openAt)
                window->open(target.page, "voice");
            else if (command == "copyConnectLine" && status)
                status->copyConnectLine();
            else if (command == "checkForUpdates" && status)
                status->checkForUpdates();
            else if (command == "sendFeedback")
                QDesktopServices::openUrl(QUrl(QString::fromStdString(lumra::Beta::feedbackURL()), QUrl::StrictMode));
        };
        steps.secondaryClick = [&] {
            if (status) status->secondaryClick(QCursor::pos());
        };
        pageServices = std::make_shared<lumra::Dictation::Services>(services);
        launch = lumra::AppLaunch::launch(std::move(services), std::move(steps));
        // The ink overlays, one per screen, and the pen's way to them.
        lumra::wiring::startInkDesk(launch->dictation());
        instance.listen([open, &window, &launch](std::vector<std::string> where) {
            // Opened again without a capture to show: the main window comes up.
            if (where.empty() && window) window->open("opened again");
            if (where.empty() && launch && launch->engine().isSphereParked()) launch->engine().showSphere("opened again");
            open(where);
        });
        // What the welcome and Settings say about this session's keys.
        lumra::SessionKeys::setFacts([&keys] {
            lumra::SessionKeys::Facts facts;
            if (!qGuiApp->platformName().startsWith("wayland")) return facts;
            facts.display = lumra::SessionKeys::Display::wayland;
            const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
            facts.desktop = lumra::SessionKeys::desktopOf(desktop ? desktop : "");
            if (keys) {
                facts.dictateTrigger = keys->desktopTrigger(lumra::AppKeys::dictateID);
                facts.holdTrigger = keys->desktopTrigger(lumra::AppKeys::holdID);
            }
            return facts;
        });
        // The tool's key commands, bound by the user in the compositor.
        instance.onCommand([&keys](const std::string& name) -> std::string {
            // The pen held through the desktop (a Wayland session's overlays).
            if (lumra::WaylandPen::isCommand(name)) return lumra::WaylandPen::shared().command(name);
            if (!keys) return "error: the app is still starting";
            return keys->command(name);
        });
        open(locations);
        // The welcome last, once everything it docks into and hands to is up.
        lumra::Onboarding::shared().engine = launch->dictation();
        lumra::Onboarding::shared().showAtLaunch();
    });

    int code = app.exec();
    // The loop has ended: work that still reaches for the main queue from a
    // worker (a finishing folder, a late callback) is dropped, not posted to a
    // loop that will never run it; such captures are finished at the next launch.
    lumra::Queue::setMainPoster([](lumra::Task) {});
    // A connection still open must reach nothing of what goes below.
    instance.close();
    keys.reset();
    status.reset();
    window.reset();
    pageServices.reset();
    return code;
}
