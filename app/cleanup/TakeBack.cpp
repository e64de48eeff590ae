#include "app/cleanup/TakeBack.h"

#include <algorithm>
#include <functional>

#include "app/cleanup/Lexicon.h"
#include "platform/text/Regex.h"

namespace lumra::Cleanup::Rules {

namespace {
WordSet set(std::initializer_list<const char*> words) {
    WordSet s;
    for (const char* w : words) s.insert(w);
    return s;
}
bool has(const WordSet& s, const std::string& w) { return s.count(w) != 0; }
}  // namespace

const std::vector<std::vector<std::string>>& cueList() {
    static const std::vector<std::vector<std::string>> cues = [] {
        std::vector<std::vector<std::string>> out;
        for (const char* phrase : {"no i mean", "no make that", "actually no", "scratch that", "or rather", "make that",
                                   "no wait", "no sorry", "sorry no", "i meant", "i mean", "actually", "sorry", "wait",
                                   "no"})
            out.push_back(text::split(phrase, ' '));
        return out;
    }();
    return cues;
}

const WordSet& interjections() {
    static const WordSet s = set({"oh", "uh", "um", "ah", "well"});
    return s;
}
const WordSet& numberWords() {
    static const WordSet s = set(
        {"zero",     "one",       "two",       "three",      "four",       "five",       "six",        "seven",
         "eight",    "nine",      "ten",       "eleven",     "twelve",     "thirteen",   "fourteen",   "fifteen",
         "sixteen",  "seventeen", "eighteen",  "nineteen",   "twenty",     "thirty",     "forty",      "fifty",
         "sixty",    "seventy",   "eighty",    "ninety",     "hundred",    "thousand",   "million",    "first",
         "second",   "third",     "fourth",    "fifth",      "sixth",      "seventh",    "eighth",     "ninth",
         "tenth",    "eleventh",  "twelfth",   "thirteenth", "fourteenth", "fifteenth",  "sixteenth",  "seventeenth",
         "eighteenth", "nineteenth", "twentieth", "thirtieth", "noon",     "midnight"});
    return s;
}
const WordSet& timeGlue() {
    static const WordSet s = set({"half", "quarter", "past", "to", "and", "o'clock", "oclock", "am", "pm", "a"});
    return s;
}
const WordSet& colours() {
    static const WordSet s = set(
        {"red", "blue", "green", "yellow", "black", "white", "orange", "purple", "pink", "brown", "grey", "gray"});
    return s;
}
const WordSet& days() {
    static const WordSet s = set({"today", "tomorrow", "yesterday", "tonight"});
    return s;
}
const std::vector<std::pair<std::string, WordSet>>& kinds() {
    static const std::vector<std::pair<std::string, WordSet>> k = {
        {"weekday", set({"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})},
        {"month", set({"january", "february", "march", "april", "may", "june", "july", "august", "september",
                       "october", "november", "december"})},
        {"colour", colours()},
        {"day", days()}};
    return k;
}
// One list of function words serves both the take-back rules and the lexicon.
const WordSet& function() { return WordHearing::Lexicon::function(); }
const std::unordered_map<std::string, WordSet>& skipAfter() {
    static const std::unordered_map<std::string, WordSet> m = {
        {"i mean", set({"it", "that", "this", "well", "business", "what", "you", "to", "i", "like", "roughly", "about",
                        "the", "a"})},
        {"i meant", set({"it", "that", "to", "what"})},
        {"sorry", set({"i", "i'm", "about", "but", "if", "that", "we", "you", "it"})},
        {"wait", set({"for", "until", "till", "a", "and", "to", "outside"})},
        {"actually", set({"i", "it", "we", "that", "this", "the", "a", "you", "they", "there", "is", "was", "not",
                          "quite", "pretty", "really"})},
        {"no", set({"one", "doubt", "way", "idea", "problem", "worries", "matter", "longer", "more", "less", "one's",
                    "thanks", "i", "it", "not"})}};
    return m;
}
const WordSet& vocatives() {
    static const WordSet s = set({"mom",  "mum",  "mommy", "mummy", "mama", "dad",  "daddy",  "papa",   "babe",
                                  "baby", "honey", "hun",  "love",  "sweetie", "sweetheart", "darling", "dear", "guys",
                                  "man",  "dude", "mate",  "bro",   "sis",  "pal",  "bud",    "buddy",  "sir",
                                  "ma'am", "madam", "boss", "team", "all",  "everyone", "everybody", "folks", "y'all"});
    return s;
}
const WordSet& questionWords() {
    static const WordSet s = set({"what", "when", "where", "which", "who", "whom", "whose", "why", "how", "what's",
                                  "when's", "where's", "who's", "how's"});
    return s;
}
const WordSet& beOpeners() {
    static const WordSet s = set({"is", "are", "was", "were", "am", "isn't", "aren't", "wasn't", "weren't"});
    return s;
}
const WordSet& auxOpeners() {
    static const WordSet s = set({"do",    "does",    "did",     "can",      "could",   "will",     "would",
                                  "should", "shall",  "have",    "has",      "had",     "may",      "might",
                                  "must",  "don't",   "doesn't", "didn't",   "can't",   "couldn't", "won't",
                                  "wouldn't", "shouldn't", "haven't", "hasn't"});
    return s;
}
const WordSet& repairCues() {
    static const WordSet s = set({"i mean", "i meant", "or rather", "scratch that", "make that", "sorry"});
    return s;
}
const WordSet& questionLeadIns() {
    static const WordSet s = set({"so", "and", "but", "or", "oh", "ok", "okay", "well", "hey", "then", "also", "wait",
                                  "sorry", "right", "now", "quick", "question"});
    return s;
}
const WordSet& clauseVerbs() {
    static const WordSet s = set(
        {"is",       "are",     "was",      "were",     "will",      "would",     "can",        "could",
         "should",   "shall",   "might",    "must",     "has",       "have",      "had",        "does",
         "do",       "did",     "isn't",    "aren't",   "wasn't",    "weren't",   "won't",      "wouldn't",
         "can't",    "couldn't", "shouldn't", "doesn't", "don't",    "didn't",    "hasn't",     "haven't",
         "he's",     "she's",   "it's",     "that's",   "there's",   "here's",    "what's",     "who's",
         "everyone's", "everybody's", "nobody's", "somebody's", "someone's", "anyone's"});
    return s;
}
const WordSet& clauseOpeners() {
    static const WordSet s = set({"works",  "work",   "worked",   "suits",    "suit",   "sounds", "looks",
                                  "seems",  "fits",   "gets",     "goes",     "starts", "ends",   "opens",
                                  "closes", "begins", "finishes", "arrives",  "leaves", "lands",  "comes",
                                  "happens", "means", "says",     "feels",    "clashes"});
    return s;
}
const WordSet& subjectPronouns() {
    static const WordSet s = set({"i",      "we",     "you",    "he",     "she",    "they",    "i'm",    "i'll",
                                  "i've",   "i'd",    "we're",  "we'll",  "we've",  "we'd",    "you're", "you'll",
                                  "you've", "you'd",  "he's",   "she's",  "they're", "they'll", "they've"});
    return s;
}
const WordSet& tagVerbs() {
    static const WordSet s = set({"think", "guess",  "believe", "suppose", "reckon", "hope",   "bet",
                                  "figure", "assume", "say",    "said",    "mean",   "meant",  "know",
                                  "heard", "recall", "remember", "thought", "figured", "afraid"});
    return s;
}
const WordSet& scopeWords() {
    static const WordSet s = set({"mondays", "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays", "sundays",
                                  "weekends", "weekdays", "holidays", "mornings", "afternoons", "evenings", "nights"});
    return s;
}
const WordSet& rateUnits() {
    static const WordSet s = set({"second", "minute", "hour", "day", "night", "week", "month", "year", "person", "head",
                                  "piece", "kilo", "pound", "mile", "litre", "liter", "gallon"});
    return s;
}
const WordSet& clauseJoins() {
    static const WordSet s = set({"and", "or", "nor", "but", "so", "because", "cause", "since", "if", "when", "whenever",
                                  "before", "after", "until", "till", "unless", "while", "once", "though", "although",
                                  "as", "then"});
    return s;
}
const WordSet& placeWords() {
    static const WordSet s = set({"to", "in", "on", "at", "from", "with", "into", "onto", "via"});
    return s;
}

namespace {

const WordSet& hourWords() {
    static const WordSet s = set({"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                                  "eleven", "twelve", "noon", "midnight"});
    return s;
}
const WordSet& timeUnits() {
    static const WordSet s = set({"am", "pm", "o'clock", "oclock"});
    return s;
}

const text::Regex& wordRegex() {
    static const auto re = text::Regex::literal("[\\p{L}\\p{N}$][\\p{L}\\p{N}'’:.$%]*[\\p{L}\\p{N}%]|[\\p{L}\\p{N}]");
    return *re;
}

bool numberPattern(const std::string& lower) {
    static const auto re = text::Regex::literal("^\\$?\\d+([.:,]\\d+)?(st|nd|rd|th|am|pm|%)?$");
    return re->search(text::toUtf16(lower));
}

bool isSpaceUnit(char16_t c) { return c < 0xD800 || c > 0xDFFF ? text::isHorizontalSpace(c) : false; }

bool firstUpper(const W& w) { return text::startsUppercase(w.text); }

}  // namespace

std::vector<W> words(std::string_view input) {
    std::u16string s = text::toUtf16(input);
    std::vector<W> out;
    for (const auto& m : wordRegex().findAll(s)) {
        W w;
        w.text = text::toUtf8(std::u16string_view(s).substr(m.range.location, m.range.length));
        w.lower = text::replaceAll(text::lower(w.text), "’", "'");
        w.range = m.range;
        if (m.range.location == 0) {
            w.sentenceStart = true;
        } else {
            int32_t k = m.range.location - 1;
            while (k >= 0 && isSpaceUnit(s[static_cast<std::size_t>(k)])) --k;
            if (k < 0) {
                w.sentenceStart = true;
            } else {
                char16_t c = s[static_cast<std::size_t>(k)];
                w.sentenceStart = c == u'.' || c == u'!' || c == u'?';
            }
        }
        out.push_back(std::move(w));
    }
    return out;
}

bool isNumberish(const W& w) { return has(numberWords(), w.lower) || numberPattern(w.lower); }

bool isRange(const std::vector<W>& ws) {
    auto wholeHour = [](const std::string& t) {
        std::size_t i = 0;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i == t.size()) return false;
        long v = 0;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
            if (v > 1000) return false;
        }
        return v >= 1 && v <= 12;
    };
    for (std::size_t k = 0; k < ws.size(); ++k) {
        if (ws[k].lower != "to") continue;
        bool clock = k > 0 && k + 1 < ws.size() &&
                     (has(numberWords(), ws[k - 1].lower) || ws[k - 1].lower == "half" || ws[k - 1].lower == "quarter") &&
                     (has(hourWords(), ws[k + 1].lower) || wholeHour(ws[k + 1].lower));
        if (!clock) return true;
    }
    return false;
}

std::optional<std::string> kind(const std::vector<W>& ws) {
    if (ws.empty()) return std::nullopt;
    bool all = true, any = false;
    for (const W& w : ws) {
        bool n = isNumberish(w);
        any |= n;
        all &= n || has(timeGlue(), w.lower);
    }
    if (all && any && (isNumberish(ws[0]) || ws[0].lower == "half" || ws[0].lower == "quarter"))
        return std::string(isRange(ws) ? "range" : "number");
    if (ws.size() == 1) {
        for (const auto& [name, words] : kinds())
            if (has(words, ws[0].lower)) return name;
        if (firstUpper(ws[0]) && !ws[0].sentenceStart && ws[0].lower != "i") return std::string("name");
        return std::nullopt;
    }
    if (ws.size() == 2) {
        bool ok = true;
        for (const W& w : ws) ok &= firstUpper(w) && !w.sentenceStart && w.lower != "i";
        if (ok) return std::string("name");
    }
    return std::nullopt;
}

std::optional<std::string> headKind(const std::vector<W>& ws) {
    if (ws.size() != 2) return std::nullopt;
    auto k = kind({ws[0]});
    if (!k) return std::nullopt;
    return *k + ":" + ws[1].lower;
}

std::optional<std::pair<std::string, int>> sameKind(const std::vector<W>& x, const std::vector<W>& y) {
    if (y.empty()) return std::nullopt;
    std::vector<W> yy(y.begin(), y.begin() + static_cast<long>(std::min(x.size(), y.size())));
    if (x.size() == yy.size()) {
        bool same = true;
        for (std::size_t i = 0; i < x.size(); ++i) same &= x[i].lower == yy[i].lower;
        if (same) return std::nullopt;
    }
    if (x.size() == 2) {
        auto hx = headKind(x);
        if (hx) {
            auto hy = headKind(yy);
            if (hy && *hy == *hx) return std::make_pair(*hx, 2);
        }
    }
    auto kx = kind(x);
    if (!kx) return std::nullopt;
    auto ky = kind(yy);
    if (ky) {
        auto hasTo = [](const std::vector<W>& ws) {
            return std::any_of(ws.begin(), ws.end(), [](const W& w) { return w.lower == "to"; });
        };
        if (*kx == *ky || (hasTo(x) && hasTo(yy))) return std::make_pair(*kx, static_cast<int>(yy.size()));
        return std::nullopt;
    }
    auto k1 = kind({y[0]});
    if (k1 && *k1 == *kx) return std::make_pair(*kx, 1);
    return std::nullopt;
}

bool neverCapitalised(const W& w) {
    if (w.lower == "i") return false;
    if (isNumberish(w)) return true;
    return has(timeGlue(), w.lower) || has(function(), w.lower) || has(colours(), w.lower) || has(days(), w.lower);
}

bool redoesRange(const std::vector<W>& ws, int xFirst, int yLast) {
    int n = static_cast<int>(ws.size());
    int yEnd = yLast;
    while (yEnd + 1 < n && yEnd + 1 >= 0 && has(timeUnits(), ws[yEnd + 1].lower)) ++yEnd;
    int next = yEnd + 1;
    auto valid = [&](int i) { return i >= 0 && i < n; };
    if (!valid(xFirst) || !isNumberish(ws[xFirst]) || xFirst < 2) return false;
    if (ws[xFirst - 1].lower != "and" && ws[xFirst - 1].lower != "to") return false;
    if (!isNumberish(ws[xFirst - 2]) && !has(timeUnits(), ws[xFirst - 2].lower)) return false;
    if (!valid(next) || (ws[next].lower != "and" && ws[next].lower != "to")) return false;
    if (!valid(yEnd + 2)) return false;
    return isNumberish(ws[yEnd + 2]);
}

// ---------------------------------------------------------------- fireOnce

namespace {

enum class Ask { suggestion, question };

bool startsWithAny(std::u16string_view s, std::u16string_view chars) {
    return !s.empty() && chars.find(s[0]) != std::u16string_view::npos;
}

std::u16string trimBlanks(std::u16string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && isSpaceUnit(s[a])) ++a;
    while (b > a && isSpaceUnit(s[b - 1])) --b;
    return std::u16string(s.substr(a, b - a));
}

bool hasAnyOf(std::u16string_view s, std::u16string_view chars) {
    return s.find_first_of(chars) != std::u16string_view::npos;
}

struct Call {
    std::string input;
    std::u16string ns;
    std::vector<W> ws;
    const text::WordTagger& tagger;
    int n = 0;
    // The classes of ws read in context, made when a rule first asks.
    mutable std::optional<std::vector<text::LexicalClass>> classes;

    std::u16string between(int from, int to) const {
        if (to <= from) return {};
        return ns.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    text::LexicalClass tag(const W& w) const {
        if (ws.empty() || &w < ws.data() || &w >= ws.data() + ws.size()) return tagger.lexicalClass(w.text);
        if (!classes) {
            std::vector<std::string> texts;
            texts.reserve(ws.size());
            for (const W& x : ws) texts.push_back(x.text);
            classes = tagger.lexicalClasses(texts);
        }
        auto i = static_cast<std::size_t>(&w - ws.data());
        return i < classes->size() ? (*classes)[i] : tagger.lexicalClass(w.text);
    }
    bool nounLike(const W& w, text::LexicalClass wanted) const { return tag(w) == wanted; }
    bool endsClause(const W& w) const {
        std::u16string rest = trimBlanks(std::u16string_view(ns).substr(static_cast<std::size_t>(w.range.end())));
        return rest.empty() || startsWithAny(rest, u",.?!;");
    }
    text::NameType nameType(const std::string& in, int32_t offset) const {
        for (const W& w : words(in))
            if (w.range.location <= offset && offset < w.range.end()) return tagger.nameType(w.text);
        return text::NameType::none;
    }
};

std::optional<Ask> opening(const std::vector<W>& ws, int i, const std::function<bool(const W&)>& verb) {
    const W& w = ws[i];
    const W* next = i + 1 < static_cast<int>(ws.size()) ? &ws[i + 1] : nullptr;
    if ((w.lower == "how" || w.lower == "what") && next && (next->lower == "about" || next->lower == "if"))
        return Ask::suggestion;
    if (has(questionWords(), w.lower) || has(beOpeners(), w.lower)) return Ask::question;
    if (has(auxOpeners(), w.lower)) {
        if (!next) return std::nullopt;
        if (w.lower == "may" && (isNumberish(*next) || (next->lower == "the" && i + 2 < static_cast<int>(ws.size()) &&
                                                        isNumberish(ws[i + 2]))))
            return std::nullopt;
        if ((w.lower == "do" || w.lower == "have") && (next->lower == "it" || next->lower == "this" || next->lower == "that"))
            return std::nullopt;
        if (has(clauseVerbs(), next->lower)) return std::nullopt;
        if (verb(*next)) return std::nullopt;
        return Ask::question;
    }
    return std::nullopt;
}

class Judge {
public:
    Judge(const Call& call, int z, const std::vector<std::string>& cue) : c_(call), ws_(call.ws), z_(z), cue_(cue) {
        end_ = z + static_cast<int>(cue.size());
        cueText_ = text::join(cue, " ");
        cueEnd_ = ws_[end_ - 1].range.end();
        y_ = z;
        while (y_ > 0 && has(interjections(), ws_[y_ - 1].lower)) --y_;
        removedStart_ = y_ < z ? ws_[y_].range.location : ws_[z].range.location;
        sentStart_ = 0;
        for (int i = y_ - 1; i >= 1; --i)
            if (ws_[i].sentenceStart) {
                sentStart_ = i;
                break;
            }
    }

    std::optional<std::pair<std::string, Fire>> judge() {
        int beforeCount = y_;
        int afterCount = c_.n - end_;
        if (beforeCount == 0 || afterCount == 0) return std::nullopt;
        const W& a0 = ws_[end_];
        const W& last = ws_[y_ - 1];
        // Ordinary speech.
        auto skip = skipAfter().find(cueText_);
        if (skip != skipAfter().end() && has(skip->second, a0.lower)) return std::nullopt;
        if (cueText_.rfind("i mean", 0) == 0 && (last.lower == "what" || last.lower == "if" || last.lower == "you"))
            return std::nullopt;
        bool sorry = cueText_.find("sorry") != std::string::npos;
        if (sorry && has(vocatives(), a0.lower)) return std::nullopt;
        if (sorry) {
            auto k = kind({a0});
            if (k && *k == "name") {
                bool place = false;
                if (beforeCount > 1 && has(placeWords(), ws_[y_ - 2].lower)) {
                    auto t = c_.nameType(c_.input, a0.range.location);
                    if (t == text::NameType::personalName) {
                        place = false;
                    } else if (t == text::NameType::placeName || t == text::NameType::organizationName) {
                        place = true;
                    } else {
                        std::u16string probe = c_.ns;
                        probe.erase(static_cast<std::size_t>(last.range.location),
                                    static_cast<std::size_t>(a0.range.location - last.range.location));
                        auto t2 = c_.nameType(text::toUtf8(probe), last.range.location);
                        place = t2 == text::NameType::placeName || t2 == text::NameType::organizationName;
                    }
                }
                auto single = [](const W& w) { return text::graphemes(text::toUtf16(w.text)).size() == 1; };
                if (!place && !(single(last) && single(a0))) return std::nullopt;
            }
        }
        if (!questionGuard()) return std::nullopt;
        if (afterCount >= 2) {
            if (auto f = restart()) return f;
            if (auto f = repeatedSwap()) return f;
        }
        if (auto f = sameKindSwap()) return f;
        if (cueText_ != "no")
            if (auto f = nounSwap()) return f;
        return std::nullopt;
    }

private:
    // False rejects the cue: a plain answer to a question.
    bool questionGuard() {
        int w = y_ - 1;
        if (w < sentStart_ || ws_[w].range.end() >= removedStart_) return true;
        if (!hasAnyOf(c_.between(ws_[w].range.end(), removedStart_), u"?") || sentStart_ == w) return true;
        bool atStart = true;
        auto verb = [this](const W& x) { return c_.nounLike(x, text::LexicalClass::verb); };
        for (int i = sentStart_; i <= y_ - 2; ++i) {
            bool leadIn = false;
            if (atStart) {
                if (has(questionLeadIns(), ws_[i].lower)) {
                    leadIn = true;
                } else {
                    auto ask = opening(ws_, i, verb);
                    if (ask == Ask::suggestion) return true;
                    if (ask == Ask::question) return has(repairCues(), cueText_);
                }
            }
            if (i == y_ - 2) return true;
            atStart = hasAnyOf(c_.between(ws_[i].range.end(), ws_[i + 1].range.location), u",;:") || leadIn;
        }
        return true;
    }

    bool gapClear(int xLastEnd, std::u16string_view extra) const {
        std::u16string gap = c_.between(xLastEnd, removedStart_);
        for (char16_t ch : gap)
            if (!isSpaceUnit(ch) && extra.find(ch) == std::u16string_view::npos) return false;
        return true;
    }

    std::optional<std::pair<std::string, Fire>> restart() {
        int v = 0;
        for (int i = z_ - 1; i >= 1; --i)
            if (ws_[i].sentenceStart) {
                v = i;
                break;
            }
        int count = z_ - v;
        const W& a0 = ws_[end_];
        const W& a1 = ws_[end_ + 1];
        for (int r = count - 2; r >= 0; --r) {
            const W& c0 = ws_[v + r];
            const W& c1 = ws_[v + r + 1];
            if (c0.lower != a0.lower || c1.lower != a1.lower) continue;
            if (r > 0 && !hasAnyOf(c_.between(ws_[v + r - 1].range.end(), c0.range.location), u",;:")) continue;
            if ((count - r) + static_cast<int>(cue_.size()) > 10) continue;
            return cut(c0.range.location, "restart", {});
        }
        return std::nullopt;
    }

    std::optional<std::pair<std::string, Fire>> repeatedSwap() {
        int beforeCount = y_;
        for (int m = std::min(beforeCount, 4) - 1; m >= 1; --m) {
            int idx = beforeCount - m - 1;
            if (ws_[idx].lower != ws_[end_].lower) continue;
            std::vector<W> x(ws_.begin() + (beforeCount - m), ws_.begin() + beforeCount);
            if (!gapClear(x.back().range.end(), u",.?!;")) continue;
            std::vector<W> y(ws_.begin() + end_ + 1, ws_.end());
            auto same = sameKind(x, y);
            if (!same) continue;
            auto [k, count] = *same;
            if (k == "name" && !c_.endsClause(ws_[end_ + 1])) continue;
            if (redoesRange(ws_, y_ - m, end_ + count)) continue;
            if (!standsIn(end_ + 1, count, k, y_ - m - 1)) continue;
            std::vector<W> swapped(ws_.begin() + end_ + 1, ws_.begin() + end_ + 1 + count);
            return cut(ws_[idx].range.location, "swap: " + k + ", repeated \"" + ws_[idx].text + "\"", swapped);
        }
        return std::nullopt;
    }

    std::optional<std::pair<std::string, Fire>> sameKindSwap() {
        int beforeCount = y_;
        for (int d = std::min(beforeCount, 3); d >= 1; --d) {
            std::vector<W> x(ws_.begin() + (beforeCount - d), ws_.begin() + beforeCount);
            if (!gapClear(x.back().range.end(), u",.?!;")) continue;
            std::vector<W> y(ws_.begin() + end_, ws_.end());
            auto same = sameKind(x, y);
            if (!same) continue;
            auto [k, count] = *same;
            if (k == "name" && !c_.endsClause(ws_[end_])) continue;
            if (redoesRange(ws_, y_ - d, end_ + count - 1)) continue;
            if (!standsIn(end_, count, k, y_ - d)) continue;
            std::vector<W> swapped(ws_.begin() + end_, ws_.begin() + end_ + count);
            return cut(x[0].range.location, "swap: " + k, swapped);
        }
        return std::nullopt;
    }

    std::optional<std::pair<std::string, Fire>> nounSwap() {
        const W& last = ws_[y_ - 1];
        const W& a0 = ws_[end_];
        if (!c_.endsClause(a0)) return std::nullopt;
        if (!gapClear(last.range.end(), u",.")) return std::nullopt;
        if (has(function(), last.lower) || has(function(), a0.lower) || has(vocatives(), a0.lower)) return std::nullopt;
        auto ka = kind({a0});
        if (ka && *ka == "name") {
            auto kl = kind({last});
            if (!kl || *kl != "name") return std::nullopt;
        }
        if (!c_.nounLike(last, text::LexicalClass::noun) || !c_.nounLike(a0, text::LexicalClass::noun))
            return std::nullopt;
        return cut(last.range.location, "swap: noun", {});
    }

    // Whether the words after the cue really stand in for the taken-back ones.
    bool standsIn(int from, int count, const std::string& k, int xFirst) {
        int n = c_.n;
        std::string head = k.substr(0, k.find(':'));
        int yEnd = from + count - 1;
        if (head == "number" || head == "range") {
            while (yEnd + 1 < n) {
                std::u16string rest = trimBlanks(std::u16string_view(c_.ns).substr(static_cast<std::size_t>(ws_[yEnd].range.end())));
                if (rest.empty() || startsWithAny(rest, u",.?!;")) break;
                const W& nx = ws_[yEnd + 1];
                if (!(has(numberWords(), nx.lower) || numberPattern(nx.lower) || has(timeUnits(), nx.lower))) break;
                ++yEnd;
            }
        }
        if (c_.endsClause(ws_[yEnd])) return true;
        for (int kk = yEnd + 1; kk < n; ++kk) {
            if (has(scopeWords(), ws_[kk].lower)) return false;
            if (c_.endsClause(ws_[kk])) break;
        }
        bool result = false;
        bool after = false;
        int K = yEnd + 1;
        auto computeResult = [&] {
            result = true;
            for (int j = sentStart_; j < xFirst; ++j) {
                const W& w = ws_[j];
                auto kj = kind({w});
                bool pass = has(interjections(), w.lower) || (kj && *kj == head) ||
                            (head == "number" && has(timeGlue(), w.lower));
                if (!pass) {
                    result = false;
                    break;
                }
            }
        };
        auto computeAfter = [&] {
            int kk = yEnd + 1;
            if (kk >= n || head == "weekday" || head == "month" || head == "day") {
                after = false;
                return;
            }
            const W& next = ws_[kk];
            if (has(subjectPronouns(), next.lower) && kk + 1 < n &&
                c_.tag(ws_[kk + 1]) == text::LexicalClass::verb && !has(clauseVerbs(), ws_[kk + 1].lower)) {
                after = true;
            } else if (next.lower == "who" || next.lower == "whom" || next.lower == "whose" || next.lower == "which" ||
                       next.lower == "that") {
                after = true;
            } else if (next.lower.size() >= 2 && next.lower.compare(next.lower.size() - 2, 2, "ed") == 0 &&
                       c_.tag(next) == text::LexicalClass::verb) {
                after = !c_.endsClause(next);
            } else {
                after = false;
            }
        };
        auto plainNoun = [&](const W& w) {
            return text::isLowercase(text::firstCodePoint(w.text)) && !has(function(), w.lower) &&
                   !has(clauseVerbs(), w.lower) && !has(clauseOpeners(), w.lower) && !has(subjectPronouns(), w.lower) &&
                   c_.nounLike(w, text::LexicalClass::noun);
        };
        if (k.find(':') != std::string::npos) {
            if (xFirst < sentStart_) return false;
            computeResult();
            computeAfter();
        } else if (K < n && plainNoun(ws_[K])) {
            yEnd = K;
            if (xFirst < sentStart_) return false;
            computeResult();
            computeAfter();
        } else {
            result = false;
            after = false;
        }
        K = yEnd + 1;
        int i = K;
        bool flagged = after;
        bool verbSeen = false;
        static const WordSet determiners = set({"the", "a", "an", "my", "your", "our", "their", "his", "her", "its"});
        auto endsWith = [](const std::string& s, const char* suffix) {
            std::string_view x(suffix);
            return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
        };
        while (i < n) {
            if (c_.endsClause(ws_[i - 1])) return true;
            const W& cur = ws_[i];
            const W* nxt = i + 1 < n ? &ws_[i + 1] : nullptr;
            if (i == K) {
                if (after) {
                    flagged = true;
                } else if (has(subjectPronouns(), cur.lower) && nxt && has(tagVerbs(), nxt->lower) && c_.endsClause(*nxt)) {
                    return true;
                } else if ((cur.lower == "a" || cur.lower == "an") && nxt && has(rateUnits(), nxt->lower)) {
                    flagged = false;
                    i = K + 2;
                    continue;
                } else if (has(subjectPronouns(), cur.lower) || has(clauseOpeners(), cur.lower)) {
                    return result;
                } else if (has(determiners, cur.lower)) {
                    if (cur.lower == "the" && nxt && isNumberish(*nxt))
                        flagged = false;
                    else
                        return result;
                } else {
                    flagged = false;
                }
            }
            if (cur.lower == "too" || cur.lower == "also" || cur.lower == "either") return false;
            if (cur.lower == "as" && nxt && nxt->lower == "well") return false;
            if (has(clauseJoins(), cur.lower)) {
                if (cur.lower != "and" && cur.lower != "or") return true;
                if (!nxt) return true;
                auto kn = kind({*nxt});
                if (kn && *kn == head) {
                    i += 2;
                    continue;
                }
                return true;
            }
            if (has(clauseVerbs(), cur.lower) || endsWith(cur.lower, "'re") || endsWith(cur.lower, "'ll") ||
                endsWith(cur.lower, "'ve") || endsWith(cur.lower, "'m") || endsWith(cur.lower, "'d")) {
                if (!flagged) return result;
                if (!verbSeen) {
                    verbSeen = true;
                    ++i;
                    continue;
                }
                return result;
            }
            if (c_.tag(cur) == text::LexicalClass::verb) {
                if (ws_[i - 1].lower == "to") {
                    ++i;
                    continue;
                }
                bool ing = endsWith(cur.lower, "ing");
                if (!ing && !flagged) return result;
                if (!ing) {
                    flagged = true;
                    verbSeen = true;
                }
                ++i;
                continue;
            }
            ++i;
        }
        return true;
    }

    std::pair<std::string, Fire> cut(int32_t from, const std::string& rule, const std::vector<W>& swapped) {
        const W& next = ws_[end_];
        const std::u16string& ns = c_.ns;
        std::u16string removed = trimBlanks(c_.between(from, next.range.location));
        std::u16string head = ns.substr(0, static_cast<std::size_t>(from));
        std::u16string tail = ns.substr(static_cast<std::size_t>(next.range.location));
        std::u16string h = trimBlanks(head);
        std::string hUtf8 = text::toUtf8(h);
        char32_t hLast = text::lastCodePoint(hUtf8);
        if (rule == "swap: name" && !swapped.empty() && !h.empty() && (text::isLetter(hLast) || text::isNumber(hLast)) &&
            removed.find(u',') != std::u16string::npos) {
            int32_t p = swapped.back().range.end() - next.range.location;
            if (p >= 0 && p < static_cast<int32_t>(tail.size()) && tail[static_cast<std::size_t>(p)] == u',')
                tail.erase(static_cast<std::size_t>(p), 1);
        }
        if (!h.empty() && hLast != '.' && hLast != '?' && hLast != '!' && next.sentenceStart && neverCapitalised(next)) {
            std::string t = text::toUtf8(tail);
            if (text::startsUppercase(t)) {
                auto g = text::graphemes(std::u16string_view(tail).substr(0, std::min<std::size_t>(tail.size(), 32)));
                if (!g.empty()) {
                    std::u16string first = tail.substr(0, static_cast<std::size_t>(g[0].length));
                    tail.replace(0, first.size(), text::lower(first));
                }
            }
        }
        std::string result = mend(text::toUtf8(head), text::toUtf8(tail));
        Fire fire;
        fire.rule = rule;
        fire.cue = text::toUtf8(c_.between(ws_[z_].range.location, cueEnd_));
        fire.removed = text::toUtf8(removed);
        fire.before = c_.input;
        fire.after = result;
        return {result, fire};
    }

    const Call& c_;
    const std::vector<W>& ws_;
    int z_;
    const std::vector<std::string>& cue_;
    int end_ = 0;
    std::string cueText_;
    int32_t cueEnd_ = 0;
    int y_ = 0;
    int32_t removedStart_ = 0;
    int sentStart_ = 0;
};

}  // namespace

std::optional<std::pair<std::string, Fire>> fireOnce(std::string_view input, const text::WordTagger& tagger) {
    Call call{std::string(input), text::toUtf16(input), words(input), tagger, 0, {}};
    call.n = static_cast<int>(call.ws.size());
    if (call.n == 0) return std::nullopt;
    int z = 0;
    while (z < call.n) {
        const std::vector<std::string>* fit = nullptr;
        for (const auto& cue : cueList()) {
            if (z + static_cast<int>(cue.size()) > call.n) continue;
            bool same = true;
            for (std::size_t k = 0; k < cue.size() && same; ++k) same = call.ws[z + static_cast<int>(k)].lower == cue[k];
            if (same) {
                fit = &cue;
                break;
            }
        }
        if (!fit) {
            ++z;
            continue;
        }
        Judge judge(call, z, *fit);
        if (auto fired = judge.judge()) return fired;
        z += static_cast<int>(fit->size());
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, Fire>> fireOnce(std::string_view input) {
    auto tagger = text::WordTagger::shared();
    return fireOnce(input, *tagger);
}

}  // namespace lumra::Cleanup::Rules
