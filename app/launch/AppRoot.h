#pragma once
// The composition root of the running app: the window and its pages, the
// engine's services on this desktop, the orb, the keys and the pen, and the
// launch in its order; and the quit on a signal.

#include <string>
#include <vector>

#include "app/launch/AppParts.h"
#include "app/launch/SingleInstance.h"

class QApplication;

namespace lumra::wiring {

// On the main queue, once the toolkit is up: builds and launches everything,
// then opens the capture pages asked for on the command line.
void startApp(AppParts& parts, SingleInstance& instance, const std::vector<std::string>& locations);

// SIGTERM and SIGINT end the app through `parts.quit`, as the menu does.
void quitOnSignals(QApplication& app, AppParts& parts);
// The handler it installs (public for its test): async-signal-safe, and errno
// is as it found it.
void onQuitSignal(int);

}  // namespace lumra::wiring
