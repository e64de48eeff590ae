#pragma once
// Delivery on this desktop, wired: the window manager's frontmost app and
// windows, the accessibility layer, the clipboard and the paste keystroke
// behind the engine's insert, field snapshot, wake watch, app names and
// frontmost pid, and behind shaping's app hooks. Called on the main thread
// once the toolkit is up (the clipboard needs it).

#include "app/launch/AppServices.h"

namespace lumra::wiring {

// Starts connecting to the accessibility bus on a worker (a few bus round
// trips), from the program's start while the toolkit comes up; the desktop's
// delivery then takes that connection instead of making it on the main thread.
void connectAccessibilityAhead();

// Fills the delivery ports of the desktop and gives the surfaces the engine
// delivers through (insert, snapshotField, wake, appName, frontmostPid).
DesktopSurfaces desktopDelivery();

// Stops the activation watch and closes delivery's work (at quit, on the
// GUI thread): the paste under way finishes, everything later is cancelled.
void endDesktopDelivery();

}  // namespace lumra::wiring
