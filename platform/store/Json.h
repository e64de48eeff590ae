#pragma once
// Reading and writing the app's JSON files without trusting them: a document
// nested too deeply, malformed or not UTF-8 is refused, never a crash.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumra {

struct Json {
    static constexpr int maxDepth = 256;
    // The size a reader of one of the app's JSON files accepts (Files::read).
    static constexpr std::size_t maxFileBytes = 16u << 20;
    // The parsed document, or none with a short reason.
    static std::optional<nlohmann::json> parse(std::string_view text, std::string* reason = nullptr);
    // Pretty-printed (two blanks), keys sorted, ending in a line feed. Text
    // that is not UTF-8 is written with replacement characters.
    static std::string pretty(const nlohmann::json& value);
    static std::string compact(const nlohmann::json& value);
};

}  // namespace lumra
