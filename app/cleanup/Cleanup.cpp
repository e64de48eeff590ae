#include "app/cleanup/Cleanup.h"

#include "app/cleanup/TakeBack.h"
#include "app/cleanup/WordRules.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace lumra::Cleanup {

std::string_view Edit::raw(Kind kind) {
    switch (kind) {
        case Kind::filler:
            return "filler";
        case Kind::takeBack:
            return "take-back";
        case Kind::dictionary:
            return "dictionary";
    }
    return "filler";
}

std::optional<Edit::Kind> Edit::kindOf(std::string_view raw) {
    if (raw == "filler") return Kind::filler;
    if (raw == "take-back") return Kind::takeBack;
    if (raw == "dictionary") return Kind::dictionary;
    return std::nullopt;
}

const std::vector<std::string>& fillers() {
    static const std::vector<std::string> list = {"uh", "um", "uhm", "ehm", "erm", "hmm", "mhm"};
    return list;
}

const std::vector<std::string>& englishOnlyFillers() {
    static const std::vector<std::string> list = {"uh", "um"};
    return list;
}

const std::vector<std::vector<std::string>>& takeBackCues() { return Rules::cueList(); }

namespace {

constexpr const char* humPattern = "m+h?m*-?h+m+";

std::string fillerPattern(bool english) {
    std::string alternatives = humPattern;
    for (const std::string& f : fillers()) {
        bool englishOnly = false;
        for (const std::string& e : englishOnlyFillers()) englishOnly |= e == f;
        if (!english && englishOnly) continue;
        alternatives += "|" + f;
    }
    return "\\b(?<![\\p{L}\\p{N}]-)(?:" + alternatives + ")\\b(?![-][\\p{L}\\p{N}])(?:\\.\\.\\.|…|[,.])?\\s*";
}

const text::Regex& englishFillers() {
    static const auto re = text::Regex::literal(fillerPattern(true), true);
    return *re;
}
const text::Regex& anyLanguageFillers() {
    static const auto re = text::Regex::literal(fillerPattern(false), true);
    return *re;
}

bool endsSentence(char32_t c) { return c == '.' || c == '?' || c == '!'; }

std::u16string tidy(std::u16string s) {
    static const auto blanks = text::Regex::literal(" {2,}");
    static const auto blankBefore = text::Regex::literal(" ([,.?!])");
    static const auto commaBefore = text::Regex::literal(",([.?!])");
    static const auto doubleStop = text::Regex::literal("(?<!\\.)\\.\\.(?!\\.)");
    s = blanks->replaceAll(s, u" ");
    s = blankBefore->replaceAll(s, u"$1");
    s = commaBefore->replaceAll(s, u"$1");
    s = doubleStop->replaceAll(s, u".");
    std::string out = text::trimHorizontalSpace(text::toUtf8(s));
    if (!out.empty() && out.back() == ',') out.back() = '.';
    return text::toUtf16(text::capitalizeFirstLetter(out));
}

}  // namespace

bool isEnglish(const std::optional<std::string>& locale) {
    if (!locale) return true;
    std::string l = text::lower(text::trimHorizontalSpace(*locale));
    if (l.empty()) return true;
    std::vector<std::string> pieces;
    std::string cur;
    for (char c : l) {
        if (c == '_' || c == '-') {
            if (!cur.empty()) pieces.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) pieces.push_back(cur);
    return !pieces.empty() && pieces[0] == "en";
}

std::string removeFillers(std::string_view input, bool english, const std::function<void(const std::string&)>& cut) {
    const text::Regex& re = english ? englishFillers() : anyLanguageFillers();
    std::u16string s = text::toUtf16(input);
    auto found = re.findAll(s);
    if (cut)
        for (const auto& m : found)
            cut(text::trimWhitespace(text::toUtf8(std::u16string_view(s).substr(m.range.location, m.range.length))));
    if (found.empty() && !english) return std::string(input);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        int32_t p = it->range.location;
        s.erase(static_cast<std::size_t>(p), static_cast<std::size_t>(it->range.length));
        std::string before = text::trimHorizontalSpace(text::toUtf8(std::u16string_view(s).substr(0, p)));
        if (!before.empty() && !endsSentence(text::lastCodePoint(before))) continue;
        if (p >= static_cast<int32_t>(s.size())) continue;
        std::u16string_view rest = std::u16string_view(s).substr(p);
        auto g = text::graphemes(rest.substr(0, std::min<std::size_t>(rest.size(), 32)));
        if (g.empty()) continue;
        std::u16string ch(rest.substr(0, g[0].length));
        std::u16string up = text::upper(ch);
        if (up == ch) continue;
        if (text::lower(ch) != ch) continue;
        s.replace(static_cast<std::size_t>(p), ch.size(), up);
    }
    return text::toUtf8(tidy(std::move(s)));
}

Corrected correct(std::string_view input) {
    Corrected out{std::string(input), {}};
    for (int round = 0; round < 8; ++round) {
        auto fired = Rules::fireOnce(out.text);
        if (!fired) break;
        out.text = std::move(fired->first);
        out.fires.push_back(std::move(fired->second));
    }
    return out;
}

Traced traced(std::string_view input, const std::optional<std::string>& locale, bool cleanup) {
    bool english = isEnglish(locale);
    Traced out;
    std::string s(input);
    if (cleanup)
        s = removeFillers(s, english, [&](const std::string& heard) {
            out.edits.push_back({Edit::Kind::filler, heard, ""});
        });
    auto rules = WordRules::current();
    auto replaced = WordRules::replaced(s, *rules);
    s = std::move(replaced.text);
    for (auto& c : replaced.changes) out.edits.push_back({Edit::Kind::dictionary, std::move(c.heard), std::move(c.written)});
    if (cleanup && english) {
        auto corrected = correct(s);
        s = std::move(corrected.text);
        for (auto& f : corrected.fires) out.edits.push_back({Edit::Kind::takeBack, std::move(f.removed), ""});
    }
    out.text = std::move(s);
    return out;
}

std::string text(std::string_view input, const std::optional<std::string>& locale) {
    return traced(input, locale, true).text;
}

std::string cleanText(std::string_view input) { return text(input, std::nullopt); }

std::string dictionary(std::string_view input) { return WordRules::apply(input); }

std::string mend(std::string_view leftRaw, std::string_view rightRaw) {
    std::string left = text::trimHorizontalSpace(leftRaw);
    std::string right = text::trimHorizontalSpace(rightRaw);
    if (left.empty()) return text::capitalizeFirstLetter(right);
    if (endsSentence(text::lastCodePoint(left))) return left + " " + text::capitalizeFirstLetter(right);
    return left + " " + right;
}

std::string versionKey() {
    auto fingerprint = WordRules::currentFingerprint();
    if (!fingerprint) return std::string(version);
    return std::string(version) + ",rules-" + *fingerprint;
}

}  // namespace lumra::Cleanup
