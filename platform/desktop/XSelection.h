#pragma once
// Reading another client's X selection, shared by the clipboard backends:
// on a connection of its own to the named server (DISPLAY when empty), on
// the calling thread, with one deadline for the whole read, so an owner
// that never answers costs the reader that deadline and nobody else.

#include <optional>
#include <string>
#include <vector>

#include "platform/ports/Pasteboard.h"

namespace lumra::desktop::XSelection {

// The selection ("CLIPBOARD", "PRIMARY") as items; with `text`, only its text.
void read(const std::string& display, const std::string& selection, ClipRead& out, std::optional<std::string>* text);

// The X targets that all carry the one text, best first.
const std::vector<std::string>& textTargets();
// Targets that only serve the selection protocol.
bool internalType(const std::string& target);

}  // namespace lumra::desktop::XSelection
