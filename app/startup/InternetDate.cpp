#include "app/startup/InternetDate.h"

#include <ctime>

namespace lumra {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

enum class Fraction { none, required, optional };

std::optional<InternetDate::Time> parseDate(std::string_view s, Fraction form) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    long long fraction = 0;  // nanoseconds
    bool hasFraction = at < s.size() && s[at] == '.';
    if (form == Fraction::required && !hasFraction) return std::nullopt;
    if (form == Fraction::none && hasFraction) return std::nullopt;
    if (hasFraction) {
        ++at;
        std::size_t start = at;
        int places = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (places < 9) {
                fraction = fraction * 10 + (s[at] - '0');
                ++places;
            }
            ++at;
        }
        if (at == start) return std::nullopt;
        for (; places < 9; ++places) fraction *= 10;
    }
    if (at >= s.size()) return std::nullopt;
    int offset = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 60 + om) * 60 * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    auto t = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - seconds{offset};
    return time_point_cast<system_clock::duration>(t) + duration_cast<system_clock::duration>(nanoseconds{fraction});
}

}  // namespace

std::optional<InternetDate::Time> InternetDate::parse(std::string_view s, bool fractional) {
    return parseDate(s, fractional ? Fraction::required : Fraction::none);
}

std::optional<InternetDate::Time> InternetDate::read(std::string_view s) { return parseDate(s, Fraction::optional); }

std::string InternetDate::format(Time time) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

}  // namespace lumra
