#pragma once
// What the composition root holds while the app runs, made in launch order
// and let go in the reverse order after the loop ends (AppRoot.h).

#include <functional>
#include <memory>

#include "app/capture/Dictation.h"
#include "app/launch/AppKeys.h"
#include "app/launch/AppLaunch.h"
#include "app/launch/StatusMenu.h"
#include "app/window/LumraWindow.h"

namespace lumra::wiring {

struct AppParts {
    std::unique_ptr<AppLaunch> launch;
    std::unique_ptr<StatusMenu> status;
    std::unique_ptr<LumraWindow> window;
    // What the window's pages send through.
    std::shared_ptr<Dictation::Services> pageServices;
    std::unique_ptr<AppKeys> keys;
    // Closes an open take, stops the helper and ends the loop.
    std::function<void()> quit;
};

}  // namespace lumra::wiring
