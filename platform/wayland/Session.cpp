#include "platform/wayland/Session.h"

#include <cstdlib>

namespace lumra::wayland {

Display chooseDisplay(const std::string& qtPlatform,
                      const std::function<std::optional<std::string>(const char*)>& env) {
    if (qtPlatform == "xcb") return Display::x11;
    if (qtPlatform.rfind("wayland", 0) == 0) return Display::wayland;
    auto var = [&](const char* name) { return env(name).value_or(""); };
    // Asked for X11 by name, or an X11 session: today's path.
    if (var("QT_QPA_PLATFORM").rfind("xcb", 0) == 0) return Display::x11;
    if (var("XDG_SESSION_TYPE") == "x11") return Display::x11;
    if (!var("WAYLAND_DISPLAY").empty()) return Display::wayland;
    if (var("XDG_SESSION_TYPE") == "wayland" && var("DISPLAY").empty()) return Display::wayland;
    return Display::x11;
}

Display sessionDisplay(const std::string& qtPlatform) {
    return chooseDisplay(qtPlatform, [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

void prepareToolkit() {
    const char* asked = std::getenv("QT_QPA_PLATFORM");
    if (sessionDisplay(asked ? asked : "") != Display::wayland) return;
    setenv("QT_WAYLAND_DISABLE_FIXED_POSITIONS", "1", 0);
    setenv("QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT", "1", 0);
}

}  // namespace lumra::wayland
