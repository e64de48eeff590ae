#pragma once
// The one check for a file name that a capture's own files (meta.json,
// session.json) give for another file of the capture: those files can be
// edited from outside, so a name must not lead out of the folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

struct FolderPath {
    // The file inside dir that relative names, resolved (symlinks too), when
    // relative is not empty, not absolute, has no ".." and no NUL, and the
    // place it resolves to lies inside dir. None otherwise. The file need
    // not exist.
    static std::optional<std::filesystem::path> inside(const std::filesystem::path& dir, std::string_view relative);

    // Each path segment percent-encoded for a URL (RFC 3986 unreserved
    // characters stay; "/" separates segments).
    static std::string urlPath(std::string_view relative);

    // A path as people read it: "~" for the home folder and "~/…" under it;
    // any other path (or no home, or home "/") as it is.
    static std::string homeAbbreviated(const std::string& path, const std::string& home);
};

}  // namespace lumra
