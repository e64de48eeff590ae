#pragma once
// Where the running app listens for a second launch and for the `lumra`
// tool's commands, and the plain client side of that socket. The folder is
// the user's own (mode 0700, checked with lstat and its owner): under
// $XDG_RUNTIME_DIR, else /tmp/lumra-<uid>, else under the user's cache
// folder, so another local user can neither share it nor keep Lumra from
// starting by planting one first.

#include <filesystem>
#include <string>
#include <string_view>

namespace lumra {

struct InstanceSocket {
    // The socket's folder, made when missing; empty with `problem` saying why
    // when no private folder could be had.
    struct Place {
        std::filesystem::path dir;
        std::string problem;
        std::filesystem::path socket() const { return dir.empty() ? dir : dir / "instance"; }
        std::filesystem::path lock() const { return dir.empty() ? dir : dir / "instance.lock"; }
    };
    static Place find();

    // A folder we made or found that is ours alone: a real folder (not a
    // link) owned by this user with no access for others. One readable by
    // others is closed to 0700; one writable by others is refused, since
    // anything in it may be planted. Empty when usable, else why not.
    static std::string ownFolder(const std::filesystem::path& dir);

    // A command's message: the first part names it as one, so it can never
    // be taken for a location handed over by a second launch.
    static constexpr std::string_view commandTag = "lumra-command";
    static std::string commandMessage(std::string_view name);
    // The command named in a message; empty while incomplete or when not one.
    static std::string commandIn(std::string_view message);
    static constexpr std::size_t maxCommand = 64;

    // Sends one command and waits (at most timeoutMs) for the app's answer line.
    enum class Outcome { answered, notRunning, noFolder, noAnswer, notOurs };
    struct Result {
        Outcome outcome = Outcome::noAnswer;
        std::string answer;  // the app's line, without its newline
        std::string detail;  // why it failed, for the user
    };
    static Result command(std::string_view name, const std::filesystem::path& socket, int timeoutMs = 3000);
};

}  // namespace lumra
