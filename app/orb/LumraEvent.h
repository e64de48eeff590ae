#pragma once
// The marker the app writes into every input event it posts (the paste
// keystroke, a handed-back click), so that its own listener ignores them.

#include <cstdint>

namespace lumra {

namespace LumraEvent {
inline constexpr std::int64_t marker = 0x4C554D5241455654;  // "LUMRAEVT"
inline bool isOurs(std::int64_t userData) { return userData == marker; }
}  // namespace LumraEvent

}  // namespace lumra
