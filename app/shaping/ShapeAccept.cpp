#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include "app/shaping/Shape.h"
#include "app/shaping/ShapeText.h"
#include "platform/text/Unicode.h"

// The identifier's header uses FILE without including <cstdio>.
#include <cstdio>
#include <cld2/public/compact_lang_det.h>

namespace lumra {

using namespace shapetext;

namespace {

const std::unordered_map<std::string, int>& numberWords() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string, int>();
        const char* tens[] = {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
        for (int i = 0; i < 8; ++i) (*t)[tens[i]] = 20 + 10 * i;
        const char* units[] = {"zero",    "one",     "two",       "three",    "four",    "five",    "six",
                               "seven",   "eight",   "nine",      "ten",      "eleven",  "twelve",  "thirteen",
                               "fourteen", "fifteen", "sixteen",   "seventeen", "eighteen", "nineteen"};
        for (int i = 0; i < 20; ++i) (*t)[units[i]] = i;
        const char* ordinals[] = {"first",      "second",     "third",      "fourth",      "fifth",
                                  "sixth",      "seventh",    "eighth",     "ninth",       "tenth",
                                  "eleventh",   "twelfth",    "thirteenth", "fourteenth",  "fifteenth",
                                  "sixteenth",  "seventeenth", "eighteenth", "nineteenth", "twentieth"};
        for (int i = 0; i < 20; ++i) (*t)[ordinals[i]] = i + 1;
        return t;
    }();
    return *table;
}

bool isTens(const std::string& w) {
    static const std::unordered_set<std::string> tens = {"twenty", "thirty", "forty",   "fifty",
                                                         "sixty",  "seventy", "eighty", "ninety"};
    return tens.count(w) > 0;
}

const std::u16string openers = u"\"'\u201C\u2018([\u00AB*\u2022-\u2013\u2014";
const std::u16string closers = u"\"'\u201D\u2019)]\u00BB";

bool in(const std::u16string& set, UChar32 c) { return c <= 0xFFFF && set.find(static_cast<char16_t>(c)) != std::u16string::npos; }

bool isEnder(UChar32 c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }

std::string trimSet(std::string_view w, const std::u16string& set) {
    auto cps = codePoints(w);
    std::size_t a = 0, b = cps.size();
    while (a < b && in(set, cps[a].c)) ++a;
    while (b > a && in(set, cps[b - 1].c)) --b;
    if (a == b) return {};
    return std::string(w.substr(cps[a].at, cps[b - 1].at + cps[b - 1].len - cps[a].at));
}

std::string wordKey(std::string_view word, bool possessive) {
    std::string s = text::lower(word);
    // ’ → '
    std::string t;
    for (auto& cp : codePoints(s)) {
        if (cp.c == 0x2019) t += '\'';
        else t.append(s, cp.at, cp.len);
    }
    auto cps = codePoints(t);
    std::size_t a = 0, b = cps.size();
    auto strip = [](UChar32 c) { return c != '\'' && text::isPunctuationOrSymbol(c); };
    while (a < b && strip(cps[a].c)) ++a;
    while (b > a && strip(cps[b - 1].c)) --b;
    std::string r = a == b ? std::string() : t.substr(cps[a].at, cps[b - 1].at + cps[b - 1].len - cps[a].at);
    std::size_t x = 0, y = r.size();
    while (x < y && r[x] == '\'') ++x;
    while (y > x && r[y - 1] == '\'') --y;
    r = r.substr(x, y - x);
    if (possessive && r.size() >= 2 && r.compare(r.size() - 2, 2, "'s") == 0) r.resize(r.size() - 2);
    return r;
}

bool isFirstPerson(const std::string& key) {
    return key == "i" || key == "i'm" || key == "i'll" || key == "i've" || key == "i'd";
}

bool isWeWord(const std::string& key) {
    static const std::unordered_set<std::string> we = {"we", "we're", "we've", "we'll", "we'd",
                                                       "our", "ours", "ourselves", "us", "let's"};
    return we.count(key) > 0;
}

std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern, uint32_t flags = 0) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(pattern, flags, pe, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

icu::UnicodeString escapeRegex(const icu::UnicodeString& s) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        if (c < 0x80 && !u_isalnum(c) && c != ' ') out.append(u'\\');
        out.append(c);
        i += U16_LENGTH(c);
    }
    return out;
}

