#include "Text.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lumra::shape {

std::vector<char32_t> decodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (d & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encodeUtf8(const std::vector<char32_t>& cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) appendUtf8(out, cp);
    return out;
}

std::string sanitizeUtf8(std::string_view bytes) {
    return encodeUtf8(decodeUtf8(bytes));
}

namespace {

// Byte offsets of the grapheme boundaries after the first one, up to `limit`.
template <typename Fn>
void forEachGrapheme(std::string_view text, Fn&& fn) {
    if (text.empty()) return;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data, fall back to one character per code point.
        int32_t pos = 0;
        while (pos < u.length()) {
            int32_t next = u.moveIndex32(pos, 1);
            if (!fn(pos, next, u)) return;
            pos = next;
        }
        return;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        if (!fn(start, end, u)) return;
}

} // namespace

size_t graphemeCount(std::string_view text, size_t limit) {
    size_t n = 0;
    forEachGrapheme(text, [&](int32_t, int32_t, const icu::UnicodeString&) { return ++n < limit; });
    return n;
}

std::string graphemePrefix(std::string_view text, size_t count) {
    size_t n = 0;
    int32_t cut = -1;
    bool whole = true;
    forEachGrapheme(text, [&](int32_t, int32_t end, const icu::UnicodeString&) {
        if (n == count) { whole = false; return false; }
        ++n;
        cut = end;
        return true;
    });
    if (whole) return std::string(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    u.tempSubString(0, cut < 0 ? 0 : cut).toUTF8String(out);
    return out;
}

bool isWhiteSpace(char32_t cp) {
    return cp == 0x09 || u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
}

bool isWhiteSpaceOrNewline(char32_t cp) {
    if (isWhiteSpace(cp)) return true;
    if ((cp >= 0x0A && cp <= 0x0D) || cp == 0x85) return true;
    int8_t t = u_charType(static_cast<UChar32>(cp));
    return t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

std::string trimWhiteSpaceAndNewlines(std::string_view text) {
    std::vector<char32_t> cps = decodeUtf8(text);
    size_t b = 0, e = cps.size();
    while (b < e && isWhiteSpaceOrNewline(cps[b])) ++b;
    while (e > b && isWhiteSpaceOrNewline(cps[e - 1])) --e;
    if (b == 0 && e == cps.size()) return sanitizeUtf8(text);
    return encodeUtf8(std::vector<char32_t>(cps.begin() + b, cps.begin() + e));
}

} // namespace lumra::shape
