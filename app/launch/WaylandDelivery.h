#pragma once
// Delivery on a Wayland session: the compositor's virtual keyboard for the
// paste key, its data control for the clipboard, the accessibility layer's
// focus and the compositor's toplevel list for the app in front. Chosen once
// at start-up, from the toolkit's platform and the session's variables.

#include <string>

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
};
// "dictation: desktop delivery wayland accessibility=bus keyboard=virtual ..."
std::string waylandOfferLine(const WaylandOffer& offer);

// On a Wayland session: fills the desktop's ports with the Wayland backends,
// logs what the session offers and says true. On X11: false, nothing touched.
bool useWaylandDesktop(DeliveryDesktop& desk);

}  // namespace lumra::wiring