std::string collapse(std::string_view entry) {
    std::string out;
    for (auto& piece : text::splitWhitespace(entry)) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}


}  // namespace

std::vector<std::string> Shape::tokens(std::string_view text) { return text::splitWhitespace(text); }

std::optional<std::string> Shape::language(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    CLD2::Language top3[3];
    int percent3[3] = {0, 0, 0};
    double scores3[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    // Plain text, no hints: the answer must rest on the words alone. Invalid UTF-8 gives
    // an unknown, unreliable answer.
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, nullptr, 0, top3,
                                            percent3, scores3, nullptr, &textBytes, &reliable, &validPrefix);
    if (!reliable || top3[0] == CLD2::UNKNOWN_LANGUAGE || percent3[0] < 90) return std::nullopt;
    const char* code = CLD2::LanguageCode(top3[0]);
    if (!code || !*code) return std::nullopt;
    std::string result = code;
    // "xx-…" names a script, not a language.
    if (result.rfind("xx-", 0) == 0) return std::nullopt;
    if (result == "nn" || result == "no") result = "nb";
    return result;
}

std::vector<std::string> Shape::numbersList(std::string_view text) {
    std::vector<std::string> result;
    static const auto pattern = compile(u"\\p{L}+|[0-9]+");
    if (!pattern) return result;
    icu::UnicodeString low = u(text);
    low.toLower();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(low, status));
    if (U_FAILURE(status)) return result;
    struct Pending {
        std::size_t index = 0;
        int32_t end = 0;
    };
    // A plain flag rather than std::optional: GCC 12 warns falsely about the latter here.
    bool hasPending = false;
    Pending pending;
    while (m->find()) {
        int32_t s = m->start(status), e = m->end(status);
        icu::UnicodeString word = low.tempSubStringBetween(s, e);
        UChar32 first = word.char32At(0);
        if (isNumeric(first)) {
            std::string digits = utf8(word);
            std::size_t nz = digits.find_first_not_of('0');
            digits = nz == std::string::npos ? "0" : digits.substr(nz);
            result.push_back(digits);
            hasPending = false;
            continue;
        }
        std::string w = utf8(word);
        auto it = numberWords().find(w);
        if (it == numberWords().end()) {
            hasPending = false;
            continue;
        }
        if (hasPending && it->second >= 1 && it->second <= 9 && !isTens(w) &&
            w != "first" && w != "second" && w != "third" && w != "fourth" && w != "fifth" && w != "sixth" &&
            w != "seventh" && w != "eighth" && w != "ninth") {
            icu::UnicodeString between = low.tempSubStringBetween(pending.end, s);
            if (between == u"-" || between == u" ") {
                int value = std::stoi(result[pending.index]) + it->second;
                result[pending.index] = std::to_string(value);
                hasPending = false;
                continue;
            }
        }
        result.push_back(std::to_string(it->second));
        hasPending = isTens(w);
        if (hasPending) pending = Pending{result.size() - 1, e};
    }
    return result;
}

std::vector<std::string> Shape::capitalised(std::string_view text) {
    std::vector<std::string> out;
    // Lines at every line-break character; each starts a sentence.
    std::vector<std::string> lines(1);
    for (auto& cp : codePoints(text)) {
        if (isLineBreak(cp.c)) lines.emplace_back();
        else lines.back().append(text.substr(cp.at, cp.len));
    }
    for (auto& line : lines) {
        bool start = true;
        for (auto& w : tokens(line)) {
            std::string t = trimSet(w, openers);
            auto cps = codePoints(t);
            std::optional<std::size_t> firstLetter;
            for (std::size_t i = 0; i < cps.size(); ++i)
                if (text::isLetter(cps[i].c)) {
                    firstLetter = i;
                    break;
                }
            if (firstLetter) {
                if (!start && *firstLetter == 0 && text::isUppercase(cps[0].c) && !isFirstPerson(wordKey(t, true)))
                    out.push_back(t);
            }
            std::string closed = trimSet(w, closers);
            auto ccps = codePoints(closed);
            if (!ccps.empty() && isEnder(ccps.back().c)) start = true;
            else if (firstLetter) start = false;
        }
    }
    return out;
}

