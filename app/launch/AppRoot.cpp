#include "app/launch/AppRoot.h"

#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/launch/AppDelivery.h"
#include "app/launch/AppInk.h"
#include "app/launch/AppOrb.h"
#include "app/launch/AppServices.h"
#include "app/launch/KeyWiring.h"
#include "app/launch/WaylandDelivery.h"
#include "app/launch/WindowWiring.h"
#include "app/onboarding/Onboarding.h"
#include "app/orb/FnKey.h"
#include "app/startup/FromParlo.h"

// Qt after the app's headers: its `forever` macro would rewrite their names.
#include <QApplication>
#include <QDesktopServices>
#include <QSocketNotifier>
#include <QUrl>

namespace lumra::wiring {

namespace {

// The signal handler only writes a byte; the event loop reads it.
int signalPipe[2] = {-1, -1};

// A capture folder (or a file in one) opens its page in the browser;
// anything else is refused and logged.
void openPages(const std::vector<std::string>& where) {
    for (auto& location : where)
        if (auto page = AppLaunch::pageToOpen(location))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page->string())));
}

}  // namespace

void startApp(AppParts& parts, SingleInstance& instance, const std::vector<std::string>& locations) {
    // The main window first: the status menu, the orb and voice commands open it.
    registerPages(parts);
    makeWindow(parts);
    // The engine's services with the focused field, paste and copy of this desktop.
    auto services = appServices(desktopDelivery());
    // The floating orb: notices, the command bar and the pause chooser show on it.
    services.orb = appOrb();
    // Whether the orb floats on a Wayland layer is known once its window was
    // shown: the session's start-up line is written now.
    sayWaylandDelivery();
    std::weak_ptr<VoiceSphere> orb = services.orb;
    AppLaunch::Steps steps;
    steps.importSettings = [] { FromParlo::importSettings(); };
    windowSteps(parts, steps, orb);
    keySteps(parts, steps, orb);
    // What the listener holds back follows the engine (Esc, the pen).
    steps.stateChanged.push_back([](Dictation::State) { FnKey::shared().refreshHolds(); });
    steps.stateChanged.push_back([](Dictation::State state) { Onboarding::shared().captureChanged(state); });
    steps.willCapture = [&parts] { parts.window->yieldMicrophone(); };
    parts.pageServices = std::make_shared<Dictation::Services>(services);
    parts.launch = AppLaunch::launch(std::move(services), std::move(steps));
    // The ink overlays, one per screen, and the pen's way to them.
    startInkDesk(parts.launch->dictation());
    instance.listen([&parts](std::vector<std::string> where) {
        // Opened again without a capture to show: the main window comes up.
        if (where.empty() && parts.window) parts.window->open("opened again");
        if (where.empty() && parts.launch && parts.launch->engine().isSphereParked()) parts.launch->engine().showSphere("opened again");
        openPages(where);
    });
    sessionKeys(parts, instance);
    openPages(locations);
    // The welcome last, once everything it docks into and hands to is up.
    Onboarding::shared().engine = parts.launch->dictation();
    Onboarding::shared().showAtLaunch();
    // The main window's pages, now that the orb is up.
    buildWindowPages(parts);
}

void onQuitSignal(int) {
    // The code the signal interrupted may be about to read errno: a full or
    // closed pipe must not change it under that code.
    const int saved = errno;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void quitOnSignals(QApplication& app, AppParts& parts) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, [&parts] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        parts.quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace lumra::wiring
