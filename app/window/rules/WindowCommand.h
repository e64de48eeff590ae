#pragma once
// The voice commands that open the main window, and where each opens it.

#include <optional>
#include <string>

#include "app/window/rules/WindowPage.h"

namespace lumra {

struct WindowCommand {
    enum class Kind { none, open, openAt };
    Kind kind = Kind::none;
    WindowPage page;  // for openAt

    // "openLumra" opens the window on a sensible page; "openCaptures",
    // "openAgents", "openDictionary", "openShape" and "openSettings" (General) open
    // it there; anything else is not the window's.
    static WindowCommand of(const std::string& command);
};

}  // namespace lumra
