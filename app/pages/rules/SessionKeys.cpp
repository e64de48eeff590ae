#include "app/pages/rules/SessionKeys.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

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

std::string SessionKeys::bindingLine(Desktop desktop, int version) {
    switch (desktop) {
        case Desktop::sway: return "bindsym $mod+space exec lumra dictate";
        case Desktop::hyprland: return "bind = SUPER, space, exec, lumra dictate";
        case Desktop::gnome:
            return "Settings › Keyboard › View and Customise Shortcuts › Custom Shortcuts › Add Shortcut, with the "
                   "command lumra dictate";
        case Desktop::kde:
            if (version >= 6)
                return "System Settings › Keyboard › Shortcuts › Add New › Command or Script…, with the command "
                       "lumra dictate";
            return "System Settings › Shortcuts › Add Command…, with the command lumra dictate";
        case Desktop::other: break;
    }
    return "a desktop shortcut that runs lumra dictate";
}

std::string SessionKeys::suggestedKey(Desktop desktop) {
    switch (desktop) {
        // Shift+Super+Space switches GNOME's input source back; this one is free.
        case Desktop::gnome: return "Super+Alt+Space";
        case Desktop::kde: return "Shift+Meta+Space";
        case Desktop::sway:
        case Desktop::hyprland: return "Super+Space";
        case Desktop::other: break;
    }
    return {};
}

namespace {

// A GNOME binding read as its modifiers' names and its key; nullopt for none.
std::optional<std::pair<std::vector<std::string>, std::string>> accelerator(std::string_view binding) {
    std::vector<std::string> mods;
    std::size_t at = 0;
    while (at < binding.size() && binding[at] == '<') {
        const auto close = binding.find('>', at);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string mod = lowered(binding.substr(at + 1, close - at - 1));
        if (mod == "control" || mod == "ctrl" || mod == "primary") mods.push_back("Ctrl");
        else if (mod == "shift") mods.push_back("Shift");
        else if (mod == "alt" || mod == "mod1") mods.push_back("Alt");
        else if (mod == "super" || mod == "mod4") mods.push_back("Super");
        else if (mod == "meta") mods.push_back("Meta");
        else if (mod == "hyper") mods.push_back("Hyper");
        else return std::nullopt;
        at = close + 1;
    }
    std::string key(binding.substr(at));
    if (key.empty() || key == "disabled" || key.find_first_of("<> \t") != std::string::npos) return std::nullopt;
    key[0] = char(std::toupper(static_cast<unsigned char>(key[0])));
    return std::make_pair(std::move(mods), std::move(key));
}

}  // namespace

std::string SessionKeys::acceleratorName(std::string_view binding) {
    const auto parsed = accelerator(binding);
    if (!parsed) return {};
    std::string out;
    for (const auto& mod : parsed->first) out += mod + "+";
    return out + parsed->second;
}

std::vector<std::string> SessionKeys::acceleratorModifiers(std::string_view binding) {
    const auto parsed = accelerator(binding);
    return parsed ? parsed->first : std::vector<std::string>{};
}

bool SessionKeys::runsDictate(std::string_view command) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < command.size()) {
        const auto start = command.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        auto end = command.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = command.size();
        std::string word(command.substr(start, end - start));
        if (word.size() >= 2 && (word.front() == '\'' || word.front() == '"') && word.back() == word.front())
            word = word.substr(1, word.size() - 2);
        words.push_back(word);
        at = end;
    }
    if (words.size() != 2 || words[1] != "dictate") return false;
    const auto slash = words[0].rfind('/');
    return words[0].substr(slash == std::string::npos ? 0 : slash + 1) == "lumra";
}

namespace {

// "…, on Super+Alt+Space" where a free key is known.
std::string bindOn(const SessionKeys::Facts& facts) {
    std::string line = SessionKeys::bindingLine(facts.desktop, facts.version);
    const std::string key = SessionKeys::suggestedKey(facts.desktop);
    if (!key.empty() && facts.desktop != SessionKeys::Desktop::sway && facts.desktop != SessionKeys::Desktop::hyprland)
        line += ", on a free key such as " + key;
    return line;
}

}  // namespace

std::string SessionKeys::bindWhere(const Facts& facts) {
    const bool inSettings = facts.desktop == Desktop::gnome || facts.desktop == Desktop::kde;
    return (inSettings ? "in " : "in the desktop: ") + bindOn(facts);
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
    if (!facts.dictateBound.empty()) return facts.dictateBound;
    return std::string("your lumra dictate key");
}

