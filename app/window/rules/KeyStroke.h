#pragma once
// One key-down as the window's rules see it: a key code and modifier bits in the
// app's one key space (the stored settings' codes and Carbon bits), whether it
// is an automatic repeat, and the characters it types.

#include <cstdint>
#include <string>

namespace lumra {

struct KeyStroke {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    bool isRepeat = false;
    std::string text;  // UTF-8, empty for keys that type nothing
    double time = 0;   // seconds, the event's time stamp

    static constexpr std::uint32_t command = 0x100;
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t option = 0x800;
    static constexpr std::uint32_t control = 0x1000;

    bool has(std::uint32_t modifier) const { return (modifiers & modifier) != 0; }
};

namespace KeyCode {
inline constexpr std::uint32_t returnKey = 36;
inline constexpr std::uint32_t tab = 48;
inline constexpr std::uint32_t space = 49;
inline constexpr std::uint32_t deleteKey = 51;
inline constexpr std::uint32_t escape = 53;
inline constexpr std::uint32_t keypadEnter = 76;
}  // namespace KeyCode

// Return, Space or keypad Enter, not an automatic repeat, without Control,
// Option or Command (Shift may be held): what presses a focused control.
bool isPress(const KeyStroke& key);

}  // namespace lumra
