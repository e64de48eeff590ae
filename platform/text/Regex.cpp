#include "platform/text/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>

namespace lumra::text {

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::~Regex() = default;

namespace {
icu::UnicodeString view(std::u16string_view s) {
    // Read-only alias: no copy of the searched text.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
}
}  // namespace

std::shared_ptr<const Regex> Regex::compile(std::u16string_view pattern, bool caseInsensitive, std::string* whyNot) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    icu::UnicodeString p(reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(p, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parse, status));
    if (U_FAILURE(status) || !compiled) {
        if (whyNot) *whyNot = u_errorName(status);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::move(compiled);
    return std::shared_ptr<const Regex>(new Regex(std::move(impl)));
}

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, bool caseInsensitive, std::string* whyNot) {
    return compile(toUtf16(pattern), caseInsensitive, whyNot);
}

std::shared_ptr<const Regex> Regex::literal(std::string_view pattern, bool caseInsensitive) {
    std::string why;
    auto r = compile(pattern, caseInsensitive, &why);
    if (!r) {
        std::fprintf(stderr, "fixed pattern does not compile (%s): %.*s\n", why.c_str(), static_cast<int>(pattern.size()),
                     pattern.data());
        std::abort();
    }
    return r;
}

std::vector<Regex::Match> Regex::findAll(std::u16string_view text) const {
    std::vector<Match> out;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = view(text);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return out;
    int32_t groups = m->groupCount();
    while (m->find(status) && U_SUCCESS(status)) {
        Match match;
        int32_t s = m->start(status);
        int32_t e = m->end(status);
        match.range = {s, e - s};
        for (int32_t g = 1; g <= groups; ++g) {
            int32_t gs = m->start(g, status);
            int32_t ge = m->end(g, status);
            match.groups.push_back(gs < 0 ? Range{-1, 0} : Range{gs, ge - gs});
        }
        out.push_back(std::move(match));
    }
    return out;
}

std::optional<Regex::Match> Regex::findFrom(std::u16string_view text, int32_t from) const {
    if (from < 0 || from > static_cast<int32_t>(text.size())) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = view(text);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !m->find(from, status) || U_FAILURE(status)) return std::nullopt;
    Match match;
    int32_t s = m->start(status);
    match.range = {s, m->end(status) - s};
    for (int32_t g = 1; g <= m->groupCount(); ++g) {
        int32_t gs = m->start(g, status);
        match.groups.push_back(gs < 0 ? Range{-1, 0} : Range{gs, m->end(g, status) - gs});
    }
    return match;
}

bool Regex::search(std::u16string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = view(text);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return false;
    return m->find(status) && U_SUCCESS(status);
}

std::u16string Regex::replaceAll(std::u16string_view text, std::u16string_view replacement) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = view(text);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return std::u16string(text);
    icu::UnicodeString out = m->replaceAll(view(replacement), status);
    if (U_FAILURE(status)) return std::u16string(text);
    return std::u16string(reinterpret_cast<const char16_t*>(out.getBuffer()), static_cast<std::size_t>(out.length()));
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    return toUtf8(replaceAll(toUtf16(text), toUtf16(replacement)));
}

std::u16string Regex::escape(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c >= 0x80 ||
                     c == u' ';
        if (c >= 0xD800 && c <= 0xDFFF) plain = true;
        if (!plain) out += u'\\';
        out += c;
    }
    return out;
}

}  // namespace lumra::text
