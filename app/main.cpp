// The Lumra program: the tray app.
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QUrl>

#include "app/launch/AppLaunch.h"
#include "app/launch/AppServices.h"
#include "platform/dispatch/Queue.h"

namespace {

// SIGTERM and SIGINT end the app through the same quit as the menu: the
// handler only writes a byte, the event loop reads it.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

QIcon trayIcon() {
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter paint(&pixmap);
    paint.setRenderHint(QPainter::Antialiasing);
    paint.setPen(Qt::NoPen);
    paint.setBrush(QColor(0x30, 0x30, 0x30));
    paint.drawEllipse(QRectF(6, 6, 24, 24));
    return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("Lumra");
    app.setQuitOnLastWindowClosed(false);
    // Main-queue work runs in the Qt event loop.
    lumra::Queue::setMainPoster([](lumra::Task task) {
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    });

    std::unique_ptr<lumra::AppLaunch> launch;
    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<QMenu> menu;

    // Quit closes an open take and stops the helper before the loop ends.
    auto quit = [&] {
        lumra::Queue::main().async([&] {
            if (launch) launch->quit();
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

    lumra::Queue::main().async([&] {
        lumra::AppLaunch::Steps steps;
        steps.statusItem = [&] {
            menu = std::make_unique<QMenu>();
            QObject::connect(menu->addAction("Quit Lumra"), &QAction::triggered, [&] { quit(); });
            // Without a tray (a bare or offscreen session) the app still runs
            // and is quit by a signal.
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
            tray = std::make_unique<QSystemTrayIcon>(trayIcon());
            tray->setToolTip("Lumra");
            tray->setContextMenu(menu.get());
            tray->show();
        };
        launch = lumra::AppLaunch::launch(lumra::wiring::appServices(), std::move(steps));
        // Capture folders or files in them given on the command line: each
        // one's page opens in the browser, in the given order.
        auto args = app.arguments();
        for (int i = 1; i < args.size(); ++i) {
            if (args[i].startsWith('-')) continue;
            if (auto page = lumra::AppLaunch::pageToOpen(args[i].toStdString()))
                QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page->string())));
        }
    });

    int code = app.exec();
    // The loop has ended: work that still reaches for the main queue from a
    // worker (a finishing folder, a late callback) is dropped, not posted to a
    // loop that will never run it; such captures are finished at the next launch.
    lumra::Queue::setMainPoster([](lumra::Task) {});
    tray.reset();
    menu.reset();
    return code;
}
