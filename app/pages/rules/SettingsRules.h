#pragma once
// The settings page's rules as plain values: what a key pressed or a modifier
// released alone while a slot is recorded means, the notes of refused keys,
// the titles the rows show, the signatures that decide when a card is built
// again, the sound check's level chain and watch, and the login autostart entry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/orb/KeyCombo.h"
#include "app/orb/KeyTypes.h"
#include "app/orb/ShortcutRules.h"

namespace lumra {

struct ShortcutRecording {
    enum class Slot { start, hold, draw, undo, clear };

    // The keys in force while a slot is recorded: the pen keys, and the start
    // and hold chords when those shortcuts are in use.
    struct InUse {
        PenKeys pen;
        std::optional<ShortcutRules::Chord> start, hold;
    };

    struct Outcome {
        enum class Kind { pass, end, note, setStart, setHold, setDraw, setPenKey, ignore };
        Kind kind = Kind::ignore;
        std::string note;                 // for note
        std::optional<HoldKey> holdKey;   // for setStart, setHold
        std::optional<KeyCombo> combo;    // the shortcut to store with shortcut, or the pen key
        std::optional<DrawKey> drawKey;   // for setDraw
        bool operator==(const Outcome&) const = default;
    };

    static constexpr std::uint32_t escKey = 53, deleteKey = 51, forwardDeleteKey = 117, wKey = 13;

    static std::string title(Slot slot);   // "Tap to capture", …, "Hold to draw", …
    static std::string prompt(Slot slot);  // "Press a key or shortcut…" / "Press a key…"
    static std::string note(ShortcutRules::Refusal refusal);

    // A key-down while `slot` is recorded (modifiers as Carbon bits).
    static Outcome keyDown(Slot slot, std::uint32_t keyCode, std::uint32_t modifiers, const InUse& keys);
    // A modifier pressed and released alone.
    static Outcome lone(Slot slot, LoneModifier::Key key, const InUse& keys);
    // A new pen modifier, checked against the keys in use.
    static Outcome draw(DrawKey key, const InUse& keys);

    // The log text of a stored key: "Tap to capture is ⇧⌘Space", "draw on ⌃", "Undo mark is ⌃Z".
    static std::string startText(Slot slot, HoldKey key, const KeyCombo& shortcut);
    static std::string drawText(DrawKey key);
    static std::string penKeyText(Slot slot, DrawKey pen, std::uint32_t keyCode);
};

struct SettingsRules {
    // 0 "Never", 1 "After 1 second", v "After <whole v> seconds".
    static std::string fadeTitle(double seconds);
    // The voice card's key signature: hold key, dictate combo, hold-to-capture, hold combo.
    static std::string startSignature(const std::string& holdKey, const std::string& dictate,
                                      const std::string& holdToCapture, const std::string& hold);
    // "<short> (<build>)", a question mark for a missing value.
    static std::string versionText(const std::optional<std::string>& shortVersion,
                                   const std::optional<std::string>& build);
    // The home folder shown as a tilde.
    static std::string abbreviatedPath(const std::string& path, const std::string& home);
    // The save-folder row's note when the folder cannot take captures, and why;
    // its tooltip says where takes go meanwhile.
    static std::string saveFolderProblem(const std::string& why);
    static std::string saveFolderFallback(const std::string& keptIn);
    // "Transcribing…" only for a payload that is a true Bool.
    static std::string languageLabel(std::optional<bool> busy);
    // "Automatic" for none; the locale's name in `display`, or the identifier
    // itself when there is no name for it.
    static std::string languageTitle(const std::optional<std::string>& identifier, const std::string& display);
    // The supported identifiers with their titles, sorted by title (case-blind, in `display`'s collation).
    struct Language {
        std::string identifier, title;
        bool operator==(const Language&) const = default;
    };
    static std::vector<Language> languages(const std::vector<std::string>& identifiers, const std::string& display);

    // The sound check's level chain: the monitor's 0…1 level back to dB, then the
    // orb's speech curve.
    static double soundLevel(double monitorLevel);

    // The login autostart entry that starts `program`, its Exec path quoted.
    static std::string autostartEntry(const std::string& program);
    static std::string quotedExec(const std::string& program);
};

// The sound check's state: it never runs together with a capture.
struct SoundCheck {
    static constexpr double watchPeriod = 0.2;
    static constexpr double runFor = 10.0;
    bool on = false;
    // Tapping "Start check": refused while the capture engine is busy.
    bool begin(bool engineBusy);
    // A tick of the watch: true when the check must end now.
    bool watch(bool engineBusy) const { return on && engineBusy; }
    // Ends it; true when it was running.
    bool end();
};

}  // namespace lumra
