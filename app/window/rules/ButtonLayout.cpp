#include "app/window/rules/ButtonLayout.h"

#include <algorithm>

namespace lumra {

namespace {

std::optional<ButtonLayout::Button> buttonOf(const std::string& name) {
    if (name == "close") return ButtonLayout::Button::close;
    if (name == "minimize") return ButtonLayout::Button::minimize;
    if (name == "maximize") return ButtonLayout::Button::maximize;
    return std::nullopt;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

ButtonLayout ButtonLayout::fallback() { return {{}, {Button::minimize, Button::maximize, Button::close}}; }

ButtonLayout ButtonLayout::parse(const std::optional<std::string>& text) {
    if (!text) return fallback();
    const auto colon = text->find(':');
    if (colon == std::string::npos) return fallback();
    ButtonLayout out;
    auto side = [&out](const std::string& part, std::vector<Button>& into) {
        std::size_t at = 0;
        while (at <= part.size()) {
            const auto comma = std::min(part.find(',', at), part.size());
            if (auto b = buttonOf(trimmed(part.substr(at, comma - at)))) {
                const bool placed = std::find(out.left.begin(), out.left.end(), *b) != out.left.end() ||
                                    std::find(out.right.begin(), out.right.end(), *b) != out.right.end();
                if (!placed) into.push_back(*b);
            }
            at = comma + 1;
        }
    };
    side(text->substr(0, colon), out.left);
    // A second colon would start another group; only the first split counts.
    const std::string rest = text->substr(colon + 1);
    side(rest.substr(0, rest.find(':')), out.right);
    // A layout that names no button at all leaves the window without a way to
    // close it from its top row; the desktop's own bar would have none either,
    // but the window is frameless, so close stays reachable.
    if (out.left.empty() && out.right.empty()) out.right.push_back(Button::close);
    return out;
}

std::optional<std::string> ButtonLayout::unquoted(const std::string& printed) {
    std::string s = trimmed(printed);
    if (s.rfind("@s ", 0) == 0) s = trimmed(s.substr(3));
    if (s.size() < 2 || (s.front() != '\'' && s.front() != '"') || s.back() != s.front()) return std::nullopt;
    return s.substr(1, s.size() - 2);
}

const char* ButtonLayout::title(Button button, bool maximized) {
    switch (button) {
    case Button::close: return "Close";
    case Button::minimize: return "Minimize";
    case Button::maximize: return maximized ? "Restore" : "Maximize";
    }
    return "";
}

}  // namespace lumra
