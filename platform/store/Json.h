#pragma once
// Reading and writing the app's JSON files without trusting them: a document
// nested too deeply, malformed or not UTF-8 is refused, never a crash.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/store/Files.h"

namespace lumra {

struct Json {
    static constexpr int maxDepth = 256;
    // The size a reader of one of the app's JSON files accepts (Files::read).
    static constexpr std::size_t maxFileBytes = 16u << 20;
    // The parsed document, or none with a short reason.
    static std::optional<nlohmann::json> parse(std::string_view text, std::string* reason = nullptr);

    // The one way a JSON document is read from disk: the file (a regular file
    // of at most maxBytes; links refused where the folder's rule says so), then
    // parse's depth check, so nothing that walks the document later recurses
    // past maxDepth. A missing file gives ENOENT, one too large EFBIG, content
    // that is no JSON (or nests too deeply) EBADMSG; reason says why in words.
    static std::optional<nlohmann::json> read(const std::filesystem::path& file, std::error_code& ec,
                                              std::string* reason = nullptr, std::size_t maxBytes = maxFileBytes,
                                              Files::Links links = Files::Links::follow);
    // The same for a document that must be an object; anything else is EBADMSG.
    static std::optional<nlohmann::json> readObject(const std::filesystem::path& file, std::error_code& ec,
                                                    std::string* reason = nullptr, std::size_t maxBytes = maxFileBytes,
                                                    Files::Links links = Files::Links::follow);
    // The same bounds for a reader that takes the document event by event
    // as it is parsed (the library's SAX handler) instead of whole: a large
    // file's first values reach the handler before its last are read. False
    // with ec and reason where read would have given none (EBADMSG also when
    // the handler stopped the parse).
    static bool readEvents(const std::filesystem::path& file, nlohmann::json_sax<nlohmann::json>& handler,
                           std::error_code& ec, std::string* reason = nullptr, std::size_t maxBytes = maxFileBytes,
                           Files::Links links = Files::Links::follow);
    // Pretty-printed (two blanks), keys sorted, ending in a line feed. Text
    // that is not UTF-8 is written with replacement characters.
    static std::string pretty(const nlohmann::json& value);
    static std::string compact(const nlohmann::json& value);
};

}  // namespace lumra
