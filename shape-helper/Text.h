#pragma once
// UTF-8 helpers shared by the protocol, the prompt and the tokenizer.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::shape {

// Code points of a UTF-8 text; malformed bytes read as U+FFFD each.
std::vector<char32_t> decodeUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t cp);
std::string encodeUtf8(const std::vector<char32_t>& cps);
// The text with every malformed sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// User-perceived characters (extended grapheme clusters), counted up to `limit`.
size_t graphemeCount(std::string_view text, size_t limit = SIZE_MAX);
// The first `count` characters of the text.
std::string graphemePrefix(std::string_view text, size_t count);

// General category Zs, or the tab.
bool isWhiteSpace(char32_t cp);
// The other Z categories, U+000A..U+000D and U+0085 besides.
bool isWhiteSpaceOrNewline(char32_t cp);
std::string trimWhiteSpaceAndNewlines(std::string_view text);

} // namespace lumra::shape
