// The Lumra program: the tray app.
#include <QApplication>
#include <QMetaObject>

#include "platform/dispatch/Queue.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("Lumra");
    app.setQuitOnLastWindowClosed(false);
    // Main-queue work runs in the Qt event loop.
    lumra::Queue::setMainPoster([](lumra::Task task) {
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    });
    return app.exec();
}
