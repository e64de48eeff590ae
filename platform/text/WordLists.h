#pragma once
// The system word lists: /usr/share/dict/words and the first names of
// /usr/share/dict/propernames (gzip-compressed on Debian, read with zlib).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra::text {

struct WordLists {
    static constexpr const char* wordsFile = "/usr/share/dict/words";
    static constexpr const char* namesFile = "/usr/share/dict/propernames";

    // The non-empty lines of a file; a ".gz" file (or, when the plain file is
    // missing, the same name with ".gz") is inflated. nullopt when unreadable.
    static std::optional<std::vector<std::string>> lines(const std::filesystem::path& path);
    // The whole content, inflating gzip data; nullopt when unreadable.
    static std::optional<std::string> content(const std::filesystem::path& path);
};

}  // namespace lumra::text
