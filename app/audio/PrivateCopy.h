#pragma once
// A private temporary copy of a user's audio (the live-words check transcribes
// one after the take): created exclusively, mode 0600, under the private temp
// folder ($XDG_RUNTIME_DIR or a 0700 mkdtemp folder), never in the shared /tmp.

#include <filesystem>
#include <optional>
#include <string>

namespace lumra {

struct PrivateCopy {
    // "<prefix><UUID>.<source's extension>"; nullopt with the reason on failure.
    static std::optional<std::filesystem::path> make(const std::filesystem::path& source, const std::string& prefix,
                                                     std::string& error);
};

}  // namespace lumra
