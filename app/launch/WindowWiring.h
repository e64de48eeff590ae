#pragma once
// The main window and its pages, the status menu, and what the engine's voice
// commands and clicks open: their wiring to the running app.

#include <memory>

#include "app/launch/AppLaunch.h"
#include "app/launch/AppParts.h"

namespace lumra::wiring {

// The page makers the window builds its pages with.
void registerPages(AppParts& parts);
// The main window with its hooks (before the engine: the status menu, the
// orb and voice commands open it).
void makeWindow(AppParts& parts);
// Makes the main window's pages a page at a time, each on a turn of the loop
// of its own, once the orb is up (opening the window first makes the rest).
void buildWindowPages(AppParts& parts);
// The launch steps of the status item, the voice commands and the orb's
// secondary click.
void windowSteps(AppParts& parts, AppLaunch::Steps& steps, std::weak_ptr<VoiceSphere> orb);

}  // namespace lumra::wiring
