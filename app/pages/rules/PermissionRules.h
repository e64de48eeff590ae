#pragma once
// What "open the pane" means on this desktop for each permission: a program to
// start (found on the PATH, run without a shell) or a short explanation where
// the desktop has nothing to open.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

struct PermissionRules {
    static constexpr const char* microphone = "Privacy_Microphone";
    static constexpr const char* screen = "Privacy_ScreenCapture";
    static constexpr const char* accessibility = "Privacy_Accessibility";
    // The desktop's keyboard shortcuts, where the person binds lumra dictate.
    static constexpr const char* keyboard = "Keyboard_Shortcuts";

    struct Action {
        std::vector<std::string> argv;  // a program and its arguments; empty: none
        std::string explanation;        // shown when there is no program
        bool operator==(const Action&) const = default;
    };
    // `has` answers whether a program is on the PATH; `desktop` is the
    // session's $XDG_CURRENT_DESKTOP and `version` its major version where
    // its words differ ($KDE_SESSION_VERSION; 0 unknown). Unknown names: nothing.
    static std::optional<Action> pane(const std::string& name, const std::function<bool(const std::string&)>& has,
                                      const std::string& desktop = {}, int version = 0);
};

}  // namespace lumra
