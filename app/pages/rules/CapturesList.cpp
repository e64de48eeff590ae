#include "app/pages/rules/CapturesList.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "platform/text/Unicode.h"

namespace lumra {

namespace {

using Item = CapturesList::Item;

Item space(double height) { return {Item::Kind::space, {}, 0, CapturesList::Slice::only, height}; }

// The three formatters, made once from their templates in the user's locale.
struct Formats {
    std::unique_ptr<icu::SimpleDateFormat> times, days, daysWithYear;
    std::mutex lock;  // ICU formatters are not safe for concurrent use
};

std::unique_ptr<icu::SimpleDateFormat> fromTemplate(const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getDefault();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_FAILURE(status)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    return format;
}

Formats& formats() {
    static Formats f;
    static std::once_flag once;
    std::call_once(once, [] {
        f.times = fromTemplate("jj:mm");
        f.days = fromTemplate("dMMMM");
        f.daysWithYear = fromTemplate("dMMMMy");
    });
    return f;
}

std::string format(icu::SimpleDateFormat* formatter, CapturesList::Date date) {
    if (!formatter) return {};
    const double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
    icu::UnicodeString out;
    {
        std::lock_guard guard(formats().lock);
        formatter->format(ms, out);
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

int localYear(CapturesList::Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_year;
}

}  // namespace

std::vector<Item> CapturesList::items(const std::vector<Row>& rows, const std::vector<std::size_t>& kept,
                                      const std::function<std::int64_t(Date)>& dayOf,
                                      const std::function<std::string(Date)>& dayTitle) {
    std::vector<Item> out;
    std::vector<std::size_t> card;
    std::optional<std::int64_t> day;
    Date cardDate{};
    auto close = [&] {
        if (!day || card.empty()) return;
        if (!out.empty()) out.push_back(space(14));
        out.push_back({Item::Kind::heading, dayTitle(cardDate), 0, Slice::only, 20});
        out.push_back(space(14));
        for (std::size_t i = 0; i < card.size(); ++i) {
            Slice slice = card.size() == 1 ? Slice::only
                          : i == 0         ? Slice::first
                          : i + 1 == card.size() ? Slice::last
                                                 : Slice::middle;
            out.push_back({Item::Kind::capture, {}, card[i], slice, 52});
        }
        card.clear();
    };
    for (std::size_t index : kept) {
        const std::int64_t d = dayOf(rows[index].date);
        if (!day || d != *day) {
            close();
            day = d;
            cardDate = rows[index].date;
        }
        card.push_back(index);
    }
    close();
    if (!out.empty()) out.push_back(space(16));
    return out;
}

std::int64_t CapturesList::localDay(Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&t, &local);
    // Days since a fixed start, counted in the local calendar.
    const int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
    const int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365LL * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

std::string CapturesList::dayTitle(Date date, Date now) {
    const std::int64_t day = localDay(date), today = localDay(now);
    if (day == today) return "Today";
    if (day == today - 1) return "Yesterday";
    if (localYear(date) == localYear(now)) return format(formats().days.get(), date);
    return format(formats().daysWithYear.get(), date);
}

std::string CapturesList::time(Date date) { return format(formats().times.get(), date); }

std::string CapturesList::title(Date date, Date now) { return dayTitle(date, now) + ", " + time(date); }

std::string CapturesList::duration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    seconds = std::min(seconds, 99999999.0);
    long long n = std::llround(seconds);
    if (n < 1) n = 1;
    if (n < 60) return std::to_string(n) + " sec";
    if (n < 3600) {
        const long long m = n / 60, s = n % 60;
        return s == 0 ? std::to_string(m) + " min" : std::to_string(m) + " min " + std::to_string(s) + " sec";
    }
    const long long h = n / 3600, m = (n % 3600) / 60;
    return m == 0 ? std::to_string(h) + " hr" : std::to_string(h) + " hr " + std::to_string(m) + " min";
}

std::string CapturesList::facts(double seconds, std::int64_t marks) {
    std::string out = duration(seconds);
    if (marks == 1) out += ", 1 mark";
    if (marks >= 2) out += ", " + std::to_string(marks) + " marks";
    return out;
}

std::vector<std::string> CapturesList::searchWords(const std::string& text,
                                                   const std::function<std::string(const std::string&)>& fold) {
    const std::u16string folded = text::toUtf16(fold ? fold(text) : text);
    std::vector<std::string> words;
    std::u16string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(text::toUtf8(word));
        word.clear();
    };
    for (char16_t c : folded) {
        if (text::isWhitespace(c))
            flush();
        else
            word.push_back(c);
    }
    flush();
    return words;
}

std::string CapturesList::wordsShown(State state, const std::string& text) {
    switch (state) {
    case State::noWords: return "No words";
    case State::pending: return "Transcribing\u2026";
    case State::words: break;
    }
    // The first 300 characters.
    std::size_t points = 0, end = 0;
    for (; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
            if (points == 300) break;
            ++points;
        }
    }
    return text.substr(0, end);
}

