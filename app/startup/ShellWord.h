#pragma once
// A path handed to the user or an agent inside a shell line (the reading hint
// in meta.json, the agents' connect line): quoted so that no character of it
// can change what the shell runs.

#include <string>
#include <string_view>

namespace lumra {

struct ShellWord {
    // Not empty and every byte in [A-Za-z0-9_./+-].
    static bool isPlain(std::string_view text);
    // Unchanged when plain, else in single quotes with each ' written '\''.
    static std::string quoted(std::string_view text);
};

}  // namespace lumra
