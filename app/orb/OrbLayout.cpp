#include "app/orb/OrbLayout.h"

#include <algorithm>
#include <cmath>

namespace lumra {

OrbLayout::Rect OrbLayout::panelFrame(Point anchor, double width, double scale) {
    if (!(scale > 0)) scale = 1;
    const double pw = std::ceil((width + 40) * scale / 2) * 2 / scale;
    // std::round rounds halves away from zero.
    const double x = std::round(anchor.x * scale) / scale;
    const double y = std::round(anchor.y * scale) / scale;
    return {x - pw / 2, y + 20 - panelHeight, pw, panelHeight};
}

OrbLayout::Rect OrbLayout::clamp(Rect f, const Rect& area) {
    if (area.width <= f.width)
        f.x = area.x;
    else
        f.x = std::min(std::max(f.x, area.x), area.x + area.width - f.width);
    // A too-short area keeps the panel's bottom (where the body sits) on it.
    if (area.height <= f.height)
        f.y = area.y + area.height - f.height;
    else
        f.y = std::min(std::max(f.y, area.y), area.y + area.height - f.height);
    return f;
}

OrbLayout::Point OrbLayout::anchorOf(const Rect& p) { return {p.x + p.width / 2, p.y + p.height - 20}; }

OrbLayout::Point OrbLayout::bodyCentre(const Rect& p) { return {p.x + p.width / 2, p.y + p.height - 40}; }

OrbLayout::Point OrbLayout::defaultSpot(const Rect& v) { return {v.x + v.width / 2, v.y + v.height - 24}; }

bool OrbLayout::bodyFits(Point a, const std::vector<Rect>& areas) {
    const Rect body{a.x - 20, a.y - 40, 40, 40};
    return std::any_of(areas.begin(), areas.end(), [&](const Rect& r) { return r.contains(body); });
}

bool OrbLayout::onAScreen(Point a, const std::vector<Rect>& screens) {
    const Point centre{a.x, a.y - 20};
    return std::any_of(screens.begin(), screens.end(), [&](const Rect& r) { return r.contains(centre); });
}

OrbLayout::Rect OrbLayout::dockedFrame(double hostWidth, double width) {
    const double W = std::ceil((width + 40) / 2) * 2;
    return {std::round((hostWidth - W) / 2), 0, W, panelHeight};
}

double OrbLayout::nameButtonWidth(double textWidth) { return std::max(28.0, std::ceil(textWidth) + 24); }

std::vector<OrbLayout::Button> OrbLayout::bar(const std::vector<Agent>& agents, bool pasteOffered, bool resumable,
                                              bool checkShown, const Measure& measure) {
    std::vector<Button> out;
    if (resumable) out.push_back({"resume", "rl-mic", "", false, 28});
    if (checkShown) out.push_back({pasteOffered ? "paste" : "save", "rl-check", "", false, 28});
    out.push_back({"copy", "rl-copy", "", false, 28});
    for (const auto& [id, label] : agents)
        out.push_back({"send:" + id, "", label, false, nameButtonWidth(measure ? measure(label, 13) : 0)});
    out.push_back({"cancel", "rl-x", "", true, 28});
    return out;
}

double OrbLayout::barWidth(const std::vector<Button>& buttons) {
    double w = 12;
    for (const auto& b : buttons) w += b.width;
    if (!buttons.empty()) w += 6 * (buttons.size() - 1);
    return w;
}

std::optional<std::string> OrbLayout::choiceLabel(const std::optional<std::string>& key,
                                                  const std::optional<std::string>& pasteHint,
                                                  const std::vector<Agent>& agents) {
    if (!key) return std::nullopt;
    const std::string& k = *key;
    if (k == "resume") return "Resume";
    if (k == "copy") return "Copy";
    if (k == "cancel") return "Discard";
    if (k == "save") return "Save";
    if (k == "paste") return pasteHint;
    if (k.rfind("send:", 0) == 0) {
        const std::string id = k.substr(5);
        for (const auto& [aid, label] : agents)
            if (aid == id) return "Send to " + label;
        return "Send to " + id;
    }
    return std::nullopt;
}

double OrbLayout::chip(const std::string& text, const Measure& measure) {
    return std::ceil(measure ? measure(text, 11) : 0) + 20;
}

double OrbLayout::barLabelSpan(const std::vector<Button>& buttons, const std::optional<std::string>& pasteHint,
                               const std::vector<Agent>& agents, const Measure& measure) {
    double x = -barWidth(buttons) / 2 + 6;
    double reach = 0;
    for (const auto& b : buttons) {
        const double centre = x + b.width / 2;
        const auto label = choiceLabel(b.key, pasteHint, agents);
        reach = std::max(reach, std::abs(centre) + chip(label.value_or(""), measure) / 2);
        x += b.width + 6;
    }
    return std::max(0.0, 2 * reach);
}

double OrbLayout::labelCentre(double b, double lw, double cw) {
    return std::min(std::max(b, lw / 2 + 20), cw - 20 - lw / 2);
}

std::string OrbLayout::restHint(const std::string& holdKey, const std::string& shortcutText) {
    if (holdKey == "off") return "Click to capture";
    if (holdKey == "shortcut") return "Tap " + shortcutText + " or click to capture";
    std::string title = holdKey == "option" ? "Alt" : holdKey == "command" ? "Super" : "Fn";
    return "Tap " + title + " or click to capture";
}

}  // namespace lumra
