#include "app/shaping/ShapeOptions.h"

namespace lumra {

ShapeOptions ShapeOptions::asked(bool cleanup, bool concise, bool adapt, bool cloud) {
    return ShapeOptions(cleanup, concise && cloud, adapt);
}

std::string ShapeOptions::logName() const {
    std::string out;
    auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!out.empty()) out += "+";
        out += name;
    };
    add(cleanup, "cleanup");
    add(concise, "concise");
    add(adapt, "adapt");
    return out;
}

std::string ShapeOptions::localPrompt(std::optional<AppKind> kind, const std::vector<std::string>& names) const {
    std::string prompt = "Shape this dictation.";
    if (kind && adapt) prompt = "Shape this dictation for " + std::string(kind->promptName()) + ".";
    if (names.empty()) return prompt;
    prompt += "\nSpell these names exactly as written: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) prompt += ", ";
        prompt += names[i];
    }
    return prompt + ".";
}

}  // namespace lumra
