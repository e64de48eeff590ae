#pragma once
// Opening a folder or a web address in the desktop's own program (xdg-open),
// with the outcome, so a page can say when nothing took it. The target goes to
// the opener as one argument of its own, never through a shell. Main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumra {

struct DesktopOpen {
    // Called once on the main thread: absent when the desktop took it, else why
    // not, in words for the user.
    using Done = std::function<void(const std::optional<std::string>& problem)>;

    static void open(const std::string& target, Done done);
    // Creates the folder first (private, with its parents), so a library that
    // holds no capture yet still opens.
    static void openFolder(const std::filesystem::path& folder, Done done);

    // The opener program; unset: "xdg-open" on the PATH.
    static void setOpenerForTesting(std::optional<std::string> program);
};

}  // namespace lumra
