#include "app/pages/rules/SettingsRules.h"

#include "app/startup/FolderPath.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/orb/VoiceSphere.h"

namespace lumra {

using Slot = ShortcutRecording::Slot;
using Outcome = ShortcutRecording::Outcome;
using Kind = Outcome::Kind;

std::string ShortcutRecording::title(Slot slot) {
    switch (slot) {
    case Slot::start: return std::string(Shortcuts::title(Shortcut::dictate));
    case Slot::hold: return std::string(Shortcuts::title(Shortcut::hold));
    case Slot::draw: return "Hold to draw";
    case Slot::undo: return std::string(Shortcuts::title(Shortcut::undo));
    case Slot::clear: return std::string(Shortcuts::title(Shortcut::clear));
    }
    return {};
}

std::string ShortcutRecording::prompt(Slot slot) {
    return slot == Slot::start || slot == Slot::hold ? "Press a key or shortcut\u2026" : "Press a key\u2026";
}

std::string ShortcutRecording::note(ShortcutRules::Refusal refusal) {
    using R = ShortcutRules::Refusal;
    switch (refusal) {
    case R::bare: return "Add Ctrl, Alt or Super";
    case R::system: return "Used by the system";
    case R::startAndStop: return "Taken by Tap to capture";
    case R::holdToCapture: return "Taken by Hold to capture";
    case R::undo: return "Taken by Undo mark";
    case R::clear: return "Taken by Clear marks";
    }
    return {};
}

namespace {
Outcome noted(std::string text) {
    Outcome out;
    out.kind = Kind::note;
    out.note = std::move(text);
    return out;
}
Outcome kind(Kind k) {
    Outcome out;
    out.kind = k;
    return out;
}
}  // namespace

Outcome ShortcutRecording::draw(DrawKey key, const InUse& keys) {
    if (auto refusal = ShortcutRules::drawKey(key, keys.pen, keys.start, keys.hold)) return noted(note(*refusal));
    Outcome out = kind(Kind::setDraw);
    out.drawKey = key;
    return out;
}

Outcome ShortcutRecording::keyDown(Slot slot, std::uint32_t keyCode, std::uint32_t modifiers, const InUse& keys) {
    // Command-W still closes the window.
    if (modifiers == KeyCombo::cmdKey && keyCode == wKey) return kind(Kind::pass);
    const bool erase = keyCode == deleteKey || keyCode == forwardDeleteKey;
    const KeyCombo combo(keyCode, modifiers);
    switch (slot) {
    case Slot::start:
    case Slot::hold: {
        if (modifiers == 0 && keyCode == escKey) return kind(Kind::end);
        const Kind set = slot == Slot::start ? Kind::setStart : Kind::setHold;
        if (modifiers == 0 && erase) {
            Outcome out = kind(set);
            out.holdKey = HoldKey::off;
            return out;
        }
        if (auto refusal = ShortcutRules::startAndStop(ShortcutRules::Chord(keyCode, combo.flags()),
                                                       combo.isFunctionKey(), keys.pen))
            return noted(note(*refusal));
        Outcome out = kind(set);
        out.holdKey = HoldKey::shortcut;
        out.combo = combo;
        return out;
    }
    case Slot::draw:
        if (erase) return draw(DrawKey::control, keys);
        if (keyCode == escKey) return kind(Kind::end);
        return noted("Only Ctrl, Alt, Super or Shift");
    case Slot::undo:
    case Slot::clear: {
        if (keyCode == escKey) return kind(Kind::end);
        const bool undo = slot == Slot::undo;
        const KeyCombo candidate =
            erase ? Shortcuts::defaultCombo(undo ? Shortcut::undo : Shortcut::clear) : KeyCombo(keyCode, 0);
        if (auto refusal = ShortcutRules::penKey(candidate.keyCode, undo, keys.pen, keys.start, keys.hold))
            return noted(note(*refusal));
        Outcome out = kind(Kind::setPenKey);
        out.combo = candidate;
        return out;
    }
    }
    return kind(Kind::ignore);
}

Outcome ShortcutRecording::lone(Slot slot, LoneModifier::Key key, const InUse& keys) {
    switch (slot) {
    case Slot::start:
        if (auto k = LoneModifier::holdKey(key)) {
            Outcome out = kind(Kind::setStart);
            out.holdKey = k;
            return out;
        }
        return noted("Not Ctrl or Shift alone");
    case Slot::hold:
        if (auto k = LoneModifier::holdToCapture(key)) {
            Outcome out = kind(Kind::setHold);
            out.holdKey = k;
            return out;
        }
        return noted("Not Alt, Super, Ctrl or Shift alone");
    case Slot::draw:
        if (auto k = LoneModifier::drawKey(key)) return draw(*k, keys);
        return noted("Only Ctrl, Alt, Super or Shift");
    case Slot::undo:
    case Slot::clear: return kind(Kind::ignore);
    }
    return kind(Kind::ignore);
}

std::string ShortcutRecording::startText(Slot slot, HoldKey key, const KeyCombo& shortcut) {
    return title(slot) + " is " + (key == HoldKey::shortcut ? shortcut.display() : std::string(lumra::title(key)));
}

std::string ShortcutRecording::drawText(DrawKey key) { return "draw on " + std::string(symbol(key)); }

std::string ShortcutRecording::penKeyText(Slot slot, DrawKey pen, std::uint32_t keyCode) {
    return title(slot) + " is " + std::string(symbol(pen)) + KeyCombo::keyName(keyCode);
}

bool SoundCheck::begin(bool engineBusy) {
    if (engineBusy || on) return false;
    on = true;
    return true;
}

bool SoundCheck::end() {
    const bool was = on;
    on = false;
    return was;
}

std::string SettingsRules::fadeTitle(double seconds) {
    if (seconds == 0) return "Never";
    if (seconds == 1) return "After 1 second";
    return "After " + std::to_string(static_cast<long long>(std::trunc(seconds))) + " seconds";
}

std::string SettingsRules::startSignature(const std::string& holdKey, const std::string& dictate,
                                          const std::string& holdToCapture, const std::string& hold) {
    return holdKey + " " + dictate + " " + holdToCapture + " " + hold;
}

std::string SettingsRules::versionText(const std::optional<std::string>& shortVersion,
                                       const std::optional<std::string>& build) {
    return shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

std::string SettingsRules::abbreviatedPath(const std::string& path, const std::string& home) {
    return FolderPath::homeAbbreviated(path, home);
}

std::string SettingsRules::saveFolderProblem(const std::string& why) { return "Cannot be used: " + why; }

std::string SettingsRules::saveFolderFallback(const std::string& keptIn) {
    return "Takes are recorded in " + keptIn + " until it can be used";
}

std::string SettingsRules::languageLabel(std::optional<bool> busy) {
    return busy.value_or(false) ? "Transcribing\u2026" : "Language";
}

std::string SettingsRules::languageTitle(const std::optional<std::string>& identifier, const std::string& display) {
    if (!identifier) return "Automatic";
    std::string id = *identifier;
    std::replace(id.begin(), id.end(), '-', '_');
    icu::Locale locale(id.c_str());
    if (locale.isBogus() || !*locale.getLanguage()) return *identifier;
    const icu::Locale in(display.c_str());
    icu::UnicodeString language;
    locale.getDisplayLanguage(in, language);
    std::string languageText;
    language.toUTF8String(languageText);
    // ICU hands back the code itself when it has no name for the language.
    if (languageText.empty() || languageText == locale.getLanguage()) return *identifier;
    icu::UnicodeString name;
    locale.getDisplayName(in, name);
    std::string out;
    name.toUTF8String(out);
    return out.empty() ? *identifier : out;
}

std::vector<SettingsRules::Language> SettingsRules::languages(const std::vector<std::string>& identifiers,
                                                               const std::string& display) {
    std::vector<Language> out;
    out.reserve(identifiers.size());
    for (auto& id : identifiers) out.push_back({id, languageTitle(id, display)});
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(display.c_str()), status));
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);  // case-blind
        std::stable_sort(out.begin(), out.end(), [&](const Language& a, const Language& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compareUTF8(a.title, b.title, s) == UCOL_LESS;
        });
    } else {
        std::stable_sort(out.begin(), out.end(), [](const Language& a, const Language& b) { return a.title < b.title; });
    }
    return out;
}

double SettingsRules::soundLevel(double monitorLevel) { return VoiceSphere::speechLevel(monitorLevel * 45 - 50); }

std::string SettingsRules::quotedExec(const std::string& program) {
    // Inside a quoted Exec argument `"`, backquote, `$` and backslash take a
    // backslash; the entry's own string escaping then doubles every backslash.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    // A literal % would be read as a field code.
    std::string done;
    for (char c : out) {
        done += c;
        if (c == '%') done += '%';
    }
    return done;
}

std::string SettingsRules::autostartEntry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumra\n"
           "Exec=" + quotedExec(program) + "\n"
           "X-GNOME-Autostart-enabled=true\n"
           "Terminal=false\n";
}

}  // namespace lumra
