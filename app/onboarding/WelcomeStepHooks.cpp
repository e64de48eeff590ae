#include "app/onboarding/WelcomeStepHooks.h"

#include "app/pages/Permissions.h"
#include "app/shaping/LocalModel.h"
#include "app/shaping/ShapeRunner.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/ports/Accessibility.h"

namespace lumra {

WelcomeStepHooks& WelcomeStepHooks::shared() {
    static WelcomeStepHooks hooks;
    return hooks;
}

bool WelcomeStepHooks::mic() { return shared().micGranted ? shared().micGranted() : Permissions::micGranted(); }
bool WelcomeStepHooks::trusted() {
    return shared().axTrusted ? shared().axTrusted() : Permissions::accessibilityTrusted();
}
bool WelcomeStepHooks::screen() {
    return shared().screenGranted ? shared().screenGranted() : Permissions::screenGranted();
}
std::optional<std::string> WelcomeStepHooks::pane(const std::string& name, QWidget* from) {
    if (shared().openPane) return shared().openPane(name, from);
    return Permissions::open(name);
}
void WelcomeStepHooks::switchOn() {
    if (shared().switchOnAccessibility) {
        shared().switchOnAccessibility();
        return;
    }
    auto ax = desktop::Accessibility::atspi();
    if (!ax) return;
    // It talks to the session bus: off the main thread.
    Queue::global(QoS::userInitiated).async([ax] {
        std::string how;
        const bool ok = ax->switchOn(how);
        Log::write(std::string("onboarding: accessibility ") + (ok ? "switched on: " : "not switched on: ") + how);
    });
}
bool WelcomeStepHooks::runs() { return shared().helperRuns ? shared().helperRuns() : ShapeRunner::canRun(); }
LocalModel& WelcomeStepHooks::local() { return shared().model ? shared().model() : LocalModel::shared(); }
void WelcomeStepHooks::write(const std::string& line) {
    if (shared().log) {
        shared().log(line);
        return;
    }
    Log::write(line);
}

}  // namespace lumra
