#include "app/pages/rules/PermissionRules.h"

#include "app/pages/rules/SessionKeys.h"

namespace lumra {

std::optional<PermissionRules::Action> PermissionRules::pane(const std::string& name,
                                                             const std::function<bool(const std::string&)>& has,
                                                             const std::string& desktop, int version) {
    auto first = [&](std::vector<std::vector<std::string>> choices, std::string otherwise) {
        for (auto& argv : choices)
            if (has && has(argv.front())) return Action{argv, {}};
        return Action{{}, std::move(otherwise)};
    };
    if (name == microphone)
        return first({{"pavucontrol", "--tab=4"}, {"gnome-control-center", "sound"}},
                     "Lumra records from the sound server's default input. Plug in or choose a microphone in the "
                     "desktop's sound settings. The sound of an output (a monitor) is not a microphone.");
    if (name == accessibility)
        // Turning toolkit accessibility on is what lets Lumra find the focused field.
        return first({{"gsettings", "set", "org.gnome.desktop.interface", "toolkit-accessibility", "true"}},
                     "Turn on the desktop's accessibility support (assistive technologies) so Lumra can find the "
                     "field you type in.");
    if (name == keyboard) {
        // The session's own settings, not another desktop's that happens to be installed.
        const auto kind = SessionKeys::desktopOf(desktop);
        const std::string otherwise = "Bind lumra dictate to a key in " + SessionKeys::bindingLine(kind, version) + ".";
        if (kind == SessionKeys::Desktop::gnome) return first({{"gnome-control-center", "keyboard"}}, otherwise);
        if (kind == SessionKeys::Desktop::kde)
            return first({{"systemsettings", "kcm_keys"}, {"systemsettings5", "kcm_keys"}}, otherwise);
        return Action{{}, otherwise};
    }
    if (name == screen) return Action{{}, "On this desktop Lumra can take stills of windows without asking."};
    return std::nullopt;
}

}  // namespace lumra
