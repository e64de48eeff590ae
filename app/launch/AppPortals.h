#pragma once
// The desktop portals a Wayland session's start-up may choose: the paste key
// through the RemoteDesktop portal's keyboard where the compositor offers no
// virtual keyboard. Its consent is asked at the first paste and remembered
// through the portal's restore token, kept in the app's settings.

#include <memory>

#include "platform/ports/KeyPoster.h"

namespace lumra::wiring {

// The settings key of the portal's restore token.
inline constexpr const char* remoteDesktopTokenKey = "remoteDesktopRestoreToken";

std::shared_ptr<desktop::KeyPoster> portalKeyPoster();

}  // namespace lumra::wiring
