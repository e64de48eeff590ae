#pragma once
// The desktop portals a Wayland session's start-up may choose: the paste key
// through the RemoteDesktop portal's keyboard where the compositor offers no
// virtual keyboard. Its session is asked for at start; a portal that gives a
// restore token (kept in the app's settings) is not asked again while it is
// kept, one that gives none (version 1: KDE's, GNOME 43's) asks or tells at
// every start. A session the desktop ends is asked for again by the paste
// that finds it gone.

#include <memory>

#include "platform/ports/KeyPoster.h"

namespace lumra::wiring {

// The settings key of the portal's restore token.
inline constexpr const char* remoteDesktopTokenKey = "remoteDesktopRestoreToken";

std::shared_ptr<desktop::KeyPoster> portalKeyPoster();

}  // namespace lumra::wiring
