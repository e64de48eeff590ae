#include "platform/store/Json.h"

#include <algorithm>

namespace lumra {

namespace {

// The deepest nesting of arrays and objects in the text, strings skipped; a
// plain byte scan, far cheaper than a parse with a callback per event.
int nesting(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::optional<nlohmann::json> Json::parse(std::string_view text, std::string* reason) {
    // Writing and comparing a document recurse; refusing deep nesting here
    // keeps every later step within a small stack.
    if (nesting(text) > maxDepth) {
        if (reason) *reason = "nested too deeply";
        return std::nullopt;
    }
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        if (reason) *reason = e.what();
    }
    return std::nullopt;
}

std::optional<nlohmann::json> Json::read(const std::filesystem::path& file, std::error_code& ec, std::string* reason,
                                         std::size_t maxBytes, Files::Links links) {
    auto bytes = Files::read(file, ec, maxBytes, links);
    if (!bytes) {
        if (reason)
            *reason = ec == std::errc::file_too_large ? "larger than " + std::to_string(maxBytes) + " bytes"
                                                      : ec.message();
        return std::nullopt;
    }
    std::string why;
    auto doc = parse(*bytes, &why);
    if (!doc) {
        ec = std::make_error_code(std::errc::bad_message);
        if (reason) *reason = why;
    }
    return doc;
}

bool Json::readEvents(const std::filesystem::path& file, nlohmann::json_sax<nlohmann::json>& handler,
                      std::error_code& ec, std::string* reason, std::size_t maxBytes, Files::Links links) {
    auto bytes = Files::read(file, ec, maxBytes, links);
    if (!bytes) {
        if (reason)
            *reason = ec == std::errc::file_too_large ? "larger than " + std::to_string(maxBytes) + " bytes"
                                                      : ec.message();
        return false;
    }
    auto refuse = [&](const std::string& why) {
        ec = std::make_error_code(std::errc::bad_message);
        if (reason) *reason = why;
        return false;
    };
    // The same nesting bound as a whole parse, before any event.
    if (nesting(*bytes) > maxDepth) return refuse("nested too deeply");
    try {
        if (!nlohmann::json::sax_parse(bytes->begin(), bytes->end(), &handler)) return refuse("not read to its end");
    } catch (const nlohmann::json::exception& e) {
        return refuse(e.what());
    }
    return true;
}

std::optional<nlohmann::json> Json::readObject(const std::filesystem::path& file, std::error_code& ec,
                                               std::string* reason, std::size_t maxBytes, Files::Links links) {
    auto doc = read(file, ec, reason, maxBytes, links);
    if (doc && !doc->is_object()) {
        ec = std::make_error_code(std::errc::bad_message);
        if (reason) *reason = "not an object";
        return std::nullopt;
    }
    return doc;
}

std::string Json::pretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string Json::compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumra
