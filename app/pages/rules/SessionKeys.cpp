#include "app/pages/rules/SessionKeys.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace lumra {

namespace {

std::mutex providerLock;
std::function<SessionKeys::Facts()>& provider() {
    static std::function<SessionKeys::Facts()> p;
    return p;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

void SessionKeys::setFacts(std::function<Facts()> p) {
    std::lock_guard guard(providerLock);
    provider() = std::move(p);
}

SessionKeys::Facts SessionKeys::facts() {
    std::function<Facts()> p;
    {
        std::lock_guard guard(providerLock);
        p = provider();
    }
    return p ? p() : Facts{};
}

SessionKeys::Desktop SessionKeys::desktopOf(std::string_view currentDesktop) {
    // A colon-separated list, most specific first.
    std::string all = lowered(currentDesktop);
    std::size_t start = 0;
    while (start <= all.size()) {
        auto end = all.find(':', start);
        const std::string name = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name == "sway") return Desktop::sway;
        if (name == "hyprland") return Desktop::hyprland;
        if (name == "gnome") return Desktop::gnome;
        if (name == "kde") return Desktop::kde;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return Desktop::other;
}

std::string SessionKeys::bindingLine(Desktop desktop) {
    switch (desktop) {
        case Desktop::sway: return "bindsym $mod+space exec lumra dictate";
        case Desktop::hyprland: return "bind = SUPER, space, exec, lumra dictate";
        case Desktop::gnome: return "Settings › Keyboard › Custom Shortcuts: the command lumra dictate";
        case Desktop::kde: return "System Settings › Shortcuts › Add New › Command: lumra dictate";
        case Desktop::other: break;
    }
    return "a desktop shortcut that runs lumra dictate";
}

bool SessionKeys::startKeyWorks(std::string_view holdKey, const Facts& facts) {
    if (holdKey == "off") return false;
    if (facts.display == Display::x11) return true;
    return holdKey == "shortcut" && !facts.dictateTrigger.empty();
}

std::optional<std::string> SessionKeys::startKeyName(const Facts& facts) {
    if (facts.display == Display::x11) return std::nullopt;
    if (!facts.dictateTrigger.empty()) return facts.dictateTrigger;
    if (!facts.holdTrigger.empty()) return facts.holdTrigger;
    return std::string("your lumra dictate key");
}

SessionKeys::Row SessionKeys::keysRow(const Facts& facts) {
    if (facts.display == Display::x11) return {"Accessibility", "Your key, and the paste."};
    if (!facts.dictateTrigger.empty() || !facts.holdTrigger.empty())
        return {"Shortcuts", "Allow Lumra's shortcuts and its paste key when the desktop asks."};
    return {"Your key", "Bind it in the desktop: " + bindingLine(facts.desktop) + "."};
}

std::string SessionKeys::permissionsFoot(const Facts& facts) {
    if (facts.display == Display::x11) return "Switch Lumra on in the list. This window comes back by itself.";
    return "Accessibility finds the field; the desktop asks once before Lumra may paste.";
}

std::vector<std::string> SessionKeys::shortcutNotes(const Facts& facts) {
    if (facts.display == Display::x11) return {};
    std::vector<std::string> notes;
    if (!facts.dictateTrigger.empty() || !facts.holdTrigger.empty()) {
        std::string bound = "The desktop binds Lumra's shortcuts:";
        if (!facts.dictateTrigger.empty()) bound += " " + facts.dictateTrigger + " starts and stops";
        if (!facts.dictateTrigger.empty() && !facts.holdTrigger.empty()) bound += ",";
        if (!facts.holdTrigger.empty()) bound += " " + facts.holdTrigger + " captures while held";
        notes.push_back(bound + ". Change them in the desktop's settings.");
    } else {
        notes.push_back("This desktop lets no app hear its keys. Bind one in the desktop: " + bindingLine(facts.desktop) +
                        ". lumra hold-start and hold-stop hold, lumra cancel stops.");
    }
    notes.push_back("Esc, the pen keys and Fn, Alt or Super alone work only inside Lumra's windows here.");
    return notes;
}

}  // namespace lumra
