#pragma once
// The system word lists: /usr/share/dict/words, the first names of
// /usr/share/dict/propernames (gzip-compressed on Debian, read with zlib), and
// the common core of the American English list (the smallest size level of the
// same word list), which stands for the words of everyday speech.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra::text {

struct WordLists {
    static constexpr const char* wordsFile = "/usr/share/dict/words";
    static constexpr const char* namesFile = "/usr/share/dict/propernames";
    static constexpr const char* everydayFile = "/usr/share/dict/american-english-small";

    // The non-empty lines of a file; a ".gz" file (or, when the plain file is
    // missing, the same name with ".gz") is inflated. nullopt when unreadable.
    static std::optional<std::vector<std::string>> lines(const std::filesystem::path& path);
    // The whole content, inflating gzip data; nullopt when unreadable.
    static std::optional<std::string> content(const std::filesystem::path& path);
};

}  // namespace lumra::text
