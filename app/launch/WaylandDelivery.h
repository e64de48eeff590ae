#pragma once
// Delivery on a Wayland session: the compositor's virtual keyboard for the
// paste key, its data control for the clipboard, the accessibility layer's
// focus and the compositor's toplevel list for the app in front. Chosen once
// at start-up, from the toolkit's platform and the session's variables.

#include <string>
#include <utility>
#include <vector>

#include "app/delivery/DeliveryDesktop.h"

namespace lumra::wiring {

// What the session offers, for the start-up line.
struct WaylandOffer {
    bool accessibility = false;
    bool virtualKeyboard = false;
    bool remoteDesktop = false;  // the portal's keyboard in its place
    bool dataControl = false;
    bool xwayland = false;  // an X client of ours on the session's Xwayland holds it
    bool toplevels = false;
    bool layerShell = false;
    bool shortcutsPortal = false;  // the shortcuts portal is asked; its answer is logged when it comes
};

// What binds the start and hold shortcuts, as the start-up line and the
// portal's answer name it: "shortcuts=commands" (only `lumra dictate` and its
// kin, bound in the desktop), "shortcuts=portal-asked" (the answer follows),
// "shortcuts=portal dictate=Shift+Super+Space hold=?" (what the portal bound;
// "?" where it named no trigger).
struct ShortcutsBound {
    enum class By { commands, portalAsked, portal } by = By::commands;
    std::vector<std::pair<std::string, std::string>> triggers;  // id, the desktop's trigger
};
std::string shortcutsField(const ShortcutsBound& bound);
// "dictation: desktop delivery wayland accessibility=bus keyboard=virtual ..."
std::string waylandOfferLine(const WaylandOffer& offer);

// On a Wayland session: fills the desktop's ports with the Wayland backends
// and says true. On X11: false, nothing touched.
bool useWaylandDesktop(DeliveryDesktop& desk);
// A command of the `lumra` tool that may stop a take arrived at `at` (Clock
// time): where the desktop's own shortcut runs it, the take's paste key
// waits on from then (DesktopInsert::desktopShortcutSettle).
void commandArrived(double at);
// What the session offers, held for the start-up line (useWaylandDesktop).
void holdWaylandOffer(const WaylandOffer& offer);
// Logs what the Wayland session offers (waylandOfferLine) once the orb was
// made: `orbFloats` is whether it floats on a layer (false: its notices go
// to the desktop's notifications, as where the toolkit gave its shown window
// no surface), and the line's orb= says that. Nothing on X11, or when it was
// said already.
void sayWaylandDelivery(bool orbFloats);

}  // namespace lumra::wiring
