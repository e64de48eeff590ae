#pragma once
// The permission checks the settings page and the welcome read, and the pane
// opener: on this desktop the microphone is there when the sound server has an
// input, screen stills need no permission (where they come through the
// desktop's Screenshot portal, they are there while it gives them), and
// accessibility is the AT-SPI bus trusting us. None of the checks prompts.
// Main thread.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace lumra {

struct Permissions {
    static bool micGranted();
    static bool screenGranted();
    // Where stills have a state of their own (the Screenshot portal), the
    // launch installs its reading here.
    static void setScreenCheck(std::function<bool()> check);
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
