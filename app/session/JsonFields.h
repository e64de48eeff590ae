#pragma once
// Strict reads of one field of a capture file's JSON (session.json,
// ink.json): the wrong type throws JsonFields::Bad, which the file's reader
// turns into "the file cannot be used". A whole number written with a point
// still counts as an integer; a fraction or a number past 64 bits does not.

#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace lumra::JsonFields {

struct Bad {};

inline double real(const nlohmann::json& v) {
    if (!v.is_number()) throw Bad{};
    return v.get<double>();
}

inline std::int64_t integer(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) throw Bad{};
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d != std::trunc(d) || !(std::fabs(d) < 9.2e18)) throw Bad{};
        return static_cast<std::int64_t>(d);
    }
    throw Bad{};
}

inline std::string text(const nlohmann::json& v) {
    if (!v.is_string()) throw Bad{};
    return v.get<std::string>();
}

}  // namespace lumra::JsonFields
