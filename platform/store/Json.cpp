#include "platform/store/Json.h"

namespace lumra {

namespace {

struct TooDeep {};

}  // namespace

std::optional<nlohmann::json> Json::parse(std::string_view text, std::string* reason) {
    // Writing and comparing a document recurse; refusing deep nesting here
    // keeps every later step within a small stack.
    auto guard = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > maxDepth) throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), guard);
    } catch (const TooDeep&) {
        if (reason) *reason = "nested too deeply";
    } catch (const nlohmann::json::exception& e) {
        if (reason) *reason = e.what();
    }
    return std::nullopt;
}

std::string Json::pretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string Json::compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumra
