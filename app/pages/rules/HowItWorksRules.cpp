#include "app/pages/rules/HowItWorksRules.h"

#include "app/orb/KeyTypes.h"

#include <algorithm>
#include <cmath>

namespace lumra {

using R = HowItWorksRules;

R::KeyInputs R::KeyInputs::current() {
    KeyInputs k;
    k.holdKey = pressableKey(Settings::holdKey());
    k.dictate = Settings::shortcut(Settings::ShortcutName::dictate);
    k.holdToCapture = pressableKey(Settings::holdToCapture());
    k.hold = Settings::shortcut(Settings::ShortcutName::hold);
    const auto pen = Settings::penKeys();
    k.drawKey = pen.modifier;
    k.undo = pen.undo.keyCode;
    k.clear = pen.clear.keyCode;
    return k;
}

std::string R::KeyInputs::voiceSignature() const {
    return holdKey + " " + dictate.stored() + " " + holdToCapture + " " + hold.stored();
}

std::string R::KeyInputs::penSignature() const {
    return drawKey + " " + std::to_string(undo) + " " + std::to_string(clear);
}

std::string R::KeyInputs::signature() const { return voiceSignature() + " " + penSignature(); }

R::Card R::talk(const Keys& start, const Keys& hold, bool orb, const std::string& bindWhere) {
    Card card;
    const char* standIn = "A notification stands in for the orb while you talk.";
    if (start.empty() && !bindWhere.empty()) {
        // The desktop holds the key and none is known to be bound yet.
        card.title = {std::string(orb ? "Press your lumra dictate key or click the orb" : "Press your lumra dictate key")};
        card.body.push_back({std::string("Talk, then press it again.") + (orb ? "" : std::string(" ") + standIn)});
        card.body.push_back({"No key yet? Bind one " + bindWhere + "."});
        if (!hold.empty()) card.body.push_back({std::string("Or hold"), hold, std::string("while you talk.")});
        return card;
    }
    if (!orb) {
        if (!start.empty()) {
            card.title = {std::string("Tap"), start};
            card.body.push_back({std::string("Talk, then tap again. ") + standIn});
        } else {
            card.title = {std::string("Run lumra dictate")};
            card.body.push_back({std::string("Talk, then run it again. ") + standIn});
        }
        if (!hold.empty()) card.body.push_back({std::string("Or hold"), hold, std::string("while you talk.")});
        return card;
    }
    if (!start.empty()) {
        card.title = {std::string("Tap"), start, std::string("or click the orb")};
        card.body.push_back({std::string("Talk, then tap again.")});
    } else {
        card.title = {std::string("Click the orb")};
        card.body.push_back({std::string(hold.empty() ? "Talk, then click it again. Pick a key in Settings to start "
                                                        "from the keyboard."
                                                      : "Talk, then click it again.")});
    }
    if (!hold.empty()) card.body.push_back({std::string("Or hold"), hold, std::string("while you talk.")});
    return card;
}

R::Card R::draw(const KeyCapKey& modifier, const Keys& undo, const Keys& clear, Pen pen) {
    Card card;
    if (pen == Pen::none) {
        card.title = {std::string("Drawing is not available here")};
        card.body.push_back({std::string("This desktop lets no app draw over the others.")});
        return card;
    }
    const char* marks = "During a capture. Each mark saves the window you draw on, never the whole screen.";
    if (pen == Pen::desktop) {
        // The pen keys reach no app here: the desktop runs Lumra's pen commands.
        card.title = {std::string("Hold your pen key and drag to draw")};
        card.body.push_back({std::string(marks)});
        card.body.push_back({std::string("Bind lumra pen-start to a key's press and pen-stop to its release in the "
                                         "desktop; pen-undo and pen-clear undo and clear.")});
        return card;
    }
    card.title = {std::string("Hold"), Keys{modifier}, std::string("and drag to draw")};
    card.body.push_back({std::string(marks)});
    card.body.push_back({undo, std::string("undoes one,"), clear, std::string("clears them.")});
    return card;
}

std::string R::askText(bool startHasCaps, bool orb) {
    if (!orb)
        return startHasCaps ? "A notification keeps your words. Pick one of its buttons, or press your key to talk on; "
                              "clicked, it opens Lumra with every choice."
                            : "A notification keeps your words. Pick one of its buttons; clicked, it opens Lumra with "
                              "every choice.";
    return startHasCaps ? "The orb opens into the command bar. Pick one, or press your key to talk on."
                        : "The orb opens into the command bar. Pick one of its buttons.";
}

std::string R::pasteText(bool marks) {
    return marks ? "The words, then the marks, right where your cursor is. Nothing else shows."
                 : "The words, right where your cursor is. Nothing else shows.";
}

R::Sentence R::foot(const Keys& start, bool desktopBinds) {
    if (desktopBinds) {
        if (start.empty()) return {std::string("No key yet? Shortcuts says where to bind one.")};
        return {start, std::string("not working? Change it in the desktop's settings.")};
    }
    if (start.empty()) return {std::string("Start from the keyboard? Pick a key.")};
    return {start, std::string("not working? Pick another key.")};
}

R::Keys R::capsOf(const std::string& chord) {
    Keys keys;
    std::size_t at = 0;
    while (at <= chord.size()) {
        auto plus = chord.find('+', at);
        // A chord ending in "+" names the plus key itself.
        if (plus == at && plus + 1 == chord.size()) plus = std::string::npos;
        const std::string name = chord.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        if (!name.empty()) keys.push_back({name, std::nullopt});
        if (plus == std::string::npos) break;
        at = plus + 1;
    }
    return keys;
}

R::SessionCaps R::sessionCaps(const Keys& settingsStart, const Keys& settingsHold, bool wayland,
                              const std::string& dictateTrigger, const std::string& holdTrigger,
                              const std::string& dictateBound) {
    if (!wayland) return {settingsStart, settingsHold, false};
    SessionCaps caps;
    caps.desktopBinds = true;
    // The portal's description is the desktop's own words: one cap, as it says it.
    if (!dictateTrigger.empty()) caps.start = {{dictateTrigger, std::nullopt}};
    else if (!dictateBound.empty()) caps.start = capsOf(dictateBound);
    if (!holdTrigger.empty()) caps.hold = {{holdTrigger, std::nullopt}};
    return caps;
}

bool R::talkStacksVertically(double capsRowWidth) {
    // The well less 6 points on each side.
    return capsRowWidth + 8 + pillWidth > pictureWidth - 12;
}

std::optional<std::string> R::agentShown(const std::vector<std::string>& labels, const Measure& nameFont) {
    if (labels.empty()) return std::nullopt;
    for (const auto& label : labels)
        if (nameFont(label) <= 40) return label;
    return labels.front();
}

bool R::needsRebuild(const Shown& shown, const std::string& key, const std::optional<std::string>& agent) {
    return !(shown.key && *shown.key == key && shown.agent && *shown.agent == agent);
}

double R::nameColumnWidth(const std::vector<std::string>& apps, const Measure& nameFont) {
    double widest = 0;
    for (const auto& app : apps) widest = std::max(widest, nameFont(app));
    return std::max(30.0, std::ceil(widest));
}

double R::wordsFieldWidth(double textWidth, bool caret) { return std::ceil(textWidth + 8 + (caret ? 2.5 : 0) + 8); }

double R::agentFieldWidth(double nameWidth, double statusWidth) {
    return std::ceil(nameWidth + 20 + 5 + statusWidth + 8);
}

double R::nameLabelWidth(double natural) { return std::min(40.0, std::ceil(natural)); }

double R::commandBarWidth(std::optional<double> nameLabelWidth) {
    const double buttons = 4 * 26.0;
    const int views = nameLabelWidth ? 5 : 4;
    const double well = nameLabelWidth ? *nameLabelWidth + 20 : 0;
    return 5 + buttons + well + (views - 1) * 5.0 + 5;
}

std::string R::whereAgentsArePicked(bool orb) {
    return orb ? "on the command bar" : "in Lumra's notification or window";
}

R::LinkText R::connectLink(bool orb) {
    return {"Copy the connect line", " and paste it into any agent. Then pick it " + whereAgentsArePicked(orb) + "."};
}

R::LinkText R::connectPressed(bool copied, bool orb) {
    if (copied) return {"Copied.", " Now paste it into any agent, then pick it " + whereAgentsArePicked(orb) + "."};
    return {"Could not copy", " the connect line. Try again in a moment."};
}

bool R::pillRuns(const PillSight& s) {
    if (s.forced) return true;
    return s.inWindow && s.windowVisible && s.windowExposed && s.shownInTree;
}

}  // namespace lumra
