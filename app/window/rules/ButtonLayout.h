#pragma once
// Where the window's own buttons go, from the desktop's button layout: the
// "button-layout" text of the desktop's window preferences, names before the
// colon on the left, after it on the right ("close,minimize:" or
// ":minimize,maximize,close"). Names the window does not offer (appmenu, icon,
// spacer, …) are skipped, each button is placed once, and a missing or
// unusable layout puts minimise, maximise and close at the right.

#include <optional>
#include <string>
#include <vector>

namespace lumra {

struct ButtonLayout {
    enum class Button { close, minimize, maximize };

    std::vector<Button> left, right;

    static ButtonLayout parse(const std::optional<std::string>& text);
    static ButtonLayout fallback();
    // The text as the settings tool prints it (quoted, maybe with a type
    // prefix) to the bare layout; absent when it is not a string.
    static std::optional<std::string> unquoted(const std::string& printed);
    // The accessible name and tooltip of a button.
    static const char* title(Button button, bool maximized = false);

    bool operator==(const ButtonLayout&) const = default;
};

}  // namespace lumra
