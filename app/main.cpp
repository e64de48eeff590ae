// The Lumra program: the tray app. It makes the application, the composition
// root (app/launch/AppRoot.h) and runs the loop.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/launch/AppDelivery.h"
#include "app/launch/AppParts.h"
#include "app/launch/AppRoot.h"
#include "app/launch/SingleInstance.h"
#include "app/orb/FnKey.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/startup/Beta.h"
#include "app/window/AppFont.h"
#include "app/window/KeyCap.h"
#include "app/window/ShellWindow.h"
#include "platform/desktop/MotionPreference.h"
#include "platform/dispatch/Queue.h"
#include "platform/system/PrivateModule.h"
#include "platform/system/Process.h"
#include "platform/wayland/Session.h"

// Qt after the app's headers: its `forever` macro would rewrite their names.
#include <QApplication>
#include <QMetaObject>

int main(int argc, char** argv) {
    // No reader that leaves early (a clipboard reader, a closed terminal)
    // may end the app: from here on such a write fails with EPIPE.
    lumra::Process::ignoreBrokenPipes();
    // Answered before any display is opened, so it works from a package
    // script or a terminal without a session.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--version") {
            std::printf("Lumra %s\n", lumra::Beta::versionLine().c_str());
            return 0;
        }
    }
    lumra::wayland::prepareToolkit();
    // The desktop's button layout for the main window comes from a tool that
    // answers in tens of milliseconds: asked now, while the toolkit starts.
    lumra::ShellWindow::readButtonLayoutAhead();
    QApplication app(argc, argv);
    // The desktop's fonts are found while the windows and the orb are made.
    const lumra::AppFont::Ahead fonts;
    app.setApplicationName("Lumra");
    // The installed desktop file's name: Wayland desktops match the window's
    // app id to it for the window's icon and name.
    app.setDesktopFileName("app.lumra.Lumra");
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

    // The accessibility bus's connection is made on a worker while the
    // windows are built; delivery takes it. Not before the toolkit is up: it
    // changes the environment as it starts, and the connection reads it.
    lumra::wiring::connectAccessibilityAhead();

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

    lumra::wiring::AppParts parts;
    // Quit closes an open take and stops the helper before the loop ends.
    parts.quit = [&] {
        lumra::Queue::main().async([&] {
            // No command starts a take once the open one is being closed.
            instance.close();
            lumra::FnKey::shared().stop();
            if (parts.launch) parts.launch->quit();
            lumra::wiring::endDesktopDelivery();
            app.quit();
        });
    };
    lumra::wiring::quitOnSignals(app, parts);
    lumra::Queue::main().async([&] { lumra::wiring::startApp(parts, instance, locations); });

    int code = app.exec();
    // The loop has ended: work that still reaches for the main queue from a
    // worker (a finishing folder, a late callback) is dropped, not posted to a
    // loop that will never run it; such captures are finished at the next launch.
    lumra::Queue::setMainPoster([](lumra::Task) {});
    // Nor does a worker load a module now: the exit that follows finalises
    // the libraries such a load would start again.
    lumra::PrivateModule::endLoading();
    // A connection still open must reach nothing of what goes below.
    instance.close();
    parts.keys.reset();
    parts.status.reset();
    parts.window.reset();
    parts.pageServices.reset();
    return code;
}
