#pragma once
// The key choices the settings hold and the rules share: the start key, the
// pen modifier, the pen keys and how a hold ended. Flags are the app's
// modifier-flag bits (the event-flag form the stored settings were made with);
// the desktop layer translates its own masks into them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

namespace KeyFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t fn = 0x800000;
// Shift, Control, Option and Command.
inline constexpr std::uint64_t chordMask = 0x1E0000;
}  // namespace KeyFlags

// The start key, and the hold-to-capture key.
enum class HoldKey { fn, option, command, shortcut, off };

std::string_view rawValue(HoldKey key);
// The log's title ("Fn", "⌥", "⌘", …); people read `keyText`.
std::string_view title(HoldKey key);
// The key as this desktop names it: "Fn", "Alt", "Super", "Shortcut", "Off".
std::string_view keyText(HoldKey key);
// The flag the key is watched by; 0 for shortcut and off.
std::uint64_t eventFlag(HoldKey key);
bool canHold(HoldKey key);
HoldKey holdDefault(HoldKey key);
// "rightOption" and "rightCommand" are read as option and command.
std::optional<HoldKey> holdKeyFromStored(std::optional<std::string_view> text);

// Most keyboards never show Fn to the X server; where it is never seen the
// shortcuts stand in for it, and every text that tells the user which key to
// press must name the shortcut instead. The keys' wiring says whether Fn is
// seen; until it does, Fn counts as seen.
void setFnSeen(std::function<bool()> seen);
bool fnSeen();
// Where no app may see the draw modifier (a Wayland session) the pen is held
// through a key the desktop delivers: its name as texts show it ("Super+D",
// the desktop's own), or "Pen key" for a key bound to `lumra pen-start`.
// None where the draw modifier is the pen. Unset: none.
void setSessionPenKey(std::function<std::optional<std::string>()> name);
std::optional<std::string> sessionPenKey();
// A stored start or hold-to-capture key ("fn", "option", …) as the user can
// press it: "fn" reads "shortcut" where Fn is never seen.
std::string pressableKey(std::string_view stored);

// The pen modifier.
enum class DrawKey { control, option, command, shift };

std::string_view rawValue(DrawKey key);
// The log's symbol ("⌃", …); people read `keyText`.
std::string_view symbol(DrawKey key);
// "Ctrl", "Alt", "Super", "Shift".
std::string_view keyText(DrawKey key);
std::uint64_t flag(DrawKey key);
std::optional<DrawKey> drawKeyFromRaw(std::string_view raw);

struct PenKeys {
    DrawKey modifier = DrawKey::control;
    std::int64_t undo = 6;   // Z
    std::int64_t clear = 8;  // C
    bool operator==(const PenKeys&) const = default;

    static constexpr std::int64_t undoDefault = 6;
    static constexpr std::int64_t clearDefault = 8;
    static PenKeys standard() { return {}; }
};

enum class HoldEnd { tap, stop, cancel };

// A point on the screen, in the input events' coordinates.
struct KeyPoint {
    double x = 0, y = 0;
    bool operator==(const KeyPoint&) const = default;
};

}  // namespace lumra