std::vector<std::string> Shape::names(std::string_view text, const std::vector<std::string>& dictionary) {
    std::vector<std::string> result;
    if (dictionary.empty()) return result;
    std::string foldedText = fold(text);
    icu::UnicodeString folded = u(foldedText);
    for (auto& entry : dictionary) {
        std::string collapsed = collapse(entry);
        if (collapsed.empty()) continue;
        if (std::find(result.begin(), result.end(), collapsed) != result.end()) continue;
        std::string foldedEntry = fold(collapsed);
        // Cheap first: an entry that is not even a substring cannot be a whole word of it.
        if (foldedText.find(foldedEntry) == std::string::npos) continue;
        icu::UnicodeString pattern = u"(?<![\\p{L}\\p{N}])";
        pattern += escapeRegex(u(foldedEntry));
        pattern += u"(?![\\p{L}\\p{N}])";
        auto p = compile(pattern);
        if (!p) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(p->matcher(folded, status));
        if (U_SUCCESS(status) && m->find()) result.push_back(collapsed);
    }
    return result;
}

std::optional<std::string> Shape::accept(std::string_view input, std::string_view output,
                                         const std::vector<std::string>& dictionary) {
    std::string out = text::trimWhitespace(output);
    if (out.empty()) return "empty";
    int wIn = wordCount(input);
    int wOut = wordCount(out);
    if (wOut == 0) return "empty";
    if (wIn < wOut) return "longer";
    if (wIn >= 30 && 0.2 * wIn > wOut) return "shorter";
    if (wIn >= 6) {
        if (auto a = language(input)) {
            if (auto b = language(out); b && *b != *a) return "language";
        }
    }

    // Numbers, with list markers 1., 2., … taken out of the answer's numbers.
    auto allowedList = numbersList(input);
    std::set<std::string> allowed(allowedList.begin(), allowedList.end());
    std::vector<std::string> markers;
    static const auto markerPattern = compile(u"(?:^|[.!?:\u2026]\\s+|\\n\\s*)([1-9])[.)](?=\\s|$)", UREGEX_MULTILINE);
    if (markerPattern) {
        icu::UnicodeString o = u(out);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(markerPattern->matcher(o, status));
        if (U_SUCCESS(status)) {
            while (m->find()) markers.push_back(utf8(m->group(1, status)));
        }
        for (std::size_t i = 0; i < markers.size(); ++i)
            if (markers[i] != std::to_string(i + 1)) {
                markers.clear();
                break;
            }
    }
    auto found = numbersList(out);
    for (auto& marker : markers) {
        auto it = std::find(found.begin(), found.end(), marker);
        if (it != found.end()) found.erase(it);
    }
    for (auto& n : found)
        if (!allowed.count(n)) return "number";

    std::set<std::string> keys;
    for (auto& t : tokens(input)) keys.insert(wordKey(t, true));
    for (auto& w : capitalised(out))
        if (!keys.count(wordKey(w, true))) return "name";

    auto knownList = names(input, dictionary);
    std::set<std::string> known(knownList.begin(), knownList.end());
    for (auto& n : names(out, dictionary))
        if (!known.count(n)) return "name";

    for (auto& t : tokens(input))
        if (isWeWord(wordKey(t, false))) return std::nullopt;
    for (auto& t : tokens(out))
        if (isWeWord(wordKey(t, false))) return "we";
    return std::nullopt;
}

}  // namespace lumra
