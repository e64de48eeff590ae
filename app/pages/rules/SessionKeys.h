#pragma once
// What this session's keys are and what it needs, in words the welcome and
// Settings show. On X11 every key works as it always has. A Wayland session
// lets no app hear keys meant for another: the desktop's shortcuts portal
// binds the start and hold shortcuts where it exists, and everywhere the
// person can bind `lumra dictate` (and its kin) in the compositor. Esc while a
// take wants it, the pen keys and a lone modifier as start key have no global
// form there.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct SessionKeys {
    enum class Display { x11, wayland };
    enum class Desktop { other, sway, hyprland, gnome, kde };
    struct Facts {
        Display display = Display::x11;
        Desktop desktop = Desktop::other;
        // The desktop's own description of the bound shortcuts (portal); empty when none.
        std::string dictateTrigger, holdTrigger;
        // The desktop's major version where its words differ (KDE_SESSION_VERSION); 0 unknown.
        int version = 0;
        // A floating orb and drawing over other apps (a layer shell); GNOME has neither.
        bool overlays = true;
        // The key the person bound to `lumra dictate` in the desktop's own
        // shortcuts ("Super+Alt+Space", GNOME's custom shortcuts); empty when none was found.
        std::string dictateBound;
        bool operator==(const Facts&) const = default;
    };

    // The running session's facts, as the app's start-up learned them; X11 until set.
    static void setFacts(std::function<Facts()> provider);
    static Facts facts();

    // From $XDG_CURRENT_DESKTOP ("sway", "Hyprland", "GNOME", "ubuntu:GNOME", "KDE").
    static Desktop desktopOf(std::string_view currentDesktop);
    // How a person binds the dictate command on that desktop, in its own words.
    static std::string bindingLine(Desktop desktop, int version = 0);
    // Where to bind it, as a sentence's end: "in Settings › … › Add Shortcut,
    // with the command lumra dictate, on a free key such as Super+Alt+Space".
    static std::string bindWhere(const Facts& facts);
    // A key free on that desktop to bind it to ("Super+Alt+Space"); empty where unknown.
    static std::string suggestedKey(Desktop desktop);
    // The person binds `lumra dictate` in the desktop (no portal binds Lumra's shortcuts).
    static bool bindsInDesktop(const Facts& facts) {
        return facts.display == Display::wayland && facts.dictateTrigger.empty() && facts.holdTrigger.empty();
    }
    // A desktop's custom shortcut runs its command on press only: nothing is held.
    static bool holdBindable(const Facts& facts) { return facts.desktop != Desktop::gnome; }

    // A key bound in GNOME's settings ("<Super><Alt>space") as the texts name
    // it ("Super+Alt+Space"); empty for none ("" or "disabled").
    static std::string acceleratorName(std::string_view binding);
    // Its modifiers as the texts name them ("Super", "Alt"); none for no key.
    static std::vector<std::string> acceleratorModifiers(std::string_view binding);
    // Whether a desktop shortcut's command is `lumra dictate` ("/usr/bin/lumra dictate" too).
    static bool runsDictate(std::string_view command);

    // Whether a start key setting ("fn", "option", "command", "shortcut", "off") starts a take here.
    static bool startKeyWorks(std::string_view holdKey, const Facts& facts);
    static bool escWorks(const Facts& facts) { return facts.display == Display::x11; }
    static bool penKeysWork(const Facts& facts) { return facts.display == Display::x11; }

    // The start key as the welcome names it on Wayland: the desktop's
    // trigger, else the key the person bound in the desktop, else the key the
    // person binds; none on X11 (the settings' own key).
    static std::optional<std::string> startKeyName(const Facts& facts);

    // The welcome's second permission row and the step's foot.
    struct Row {
        std::string title, detail;
        bool operator==(const Row&) const = default;
    };
    static Row keysRow(const Facts& facts);
    static std::string permissionsFoot(const Facts& facts);

    // The start and hold chips of Settings › Shortcuts where the desktop holds
    // the keys (Wayland): the trigger it bound, else the command to bind there,
    // never the settings' own combo, which does nothing there. None on X11 or
    // with the key off: the settings' own chip shows.
    enum class Chip { start, hold };
    static std::optional<std::string> keyChip(Chip chip, bool off, const Facts& facts);
    // The words over such a chip, which records no key: where the key is
    // bound (or what binds nothing there) and what a click on it opens.
    static std::string chipTip(Chip chip, const Facts& facts);
    // The same over the pen's chips where the desktop holds the pen: its key
    // (no command), or a command such as "lumra pen-undo" to bind there.
    static std::string penChipTip(const std::string& command, const Facts& facts);

    // Lines under Settings › Shortcuts saying what works on this session; none on X11.
    static std::vector<std::string> shortcutNotes(const Facts& facts);
    // The empty Captures page's line where the settings' keys do not start a take; none on X11.
    static std::optional<std::string> emptyCaptures(const Facts& facts);
};

}  // namespace lumra
