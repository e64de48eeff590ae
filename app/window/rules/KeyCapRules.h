#pragma once
// Key caps as values: which caps a key setting shows, their words and widths.
// Text widths come from the caller's measure (the views measure in the app font).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/Settings.h"

namespace lumra {

// A cap shows one word, the key's name as this desktop's own settings give
// it ("Ctrl", "Super", "Space", "Z"); no key of this desktop has a glyph.
struct KeyCapKey {
    std::string name;                   // the key's word or character; also its spoken label
    std::optional<std::string> symbol;  // a glyph beside the name; none here
    bool isModifier() const { return symbol.has_value(); }
    bool operator==(const KeyCapKey&) const = default;

    static KeyCapKey fn() { return {"Fn", std::nullopt}; }
    static KeyCapKey control() { return {"Ctrl", std::nullopt}; }
    static KeyCapKey option() { return {"Alt", std::nullopt}; }
    static KeyCapKey shift() { return {"Shift", std::nullopt}; }
    static KeyCapKey command() { return {"Super", std::nullopt}; }
    static KeyCapKey space() { return {"Space", std::nullopt}; }
    static KeyCapKey esc() { return {"Esc", std::nullopt}; }
    static KeyCapKey letter(const std::string& text);  // upper-cased, no symbol
};

enum class KeyCapSize { large, row, small, title };

struct KeyCapMetrics {
    double capHeight, viewHeight, radius, hairlineRadius, minWidth, rowSpacing;
};

struct KeyCapRules {
    using KeyName = std::function<std::string(std::uint32_t keyCode)>;
    using Measure = std::function<double(const std::string& text)>;

    static KeyCapMetrics metrics(KeyCapSize size);

    // A key code's printable name when no keyboard layout is at hand: letters,
    // digits and punctuation of the standard layout, F-keys and arrows; "?" else.
    static std::string standardKeyName(std::uint32_t keyCode);

    // The caps of a combo, modifiers first (Shift, Ctrl, Alt, Super), then the
    // key: "Return", "Tab", "Space", "Backspace", "Esc" for their codes, else
    // keyName of the code (standardKeyName when none is given).
    static std::vector<KeyCapKey> keysOf(const Settings::Combo& combo, const KeyName& keyName = {});

    // The words a cap shows: the symbol alone, or symbol then name, or the name.
    static std::vector<std::string> words(const KeyCapKey& key, bool symbolOnly);
    // A modifier inside a row of several caps shows only its glyph.
    static bool symbolOnly(const KeyCapKey& key, bool alone) { return key.isModifier() && !alone; }

    // The cap's width. `rowMeasure` measures in the row and small faces' fonts
    // (13 pt and 11 pt medium), `caption` in 11 pt medium, `titleWord` in 13 pt
    // medium; each takes the size it is asked for.
    struct Fonts {
        Measure rowText;    // 13 pt medium, the row face
        Measure text;       // 11 pt medium, the small face and large names
        Measure titleWord;  // 13 pt medium
    };
    static double width(const KeyCapKey& key, KeyCapSize size, bool alone, const Fonts& fonts);

    // The key lists of the key settings.
    // holdKey "fn", "option", "command", "shortcut" or "off"; `recorded` the combo
    // the shortcut case shows.
    static std::vector<KeyCapKey> holdKeys(const std::string& holdKey, const Settings::Combo& recorded,
                                           const KeyName& keyName = {});
    // drawKey "control", "option", "command" or "shift" (control for anything else).
    static KeyCapKey drawKey(const std::string& drawKey);
    // A pen key code, stored as a 64-bit number: its caps; a code that is no
    // 32-bit key code shows one "?" cap instead of being narrowed to another key.
    static std::vector<KeyCapKey> penKey(long long code, const KeyName& keyName = {});
    static std::vector<KeyCapKey> penUndoKeys(const std::string& drawKey, long long undo, const KeyName& keyName = {});
};

}  // namespace lumra
