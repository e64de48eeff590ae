#pragma once
// A private desktop and a Qt application on its display, shared by every test
// of a suite: the suite derives from DesktopQtSuite and finds both in `desk`
// and `app`. Work posted to the main queue runs in Qt's loop, as in the app.
// Each suite's SetUp still says whether a desktop that did not start skips
// its tests or fails them.

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <gtest/gtest.h>

#include <utility>

#include "platform/dispatch/Queue.h"
#include "tests/support/DesktopSession.h"

namespace lumra::testing {

class DesktopQtSuite : public ::testing::Test {
protected:
    static inline DesktopSession* desk = nullptr;
    static inline QApplication* app = nullptr;

    static void SetUpTestSuite() {
        desk = new DesktopSession();
        if (!desk->ok()) return;
        static int argc = 1;
        static char name[] = "lumra-desktop-test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
    }
    static void TearDownTestSuite() {
        Queue::setMainPoster(nullptr);
        delete app;
        app = nullptr;
        delete desk;
        desk = nullptr;
    }

    // Runs the event loop until `done` or the deadline; answers `done` then.
    template <typename Done>
    static bool waitFor(Done done, double seconds = 15) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (done()) return true;
            QThread::msleep(10);
        }
        return done();
    }
};

}  // namespace lumra::testing
