#pragma once
// UTF-8 / UTF-16 conversion and the Unicode questions the text rules ask:
// case mapping, graphemes, character classes, diacritic folding, NFC.
// Backed by ICU; every function is pure and safe on any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::text {

// A place in a text in UTF-16 code units, as the platform string classes count.
struct Range {
    int32_t location = 0;
    int32_t length = 0;
    int32_t end() const { return location + length; }
    bool operator==(const Range&) const = default;
};

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
// Invalid sequences become U+FFFD.
std::string repairUtf8(std::string_view bytes);
bool isAscii(std::string_view text);

std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::u16string lower(std::u16string_view text);
std::u16string upper(std::u16string_view text);

// Extended grapheme clusters, as UTF-16 ranges in order.
std::vector<Range> graphemes(std::u16string_view text);
// The grapheme clusters of a UTF-8 text, each as its own string.
std::vector<std::string> characters(std::string_view text);

// Code point classes.
bool isLetter(char32_t c);         // \p{L}
bool isAlphabetic(char32_t c);     // the Alphabetic property
bool isNumber(char32_t c);         // \p{N}
bool isAlphanumeric(char32_t c);   // letters, marks and numbers
bool isUppercase(char32_t c);      // the Uppercase property
bool isLowercase(char32_t c);      // the Lowercase property
bool isPunctuationOrSymbol(char32_t c);
bool isWhitespace(char32_t c);         // white space and line breaks
bool isHorizontalSpace(char32_t c);    // white space that is not a line break

// First code point of a UTF-8 / UTF-16 text (0 when empty).
char32_t firstCodePoint(std::string_view text);
char32_t firstCodePoint(std::u16string_view text);
char32_t lastCodePoint(std::string_view text);

// The first user-perceived character counts as upper case when it is a single
// scalar with the Uppercase property, or a cased character that upper-casing
// leaves unchanged.
bool startsUppercase(std::string_view text);
// The first character is a lower-case letter.
bool startsLowercaseLetter(std::string_view text);
// Replaces the first grapheme by its upper-case form when it is a lower-case letter.
std::string capitalizeFirstLetter(std::string_view text);
// The first grapheme upper-cased (maybe longer), the rest unchanged.
std::string capitalized(std::string_view text);

// Trims characters that satisfy the test from both ends.
template <typename Test>
std::string trim(std::string_view text, Test test);
std::string trimWhitespace(std::string_view text);         // line breaks too
std::string trimHorizontalSpace(std::string_view text);    // not line breaks

// Splits at every white-space character (line breaks included), dropping empty pieces.
std::vector<std::string> splitWhitespace(std::string_view text);
// Splits at one character, dropping empty pieces.
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& pieces, std::string_view separator);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Diacritic-insensitive folding of a text (combining marks removed after
// canonical decomposition, then recomposed); case is kept.
std::string stripDiacritics(std::string_view text);
std::string nfc(std::string_view text);
// Canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Decodes one code point at i (UTF-8), advancing i; U+FFFD for a bad sequence.
char32_t decodeUtf8(std::string_view text, std::size_t& i);
void appendUtf8(std::string& out, char32_t c);

// ---- template body ----
template <typename Test>
std::string trim(std::string_view text, Test test) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        std::size_t i = start;
        char32_t c = decodeUtf8(text, i);
        if (!test(c)) break;
        start = i;
    }
    while (end > start) {
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        std::size_t i = back;
        char32_t c = decodeUtf8(text, i);
        if (!test(c)) break;
        end = back;
    }
    return std::string(text.substr(start, end - start));
}

}  // namespace lumra::text
