#pragma once
// The freedesktop Trash: files/ and info/<name>.trashinfo under
// $XDG_DATA_HOME/Trash, or $topdir/.Trash-$uid for files on another mount.
// It never falls back to deleting: a failure keeps the file where it is.

#include <filesystem>
#include <optional>
#include <system_error>

namespace lumra {

struct Trash {
    // Moves a file or folder to the Trash; returns where it went.
    static std::optional<std::filesystem::path> move(const std::filesystem::path& item, std::error_code& ec);
    // Tests use a Trash of their own.
    static void setHomeTrashForTesting(const std::filesystem::path& folder);
    static std::filesystem::path homeTrash();
};

}  // namespace lumra
