#pragma once
// Launch at login: the autostart entry in the user's config folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart). Another program of
// the user can write in that folder, so the entry is written with the atomic
// writer (an exclusive, no-follow temp file beside it, renamed over the name):
// a link planted at any name there is never written through.

#include <filesystem>
#include <string>
#include <string_view>

namespace lumra {

struct LoginItem {
    static constexpr std::string_view fileName = "lumra.desktop";
    // The entry's path in folder, or in the autostart folder when folder is empty.
    static std::filesystem::path file(const std::filesystem::path& folder = {});
    // Whether the entry is there: a regular file under its name (a link is not ours).
    static bool enabled(const std::filesystem::path& file);
    // Writes the entry's text, creating the folder (0700) when missing. False with
    // the reason when it could not.
    static bool enable(const std::filesystem::path& file, std::string_view entry, std::string& error);
    // Removes the entry; a missing one is no failure.
    static bool disable(const std::filesystem::path& file, std::string& error);
};

}  // namespace lumra
