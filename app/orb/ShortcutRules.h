#pragma once
// What the settings page may accept when the person records a key: chords
// that would be useless, take a system command away or clash with another
// key are refused; and the hot keys to register for the two shortcuts.
// A lone modifier (pressed and released with nothing else) is recognised by
// LoneModifier. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "app/orb/KeyTypes.h"

namespace lumra {

struct ShortcutRules {
    struct Chord {
        std::int64_t keyCode = 0;
        std::uint64_t modifiers = 0;
        Chord() = default;
        // Only Shift, Control, Option and Command take part.
        Chord(std::int64_t keyCode, std::uint64_t flags) : keyCode(keyCode), modifiers(flags & KeyFlags::chordMask) {}
        bool operator==(const Chord&) const = default;
    };

    enum class Refusal { bare, system, startAndStop, holdToCapture, undo, clear };

    static const std::array<Chord, 14>& system();
    static Chord undo(const PenKeys& pen) { return {pen.undo, flag(pen.modifier)}; }
    static Chord clear(const PenKeys& pen) { return {pen.clear, flag(pen.modifier)}; }

    static std::optional<Refusal> startAndStop(const Chord& chord, bool functionKey, const PenKeys& pen);
    static std::optional<Refusal> penKey(std::int64_t keyCode, bool forUndo, const PenKeys& pen,
                                         const std::optional<Chord>& startAndStop, const std::optional<Chord>& hold);
    static std::optional<Refusal> drawKey(DrawKey key, const PenKeys& pen, const std::optional<Chord>& startAndStop,
                                          const std::optional<Chord>& hold);

    // One hot key serves both when the two are equal: the hold registration wins.
    template <typename T>
    static std::pair<std::optional<T>, std::optional<T>> hotKeys(const std::optional<T>& start,
                                                                 const std::optional<T>& hold) {
        if (start && hold && *start == *hold) return {std::nullopt, hold};
        return {start, hold};
    }
};

struct LoneModifier {
    enum class Key { fn, control, option, command, shift };

    std::set<Key> held;
    bool fnDown = false;
    std::optional<Key> candidate;
    bool spoiled = false;

    // A key when a lone press and release has just completed.
    std::optional<Key> flags(std::uint64_t flags, std::int64_t keyCode);
    void keyDown() {
        if (candidate) spoiled = true;
    }

    static std::optional<HoldKey> holdKey(Key key);
    static std::optional<HoldKey> holdToCapture(Key key);
    static std::optional<DrawKey> drawKey(Key key);
};

}  // namespace lumra
