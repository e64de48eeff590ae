#pragma once
// Internet date-times (RFC 3339), the form meta.json and session.json keep
// their times in: "2026-03-07T14:05:09Z" or with an offset "+01:00".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

struct InternetDate {
    using Time = std::chrono::system_clock::time_point;
    // fractional: whether "…:09.250Z" is accepted (it must then be there).
    static std::optional<Time> parse(std::string_view text, bool fractional = false);
    // Either form, with or without fractional seconds: for files a person or
    // another program may have edited.
    static std::optional<Time> read(std::string_view text);
    // UTC with a Z, whole seconds.
    static std::string format(Time time);
};

}  // namespace lumra
