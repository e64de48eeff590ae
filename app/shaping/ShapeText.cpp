#include "app/shaping/ShapeText.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "platform/text/Unicode.h"

namespace lumra::shapetext {

icu::UnicodeString u(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool isNumeric(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }
bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::vector<Cp> codePoints(std::string_view text) {
    std::vector<Cp> out;
    int32_t i = 0, n = static_cast<int32_t>(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) c = 0xFFFD;
        out.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)});
    }
    return out;
}

std::string fold(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    auto s = u(text);
    s.foldCase();
    if (U_FAILURE(status)) return utf8(s);
    icu::UnicodeString d = nfd->normalize(s, status);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < d.length();) {
        UChar32 c = d.char32At(i);
        if (!(U_GET_GC_MASK(c) & U_GC_M_MASK)) kept.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString out = nfc->normalize(kept, status);
    if (U_FAILURE(status)) return utf8(kept);
    return utf8(out);
}

bool containsLetter(std::string_view text) {
    for (auto& cp : codePoints(text))
        if (text::isLetter(cp.c)) return true;
    return false;
}

std::vector<std::pair<std::size_t, std::size_t>> graphemes(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (ut) utext_close(ut);
        for (auto& cp : codePoints(text)) out.push_back({cp.at, cp.at + cp.len});
        return out;
    }
    it->setText(ut, status);
    int32_t prev = it->first();
    for (int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
        out.push_back({static_cast<std::size_t>(prev), static_cast<std::size_t>(next)});
        prev = next;
    }
    utext_close(ut);
    return out;
}

}  // namespace lumra::shapetext
