#include "app/orb/ShortcutRules.h"

#include "app/orb/StartKeyPress.h"

namespace lumra {

const std::array<ShortcutRules::Chord, 14>& ShortcutRules::system() {
    using F = std::uint64_t;
    constexpr F cmd = KeyFlags::command, shift = KeyFlags::shift;
    static const std::array<Chord, 14> list{Chord(8, cmd),  Chord(9, cmd),  Chord(7, cmd),  Chord(6, cmd),
                                            Chord(6, shift | cmd),          Chord(0, cmd),  Chord(12, cmd),
                                            Chord(13, cmd), Chord(4, cmd),  Chord(46, cmd), Chord(48, cmd),
                                            Chord(49, cmd), Chord(43, cmd), Chord(50, cmd)};
    return list;
}

std::optional<ShortcutRules::Refusal> ShortcutRules::startAndStop(const Chord& chord, bool functionKey,
                                                                  const PenKeys& pen) {
    constexpr auto needed = KeyFlags::control | KeyFlags::option | KeyFlags::command;
    if (!(chord.modifiers & needed) && !functionKey) return Refusal::bare;
    for (auto& c : system())
        if (c == chord) return Refusal::system;
    if (chord == undo(pen)) return Refusal::undo;
    if (chord == clear(pen)) return Refusal::clear;
    return std::nullopt;
}

std::optional<ShortcutRules::Refusal> ShortcutRules::penKey(std::int64_t keyCode, bool forUndo, const PenKeys& pen,
                                                            const std::optional<Chord>& start,
                                                            const std::optional<Chord>& hold) {
    if (keyCode == (forUndo ? pen.clear : pen.undo)) return forUndo ? Refusal::clear : Refusal::undo;
    Chord chord(keyCode, flag(pen.modifier));
    if (start && *start == chord) return Refusal::startAndStop;
    if (hold && *hold == chord) return Refusal::holdToCapture;
    return std::nullopt;
}

std::optional<ShortcutRules::Refusal> ShortcutRules::drawKey(DrawKey key, const PenKeys& pen,
                                                             const std::optional<Chord>& start,
                                                             const std::optional<Chord>& hold) {
    Chord a(pen.undo, flag(key)), b(pen.clear, flag(key));
    if (start && (*start == a || *start == b)) return Refusal::startAndStop;
    if (hold && (*hold == a || *hold == b)) return Refusal::holdToCapture;
    return std::nullopt;
}

std::optional<LoneModifier::Key> LoneModifier::flags(std::uint64_t f, std::int64_t keyCode) {
    if (StartKeyPress::isFnKeyCode(keyCode)) fnDown = (f & KeyFlags::fn) != 0;
    std::set<Key> now;
    if (fnDown) now.insert(Key::fn);
    if (f & KeyFlags::control) now.insert(Key::control);
    if (f & KeyFlags::option) now.insert(Key::option);
    if (f & KeyFlags::command) now.insert(Key::command);
    if (f & KeyFlags::shift) now.insert(Key::shift);
    bool wasEmpty = held.empty();
    held = now;
    if (wasEmpty && now.size() == 1) {
        candidate = *now.begin();
        spoiled = false;
        return std::nullopt;
    }
    if (now.size() >= 2) {
        spoiled = true;
        return std::nullopt;
    }
    if (now.size() == 1) return std::nullopt;
    if (candidate) {
        auto key = *candidate;
        candidate.reset();
        if (spoiled) return std::nullopt;
        return key;
    }
    return std::nullopt;
}

std::optional<HoldKey> LoneModifier::holdKey(Key key) {
    switch (key) {
        case Key::fn: return HoldKey::fn;
        case Key::option: return HoldKey::option;
        case Key::command: return HoldKey::command;
        default: return std::nullopt;
    }
}

std::optional<HoldKey> LoneModifier::holdToCapture(Key key) {
    if (key == Key::fn) return HoldKey::fn;
    return std::nullopt;
}

std::optional<DrawKey> LoneModifier::drawKey(Key key) {
    switch (key) {
        case Key::control: return DrawKey::control;
        case Key::option: return DrawKey::option;
        case Key::command: return DrawKey::command;
        case Key::shift: return DrawKey::shift;
        default: return std::nullopt;
    }
}

}  // namespace lumra
