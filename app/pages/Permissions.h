#pragma once
// The permission checks the settings page and the welcome read, and the pane
// opener: on this desktop the microphone is there when the sound server has an
// input, screen stills need no permission, and accessibility is the AT-SPI bus
// trusting us. None of the checks prompts. Main thread.

#include <QWidget>
#include <optional>
#include <string>

namespace lumra {

struct Permissions {
    static bool micGranted();
    static bool screenGranted() { return true; }
    static bool accessibilityTrusted();
    // Microphone first, then screen, then accessibility, stopping at the first false.
    static bool allGranted() { return micGranted() && screenGranted() && accessibilityTrusted(); }
    // Starts the desktop's settings for the pane (no shell), or shows its explanation under `from`.
    static void openPane(const std::string& name, QWidget* from = nullptr);
    // Starts the desktop's settings for the pane; when nothing can, the words
    // that tell the user what to do instead.
    static std::optional<std::string> open(const std::string& name);
};

}  // namespace lumra
