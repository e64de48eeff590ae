#pragma once
// A recordable key combination: a virtual key code (the app's key space, see
// the desktop layer) with Carbon-style modifier bits, stored in the settings
// as "keyCode,modifiers". Plain values; naming a key asks the keyboard layout
// through the namer the desktop layer installs.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/Settings.h"

namespace lumra {

struct KeyCombo {
    // Modifier bits.
    static constexpr std::uint32_t cmdKey = 0x100;
    static constexpr std::uint32_t shiftKey = 0x200;
    static constexpr std::uint32_t optionKey = 0x800;
    static constexpr std::uint32_t controlKey = 0x1000;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    bool operator==(const KeyCombo&) const = default;

    KeyCombo() = default;
    KeyCombo(std::uint32_t keyCode, std::uint32_t modifiers) : keyCode(keyCode), modifiers(modifiers) {}
    explicit KeyCombo(const Settings::Combo& combo) : keyCode(combo.keyCode), modifiers(combo.modifiers) {}
    Settings::Combo combo() const { return {keyCode, modifiers}; }
    // A recorded key event: its code and the modifier bits of its flags.
    static KeyCombo fromEvent(std::uint32_t keyCode, std::uint64_t flags) { return {keyCode, modifiersOf(flags)}; }

    std::string stored() const;
    static std::optional<KeyCombo> fromStored(std::optional<std::string_view> text);

    // Modifier bits from event flags (Caps Lock, Fn and the rest are dropped), and back.
    static std::uint32_t modifiersOf(std::uint64_t flags);
    std::uint64_t flags() const;

    bool isFunctionKey() const;
    // The log's form: the modifiers' symbols in the order ⌃⌥⇧⌘, then the
    // key's name ("⇧⌘Space"). Log lines keep it; people read `text`.
    std::string display() const;
    static std::string keyName(std::uint64_t keyCode);
    // As this desktop names keys for people: Shift, Ctrl, Alt and Super in
    // that order, then the key, joined with "+" ("Shift+Super+Space").
    std::string text() const;
    // The modifiers' words in that order, then the key's: one per key cap.
    std::vector<std::string> words() const;
    // A key's name for people: "Return", "Page Up", "F5", or the layout's
    // letter upper-cased; "?" when nothing names it.
    static std::string keyText(std::uint64_t keyCode);
    static const std::map<std::uint32_t, std::string>& namedKeys();

    static const std::map<std::uint32_t, std::string>& functionKeys();
    static const std::map<std::uint32_t, std::string>& specialKeys();

    // The keyboard layout's text for a key without modifiers (none when the
    // layout gives nothing). Installed by the app; without it keys outside the
    // two tables are "?".
    using LayoutNamer = std::function<std::optional<std::string>(std::uint32_t keyCode)>;
    static void setLayoutNamer(LayoutNamer namer);

private:
    static std::string layoutName(std::uint64_t keyCode);
};

enum class Shortcut { dictate, hold, undo, clear };

struct Shortcuts {
    static constexpr std::array<Shortcut, 4> allCases{Shortcut::dictate, Shortcut::hold, Shortcut::undo,
                                                      Shortcut::clear};
    // The shortcuts an import from the earlier app may copy.
    static constexpr std::array<Shortcut, 3> fromParlo{Shortcut::dictate, Shortcut::undo, Shortcut::clear};
    static std::string_view title(Shortcut shortcut);
    static std::string_view storageKey(Shortcut shortcut);
    static KeyCombo defaultCombo(Shortcut shortcut);
    static Settings::ShortcutName settingsName(Shortcut shortcut);
};

}  // namespace lumra