SessionKeys::Row SessionKeys::keysRow(const Facts& facts) {
    if (facts.display == Display::x11) return {"Accessibility", "Your key, and the paste."};
    if (!facts.dictateTrigger.empty() || !facts.holdTrigger.empty())
        return {"Shortcuts", "Allow Lumra's shortcuts and its paste key when the desktop asks."};
    // Short, so the row shows it whole; the foot says where.
    return {"Your key", "Bind lumra dictate to a key, as below."};
}

std::string SessionKeys::permissionsFoot(const Facts& facts) {
    if (facts.display == Display::x11) return "Switch Lumra on in the list. This window comes back by itself.";
    std::string foot;
    if (bindsInDesktop(facts)) foot = "In " + bindOn(facts) + ". ";
    foot += "Accessibility finds the field. ";
    switch (facts.desktop) {
        // Their remote-desktop portal keeps no consent: it comes at every start.
        case Desktop::gnome: return foot + "GNOME asks at every start whether Lumra may paste: allow it.";
        case Desktop::kde: return foot + "Plasma lets Lumra paste and says so at every start.";
        case Desktop::sway:
        case Desktop::hyprland: return foot + "Lumra pastes with the desktop's own keyboard.";
        case Desktop::other: break;
    }
    return foot + "The desktop may ask whether Lumra may paste.";
}

std::optional<std::string> SessionKeys::keyChip(Chip chip, bool off, const Facts& facts) {
    if (facts.display == Display::x11 || off) return std::nullopt;
    if (chip == Chip::start) {
        if (!facts.dictateTrigger.empty()) return facts.dictateTrigger;
        return facts.dictateBound.empty() ? "lumra dictate" : facts.dictateBound;
    }
    if (!facts.holdTrigger.empty()) return facts.holdTrigger;
    return holdBindable(facts) ? "lumra hold-start" : "None on this desktop";
}

namespace {

// Where a click opens the desktop's own shortcut settings; elsewhere it shows how to bind.
std::string clickOpens(const SessionKeys::Facts& facts) {
    const bool opens = facts.desktop == SessionKeys::Desktop::gnome || facts.desktop == SessionKeys::Desktop::kde;
    return opens ? " A click opens the desktop's shortcut settings." : " A click shows how.";
}

}  // namespace

std::string SessionKeys::penChipTip(const std::string& command, const Facts& facts) {
    if (command.empty()) return "The desktop binds this key: change it in its shortcut settings." + clickOpens(facts);
    return "Bind " + command + " to a key in the desktop's shortcuts." + clickOpens(facts);
}

std::string SessionKeys::chipTip(Chip chip, const Facts& facts) {
    const std::string click = clickOpens(facts);
    // What the portal bound, or the key the person bound to lumra dictate in the desktop.
    const std::string trigger = chip == Chip::hold                 ? facts.holdTrigger
                                : !facts.dictateTrigger.empty() ? facts.dictateTrigger
                                                                : facts.dictateBound;
    if (!trigger.empty()) return "The desktop binds this key: change it in its shortcut settings." + click;
    if (chip == Chip::hold) {
        if (!holdBindable(facts))
            return "The desktop runs a shortcut's command on press only: no key is held here. Each press of your "
                   "lumra dictate key starts or stops a capture." + click;
        return "Bind lumra hold-start to a key's press and lumra hold-stop to its release in the desktop's "
               "shortcuts." + click;
    }
    return "Bind a key " + bindWhere(facts) + "." + click;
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
    } else if (!holdBindable(facts)) {
        notes.push_back("This desktop lets no app hear its keys. Bind one in " + bindOn(facts) +
                        ". Each press starts or stops a capture: the desktop runs it on press only, so nothing is "
                        "held. lumra cancel stops without keeping.");
    } else {
        notes.push_back("This desktop lets no app hear its keys. Bind one in the desktop: " + bindOn(facts) +
                        ". lumra hold-start and hold-stop hold, lumra cancel stops.");
    }
    if (!facts.overlays)
        notes.push_back("Esc and Fn, Alt or Super alone work only inside Lumra's windows here, and this desktop lets "
                        "no app draw over the others.");
    else
        notes.push_back("Esc, the pen keys and Fn, Alt or Super alone work only inside Lumra's windows here.");
    return notes;
}

std::optional<std::string> SessionKeys::emptyCaptures(const Facts& facts) {
    if (facts.display == Display::x11) return std::nullopt;
    if (const auto key = startKeyName(facts); key && (!bindsInDesktop(facts) || !facts.dictateBound.empty()))
        return "Press " + *key + ", speak and it shows up here.";
    return "Press your lumra dictate key, speak and it shows up here. Bind one in " + bindOn(facts) + ".";
}

}  // namespace lumra