std::string CapturesList::spokenLabel(const std::string& time, State state, const std::string& text,
                                      const std::string& facts) {
    std::string spoken;
    if (state == State::noWords) spoken = "No words";
    else if (state == State::pending) spoken = "Transcribing";
    else {
        const std::string shown = wordsShown(State::words, text);
        int words = 0;
        std::string word;
        auto flush = [&] {
            if (word.empty() || words == 12) return void(word.clear());
            spoken += (spoken.empty() ? "" : " ") + word;
            ++words;
            word.clear();
        };
        for (char c : shown) {
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                flush();
            else
                word.push_back(c);
        }
        flush();
    }
    return time + ", " + spoken + ", " + facts;
}

bool CapturesList::startsSearch(const KeyStroke& key, bool searchShown, bool editing) {
    if (!searchShown || editing) return false;
    if (key.has(KeyStroke::control) || key.has(KeyStroke::option) || key.has(KeyStroke::command)) return false;
    if (key.text.empty()) return false;
    return text::isAlphanumeric(text::firstCodePoint(key.text));
}

CapturesList::Scroll CapturesList::scrollOf(const KeyStroke& key, bool editing) {
    constexpr std::uint32_t home = 115, pageUp = 116, end = 119, pageDown = 121;
    if (editing) return Scroll::none;
    if (key.modifiers & (KeyStroke::shift | KeyStroke::control | KeyStroke::option | KeyStroke::command))
        return Scroll::none;
    switch (key.keyCode) {
    case pageUp: return Scroll::pageUp;
    case pageDown: return Scroll::pageDown;
    case home: return Scroll::top;
    case end: return Scroll::bottom;
    default: return Scroll::none;
    }
}

int CapturesList::scrolled(Scroll scroll, int offset, int page, int lowest, int highest) {
    int to = offset;
    switch (scroll) {
    case Scroll::none: break;
    case Scroll::pageUp: to = offset - page; break;
    case Scroll::pageDown: to = offset + page; break;
    case Scroll::top: to = lowest; break;
    case Scroll::bottom: to = highest; break;
    }
    return std::clamp(to, lowest, std::max(lowest, highest));
}

std::string CapturesList::emptyText(const std::string& holdKey, const std::string& shortcutDisplay,
                                    const std::string& keyTitle) {
    const std::string rest = ", speak and it shows up here.";
    if (holdKey == "off") return "Click the orb, speak and it shows up here.";
    if (holdKey == "shortcut") return "Tap " + shortcutDisplay + rest;
    return "Tap " + keyTitle + rest;
}

std::optional<std::size_t> CapturesList::chooseFirst(const std::vector<Item>& items, long firstVisible) {
    const std::size_t start = firstVisible < 0 ? 0 : std::size_t(firstVisible);
    for (std::size_t i = start; i < items.size(); ++i)
        if (items[i].kind == Item::Kind::capture) return i;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == Item::Kind::capture) return i;
    return std::nullopt;
}

}  // namespace lumra
