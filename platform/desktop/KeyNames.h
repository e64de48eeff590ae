#pragma once
// The text a key of the app's key space types in the current keyboard layout,
// without modifiers ("z" for the key where Z sits on a US keyboard). Read
// fresh from the server's keyboard map on each call, so a layout change is
// followed; callers name keys only when they build texts. Any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace lumra::KeyNames {

std::optional<std::string> text(std::uint32_t keyCode);

}  // namespace lumra::KeyNames
