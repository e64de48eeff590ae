#pragma once
// Which desktop backends this session gets, chosen once at start-up: the
// toolkit's platform decides where it is known ("xcb" keeps the X11 path,
// "wayland" takes the Wayland one); otherwise the session's variables do.

#include <functional>
#include <optional>
#include <string>

namespace lumra::wayland {

enum class Display { x11, wayland };

// `env` reads a variable (none when unset).
Display chooseDisplay(const std::string& qtPlatform,
                      const std::function<std::optional<std::string>(const char*)>& env);
// From this process's environment.
Display sessionDisplay(const std::string& qtPlatform);

// Before the toolkit starts, on a Wayland session: windows keep the places
// the app gives them (the orb's overlay is placed from them) instead of
// being snapped to their screen's corner, and a window marked to bypass
// the window manager gets a bare surface the overlay can take.
void prepareToolkit();

}  // namespace lumra::wayland
