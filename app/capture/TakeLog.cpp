#include "app/capture/TakeLog.h"

#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace lumra {

std::string_view TakeLog::rawValue(End end) {
    switch (end) {
        case End::pasted: return "pasted";
        case End::empty: return "empty";
        case End::copied: return "copied";
        case End::kept: return "kept";
        case End::sent: return "sent";
        case End::discarded: return "discarded";
        case End::stray: return "stray";
        case End::failed: return "failed";
        case End::aborted: return "aborted";
    }
    return "aborted";
}

std::optional<TakeLog::End> TakeLog::endFromRaw(std::string_view text) {
    for (End e : allEnds)
        if (rawValue(e) == text) return e;
    return std::nullopt;
}

namespace {

std::string line(const CaptureFlow::ID& id, std::string_view event) {
    std::string out(TakeLog::prefix);
    out += id.description();
    out += ' ';
    out += event;
    return out;
}

// Grapheme clusters of a UTF-8 text; invalid bytes come back as U+FFFD.
template <typename Visit>
void eachCharacter(std::string_view text, Visit visit) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without ICU's data fall back to code points.
        for (int32_t i = 0; i < u.length();) {
            int32_t next = u.moveIndex32(i, 1);
            visit(icu::UnicodeString(u, i, next - i));
            i = next;
        }
        return;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        visit(icu::UnicodeString(u, start, end - start));
}

bool isLineBreakOrControl(UChar32 c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFFFD;
}

}  // namespace

std::string TakeLog::launch(std::int32_t pid) {
    return "dictation: take-protocol " + std::to_string(version) + " pid " + std::to_string(pid);
}

std::string TakeLog::start(const CaptureFlow::ID& id, CaptureFlow::Source source) {
    return line(id, "start " + std::string(CaptureFlow::rawValue(source)));
}

std::string TakeLog::stop(const CaptureFlow::ID& id, CaptureFlow::Stop why, double seconds) {
    long long ms = 0;
    if (std::isfinite(seconds)) {
        double rounded = std::round(seconds * 1000.0);
        // Below 1 ms (negative too) prints 0; a huge value saturates.
        if (rounded >= 1) ms = rounded >= 9.0e18 ? 9000000000000000000LL : static_cast<long long>(rounded);
    }
    return line(id, "stop " + std::string(CaptureFlow::rawValue(why)) + " +" + std::to_string(ms) + "ms");
}

std::string TakeLog::route(const CaptureFlow::ID& id, bool paste, std::optional<std::string_view> reason) {
    if (paste) return line(id, "route paste");
    return line(id, "route pause " + token(reason.value_or(std::string_view{})));
}

std::string TakeLog::pause(const CaptureFlow::ID& id, CaptureFlow::Pause why) {
    return line(id, "pause " + std::string(CaptureFlow::rawValue(why)));
}

std::string TakeLog::pauseAgain(const CaptureFlow::ID& id) { return line(id, "pause again"); }
std::string TakeLog::resume(const CaptureFlow::ID& id) { return line(id, "resume"); }

std::string TakeLog::barRefused(const CaptureFlow::ID& id, std::string_view reason) {
    return line(id, "bar refused " + token(reason));
}

std::string TakeLog::end(const CaptureFlow::ID& id, End how) {
    return line(id, "end " + std::string(rawValue(how)));
}

std::string TakeLog::token(std::string_view text) {
    std::string out;
    eachCharacter(text, [&](const icu::UnicodeString& ch) {
        UChar32 c = ch.char32At(0);
        bool single = ch.countChar32() == 1;
        bool keep = single && c < 0x80 &&
                    ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.');
        out += keep ? static_cast<char>(c) : '-';
    });
    return out.empty() ? "unknown" : out;
}

std::string TakeLog::oneLine(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString clean;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        UChar32 c = u.char32At(i);
        clean.append(isLineBreakOrControl(c) ? UChar32(' ') : c);
    }
    std::string out;
    clean.toUTF8String(out);
    return out;
}

std::string TakeLog::spoken(std::string_view text) {
    constexpr int limit = 200;
    std::string flat = oneLine(text);
    std::string out;
    int count = 0;
    bool cut = false;
    eachCharacter(flat, [&](const icu::UnicodeString& ch) {
        if (cut) return;
        if (count == limit) {
            cut = true;
            return;
        }
        ch.toUTF8String(out);
        ++count;
    });
    if (cut) out += "…";
    return out;
}

namespace {

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool validEvent(std::string_view e) {
    if (e == "pause again" || e == "resume" || e == "route paste") return true;
    if (startsWith(e, "start ")) return CaptureFlow::sourceFromRaw(e.substr(6)).has_value();
    if (startsWith(e, "pause ")) return CaptureFlow::pauseFromRaw(e.substr(6)).has_value();
    if (startsWith(e, "end ")) return TakeLog::endFromRaw(e.substr(4)).has_value();
    if (startsWith(e, "route pause ")) return isToken(e.substr(12));
    if (startsWith(e, "bar refused ")) return isToken(e.substr(12));
    if (startsWith(e, "stop ")) {
        std::string_view rest = e.substr(5);
        auto plus = rest.find(" +");
        if (plus == std::string_view::npos || !CaptureFlow::stopFromRaw(rest.substr(0, plus))) return false;
        std::string_view ms = rest.substr(plus + 2);
        if (ms.size() < 3 || ms.substr(ms.size() - 2) != "ms") return false;
        return allDigits(ms.substr(0, ms.size() - 2));
    }
    return false;
}

}  // namespace

std::optional<TakeLog::Parsed> TakeLog::parse(std::string_view text) {
    // A line as it stands in the log file starts with "yyyy-MM-dd HH:mm:ss ".
    if (text.size() > 20 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
        text[16] == ':' && text[19] == ' ')
        text.remove_prefix(20);
    if (!startsWith(text, prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view idText = text.substr(0, space);
    std::string_view event = text.substr(space + 1);
    auto dot = idText.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view pidText = idText.substr(0, dot);
    std::string_view nText = idText.substr(dot + 1);
    bool negativePid = startsWith(pidText, "-");
    if (!allDigits(negativePid ? pidText.substr(1) : pidText) || !allDigits(nText)) return std::nullopt;
    if (!validEvent(event)) return std::nullopt;
    try {
        Parsed p{CaptureFlow::ID{static_cast<std::int32_t>(std::stol(std::string(pidText))),
                                 static_cast<std::int64_t>(std::stoll(std::string(nText)))},
                 std::string(event)};
        return p;
    } catch (...) {
        return std::nullopt;  // out of range
    }
}

std::optional<std::string> TakeLog::Ended::end(const CaptureFlow::ID& id, End how) {
    std::lock_guard lock(mutex_);
    if (!ids_.insert(id).second) return std::nullopt;
    return TakeLog::end(id, how);
}

bool TakeLog::Ended::contains(const CaptureFlow::ID& id) const {
    std::lock_guard lock(mutex_);
    return ids_.count(id) != 0;
}

}  // namespace lumra
