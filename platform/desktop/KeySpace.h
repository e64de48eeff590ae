#pragma once
// The app keeps one key space: the virtual key codes and modifier bits of its
// stored settings (positional codes: 0 is the key where A sits on a US
// keyboard, 49 is Space; modifier flags Command 0x100000, Option 0x80000,
// Control 0x40000, Shift 0x20000, Fn 0x800000). Here X key codes (evdev
// positions + 8) and X modifier masks are translated into it and back:
// Command is Super, Option is Alt, Control is Control, Fn is the key bound
// to XF86Fn where the keyboard reports one.

#include <cstdint>
#include <optional>
#include <vector>

struct _XDisplay;

namespace lumra::keyspace {

// The app's flag bits.
inline constexpr std::uint64_t shiftFlag = 0x20000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t fnFlag = 0x800000;

// Carbon-style modifier bits of a stored combo.
inline constexpr std::uint32_t cmdKey = 0x100;
inline constexpr std::uint32_t shiftKey = 0x200;
inline constexpr std::uint32_t optionKey = 0x800;
inline constexpr std::uint32_t controlKey = 0x1000;

inline constexpr std::int64_t fnKeyCode = 63;

// Position of an X key code in the app's key space; none for keys it has no code for.
std::optional<std::int64_t> fromX(unsigned xKeyCode);
// The X key code at that position; none when there is none.
std::optional<unsigned> toX(std::int64_t keyCode);

// The role of a key by its (unshifted) keysym: which app flag it holds, 0 for
// keys that are no modifier.
std::uint64_t modifierFlag(unsigned long keysym);

// Which X modifier bits hold Alt, Super and NumLock on this server.
struct ModifierMasks {
    unsigned alt = 0x08;      // Mod1
    unsigned super = 0x40;    // Mod4
    unsigned numLock = 0x10;  // Mod2
};

// Reads them from the server's modifier map (the defaults above when it
// cannot be read).
ModifierMasks readModifierMasks(_XDisplay* display);
// A grab's Lock and NumLock variants, so a grab works whatever locks are on.
std::vector<unsigned> lockVariants(unsigned numLock);

// X modifier state → app flags (Shift, Lock ignored, Control, Alt, Super).
std::uint64_t flagsFromState(unsigned state, const ModifierMasks& masks);
// Carbon bits → X modifier mask; none when a bit has no X modifier here.
std::optional<unsigned> maskFromCarbon(std::uint32_t carbon, const ModifierMasks& masks);

}  // namespace lumra::keyspace
