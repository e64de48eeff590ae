#pragma once
// The shortcuts a person made in GNOME's keyboard settings (Custom Shortcuts):
// each one's command and the key it is bound to, as the desktop stores them
// ("<Super><Alt>space"). Empty where those settings are not installed. Any thread.

#include <string>
#include <vector>

namespace lumra {

struct CustomShortcuts {
    struct Shortcut {
        std::string command, binding;
    };
    static std::vector<Shortcut> gnome();
};

}  // namespace lumra
