#pragma once
// The shaping rules' own Unicode helpers, for what platform/text does not
// answer: code points with their byte offsets, graphemes as byte ranges, the
// Numeric_Type property and the rules' accent- and case-blind fold. Character
// classes, case mapping, trimming and splitting come from platform/text.

#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace lumra::shapetext {

icu::UnicodeString u(std::string_view utf8);
std::string utf8(const icu::UnicodeString& s);

bool isNumeric(UChar32 c);  // any Numeric_Type
bool isLineBreak(UChar32 c);

// Code points of a UTF-8 text with their byte offsets.
struct Cp {
    UChar32 c;
    std::size_t at;   // byte offset
    std::size_t len;  // bytes
};
std::vector<Cp> codePoints(std::string_view text);

// Lower-case with accents and other marks removed.
std::string fold(std::string_view text);
bool containsLetter(std::string_view text);
// Grapheme clusters as byte ranges [start, end).
std::vector<std::pair<std::size_t, std::size_t>> graphemes(std::string_view text);

}  // namespace lumra::shapetext
