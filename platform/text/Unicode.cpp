#include "platform/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>
#include <mutex>

namespace lumra::text {

char32_t decodeUtf8(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int need = 0;
    char32_t c = 0;
    if ((b & 0xE0) == 0xC0) {
        need = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        need = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        need = 3;
        c = b & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += need + 1;
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

icu::UnicodeString u(std::string_view s) { return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))); }
icu::UnicodeString u(std::u16string_view s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
}
std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}
std::u16string utf16(const icu::UnicodeString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

}  // namespace

std::u16string toUtf16(std::string_view s) {
    if (isAscii(s)) return std::u16string(s.begin(), s.end());
    return utf16(u(s));
}
std::string toUtf8(std::u16string_view s) { return utf8(u(s)); }

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) appendUtf8(out, decodeUtf8(bytes, i));
    return out;
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string lower(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString x = u(s);
    x.toLower(icu::Locale::getRoot());
    return utf8(x);
}
std::string upper(std::string_view s) {
    icu::UnicodeString x = u(s);
    x.toUpper(icu::Locale::getRoot());
    return utf8(x);
}
std::u16string lower(std::u16string_view s) {
    icu::UnicodeString x = u(s);
    x.toLower(icu::Locale::getRoot());
    return utf16(x);
}
std::u16string upper(std::u16string_view s) {
    icu::UnicodeString x = u(s);
    x.toUpper(icu::Locale::getRoot());
    return utf16(x);
}

std::vector<Range> graphemes(std::u16string_view s) {
    std::vector<Range> out;
    if (s.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        for (int32_t i = 0; i < static_cast<int32_t>(s.size()); ++i) out.push_back({i, 1});
        return out;
    }
    icu::UnicodeString x = u(s);
    it->setText(x);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back({start, end - start});
    return out;
}

std::vector<std::string> characters(std::string_view s) {
    std::vector<std::string> out;
    if (isAscii(s)) {
        // CR LF is one cluster.
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
                out.emplace_back("\r\n");
                ++i;
            } else {
                out.emplace_back(1, s[i]);
            }
        }
        return out;
    }
    std::u16string w = toUtf16(s);
    for (const Range& r : graphemes(w)) out.push_back(toUtf8(std::u16string_view(w).substr(r.location, r.length)));
    return out;
}

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }  // general category L
bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }
bool isNumber(char32_t c) {
    int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool isAlphanumeric(char32_t c) {
    int8_t t = u_charType(static_cast<UChar32>(c));
    return isLetter(c) || isNumber(c) || t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK ||
           t == U_COMBINING_SPACING_MARK;
}
bool isUppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0; }
bool isLowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0; }
bool isPunctuationOrSymbol(char32_t c) {
    int8_t t = u_charType(static_cast<UChar32>(c));
    switch (t) {
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_CONNECTOR_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL:
        case U_OTHER_SYMBOL:
            return true;
        default:
            return false;
    }
}
bool isWhitespace(char32_t c) {
    if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return isHorizontalSpace(c);
}
bool isHorizontalSpace(char32_t c) {
    if (c == ' ' || c == '\t') return true;
    if (c < 0x80) return false;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

char32_t firstCodePoint(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t i = 0;
    return decodeUtf8(s, i);
}
char32_t firstCodePoint(std::u16string_view s) {
    if (s.empty()) return 0;
    UChar32 c;
    int32_t i = 0;
    U16_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
    return static_cast<char32_t>(c);
}
char32_t lastCodePoint(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t back = s.size() - 1;
    while (back > 0 && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
    return decodeUtf8(s, back);
}

namespace {
std::string firstGrapheme(std::string_view s) {
    if (s.empty()) return {};
    if (static_cast<unsigned char>(s[0]) < 0x80 && (s.size() == 1 || static_cast<unsigned char>(s[1]) < 0x80)) {
        if (s[0] == '\r' && s.size() > 1 && s[1] == '\n') return "\r\n";
        return std::string(1, s[0]);
    }
    std::u16string w = toUtf16(s.substr(0, std::min<std::size_t>(s.size(), 64)));
    auto g = graphemes(w);
    if (g.empty()) return {};
    return toUtf8(std::u16string_view(w).substr(0, g[0].length));
}
}  // namespace

bool startsUppercase(std::string_view s) {
    std::string g = firstGrapheme(s);
    if (g.empty()) return false;
    std::size_t i = 0;
    char32_t c = decodeUtf8(g, i);
    if (i == g.size() && isUppercase(c)) return true;
    // A cased character that upper-casing leaves unchanged.
    bool cased = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) != 0;
    return cased && upper(g) == g;
}

bool startsLowercaseLetter(std::string_view s) {
    char32_t c = firstCodePoint(s);
    return c != 0 && isLetter(c) && isLowercase(c);
}

std::string capitalizeFirstLetter(std::string_view s) {
    if (!startsLowercaseLetter(s)) return std::string(s);
    return capitalized(s);
}

std::string capitalized(std::string_view s) {
    std::string g = firstGrapheme(s);
    if (g.empty()) return std::string(s);
    return upper(g) + std::string(s.substr(g.size()));
}

std::string trimWhitespace(std::string_view s) { return trim(s, [](char32_t c) { return isWhitespace(c); }); }
std::string trimHorizontalSpace(std::string_view s) { return trim(s, [](char32_t c) { return isHorizontalSpace(c); }); }

std::vector<std::string> splitWhitespace(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = decodeUtf8(s, i);
        if (isWhitespace(c)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.append(s.substr(start, i - start));
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            if (i > start) out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += sep;
        out += pieces[i];
    }
    return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

std::string stripDiacritics(std::string_view s) {
    if (isAscii(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfcN = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString d = nfd->normalize(u(s), status);
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < d.length();) {
        UChar32 c = d.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString back = nfcN->normalize(kept, status);
    if (U_FAILURE(status)) return utf8(kept);
    return utf8(back);
}

std::string nfc(std::string_view s) {
    if (isAscii(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString r = n->normalize(u(s), status);
    if (U_FAILURE(status)) return std::string(s);
    return utf8(r);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a) == nfc(b);
}

}  // namespace lumra::text
