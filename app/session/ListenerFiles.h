#pragma once
// The files through which the app and the agents' command-line tool meet:
// the ".listeners" folder of the capture library, holding per listening
// agent its registration (".json", written by the tool), the app's record of
// the last wake (".wake") and of a disconnect (".gone").
//
// Anything in that folder is outside input: the folder must be a real
// folder owned by the user and closed to others, every file a regular file
// of the user, and a registration counts only from the file named after its
// own id.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct ListenerFiles {
    // Letters and numbers (any script), "-" and "_" stay; every other
    // character becomes "-".
    static std::string stem(std::string_view id);
    static std::filesystem::path signIn(std::string_view id, const std::filesystem::path& folder);
    static std::filesystem::path wake(std::string_view id, const std::filesystem::path& folder);
    static std::filesystem::path gone(std::string_view id, const std::filesystem::path& folder);

    static constexpr std::size_t maxFileBytes = 1u << 20;  // a registration larger than this is no listener
    static constexpr double stale = 10;             // a local running listener's heartbeat limit
    static constexpr double registeredStale = 900;  // a "register" or foreign registration's limit
    // This machine's host name, one trailing ".local" removed.
    static std::string hostName();

    struct Row {
        std::string id;
        std::string label;
        std::string cwd;
        std::int32_t pid = 0;
        double since = 0;
        std::string mode = "listen";
        std::optional<std::string> host;
        std::optional<std::string> wake;
        bool stop = false;
        std::chrono::system_clock::time_point seen;  // the file's modification time
        std::filesystem::path file;                  // where it was read from

        bool isForeign() const;
        bool present() const;
        bool present(std::chrono::system_clock::time_point now) const;
    };

    // One registration file; none unless it is a user-owned regular file
    // holding an object with a string "id" (not empty), an integer "pid" in
    // 1…2147483647, and it is named after that id.
    static std::optional<Row> row(const std::filesystem::path& file);
    // Every registration of the folder, in listing order; empty when the
    // folder is missing, not trusted or cannot be listed.
    static std::vector<Row> rows(const std::filesystem::path& folder);
    // Whether the folder may be read: a real folder (no symlink), owned by
    // this user, with no access for group or others.
    static bool trusted(const std::filesystem::path& folder);
    // Whether a file in it may be read: a regular file owned by this user.
    static bool trustedFile(const std::filesystem::path& file);

    // Writes a file of the folder without following a planted link: a temp
    // file beside it renamed over it. False with the reason on failure.
    static bool put(const std::filesystem::path& file, std::string_view bytes, std::string& error);
};

}  // namespace lumra
