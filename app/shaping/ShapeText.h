#pragma once
// Small Unicode helpers shared by the shaping rules (ICU underneath).

#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace lumra::shapetext {

icu::UnicodeString u(std::string_view utf8);
std::string utf8(const icu::UnicodeString& s);

bool isLetter(UChar32 c);        // general category L
bool isUpper(UChar32 c);         // Uppercase property
bool isLower(UChar32 c);         // Lowercase property
bool isAlphabetic(UChar32 c);    // Alphabetic property
bool isNumeric(UChar32 c);       // any Numeric_Type
bool isWhite(UChar32 c);         // White_Space
bool isLineBreak(UChar32 c);
bool isPunctOrSymbol(UChar32 c);  // categories P and S

// Code points of a UTF-8 text with their byte offsets.
struct Cp {
    UChar32 c;
    std::size_t at;   // byte offset
    std::size_t len;  // bytes
};
std::vector<Cp> codePoints(std::string_view text);

std::string lower(std::string_view text);
std::string trimWhite(std::string_view text);
// Lower-case with accents and other marks removed.
std::string fold(std::string_view text);
// Splits at White_Space, no empty pieces.
std::vector<std::string> splitWhite(std::string_view text);
bool containsLetter(std::string_view text);
// Grapheme clusters as byte ranges [start, end).
std::vector<std::pair<std::size_t, std::size_t>> graphemes(std::string_view text);

}  // namespace lumra::shapetext
