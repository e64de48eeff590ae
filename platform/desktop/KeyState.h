#pragma once
// Whether the X server has a key down right now, asked on the toolkit's own
// connection. A release the toolkit reports may be one half of an autorepeat;
// the server's key state tells the real release apart. Main thread only.

#include <cstdint>
#include <optional>

namespace lumra {

struct KeyState {
    // For an X key code; none off X11 or when the server cannot be asked.
    static std::optional<bool> isDown(std::uint32_t xKeyCode);
};

}  // namespace lumra
