#include "app/cleanup/Lexicon.h"

#include "app/cleanup/WordRules.h"
#include "platform/text/Regex.h"
#include "platform/text/SpellChecker.h"
#include "platform/text/Unicode.h"
#include "platform/text/WordLists.h"

namespace lumra::WordHearing {

namespace {

Lexicon::Set make(std::initializer_list<const char*> words) {
    Lexicon::Set s;
    for (const char* w : words) s.insert(w);
    return s;
}

const std::vector<std::pair<std::string, std::string>>& suffixRules() {
    static const std::vector<std::pair<std::string, std::string>> rules = {
        {"s", ""}, {"es", ""}, {"ed", ""}, {"ed", "e"}, {"d", ""}, {"ing", ""}, {"ing", "e"}};
    return rules;
}

std::size_t length(std::string_view s) {
    if (text::isAscii(s)) return s.size();
    return text::graphemes(text::toUtf16(s)).size();
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> spaceWords(std::string_view s) { return text::split(s, ' '); }

// Letters and digits of the comparison key of a text.
std::string letters(std::string_view s) {
    static const auto others = text::Regex::literal("[^\\p{L}\\p{N}']+");
    std::string k = text::replaceAll(WordRules::fold(text::lower(s)), "’", "'");
    k = others->replaceAll(k, " ");
    std::string out;
    std::size_t i = 0;
    while (i < k.size()) {
        std::size_t start = i;
        char32_t c = text::decodeUtf8(k, i);
        if (text::isLetter(c) || text::isNumber(c)) out.append(k.substr(start, i - start));
    }
    return out;
}

}  // namespace

const Lexicon::Set& Lexicon::function() {
    static const Set s = make(
        {"the",  "a",    "an",   "to",   "of",   "in",   "on",   "at",   "for",  "with", "by",   "from", "and",  "or",
         "but",  "it",   "is",   "was",  "be",   "as",   "that", "this", "i",    "you",  "he",   "she",  "we",   "they",
         "me",   "my",   "your", "his",  "her",  "our",  "their", "its", "so",   "if",   "not",  "no",   "do",   "does",
         "did",  "has",  "have", "had",  "are",  "were", "will", "can",  "just", "then", "there", "here", "up",  "out",
         "off",  "all",  "some", "what", "who",  "how",  "why",  "when", "oh",   "ah",   "uh",   "um",   "yeah", "yes",
         "ok",   "okay", "hey",  "well", "man",  "good", "mm",   "hmm",  "huh",  "wow"});
    return s;
}

const Lexicon::Set& Lexicon::extra() {
    static const Set s = make({"robo"});
    return s;
}

const Lexicon::Set& Lexicon::numberWords() {
    static const Set s = make({"zero",    "one",     "two",      "three",    "four",    "five",    "six",    "seven",
                               "eight",   "nine",    "ten",      "eleven",   "twelve",  "thirteen", "fourteen",
                               "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty",
                               "forty",   "fifty",   "sixty",    "seventy",  "eighty",  "ninety",  "hundred",
                               "thousand", "point"});
    return s;
}

Lexicon::Lexicon() : Lexicon([] {
                         Sources s;
                         if (auto w = text::WordLists::lines(text::WordLists::wordsFile)) s.words = std::move(*w);
                         if (auto n = text::WordLists::lines(text::WordLists::namesFile)) s.names = std::move(*n);
                         // Everyday words: the lower-case lines of the common-core list.
                         if (auto e = text::WordLists::lines(text::WordLists::everydayFile)) {
                             Set vocabulary;
                             for (const std::string& line : *e)
                                 if (text::lower(line) == line) vocabulary.insert(line);
                             if (!vocabulary.empty()) s.embedding = std::move(vocabulary);
                         }
                         auto checker = text::SpellChecker::english();
                         s.spell = [checker](std::string_view t) { return checker->accepts(t); };
                         return s;
                     }()) {}

Lexicon::Lexicon(Sources sources) : embedding_(std::move(sources.embedding)), spell_(std::move(sources.spell)) {
    Set capitalized;
    for (const std::string& line : sources.words) {
        if (line.empty()) continue;
        std::string l = text::lower(line);
        words_.insert(l);
        if (l == line)
            lowerWords_.insert(l);
        else
            capitalized.insert(l);
    }
    for (const std::string& line : sources.names) {
        if (line.empty()) continue;
        std::string l = text::lower(line);
        words_.insert(l);
        firstNames_.insert(l);
    }
    for (const std::string& c : capitalized)
        if (!lowerWords_.count(c)) capitalOnly_.insert(c);
}

bool Lexicon::inEmbedding(const std::string& word) const { return embedding_ && embedding_->count(word) != 0; }

bool Lexicon::common(std::string_view wordView) const {
    std::string word(wordView);
    if (length(word) < 3) return true;
    if (words_.count(word)) return true;
    if (inEmbedding(word)) return true;
    if (function().count(word)) return true;
    std::size_t n = length(word);
    for (const auto& [suffix, replacement] : suffixRules()) {
        if (!endsWith(word, suffix) || n <= suffix.size() + 2) continue;
        std::string stem = word.substr(0, word.size() - suffix.size()) + replacement;
        if (words_.count(stem) || inEmbedding(stem) || function().count(stem)) return true;
    }
    return false;
}

bool Lexicon::commonInEmbedding(std::string_view wordView) const {
    if (!embedding_) return false;
    std::string word(wordView);
    if (inEmbedding(word)) return true;
    std::size_t n = length(word);
    for (const auto& [suffix, replacement] : suffixRules()) {
        if (!endsWith(word, suffix) || n <= suffix.size() + 2) continue;
        if (inEmbedding(word.substr(0, word.size() - suffix.size()) + replacement)) return true;
    }
    return false;
}

bool Lexicon::spelled(const std::vector<std::string>& forms) const {
    if (!spell_) return false;
    for (const auto& f : forms)
        if (spell_(f)) return true;
    return false;
}

bool Lexicon::known(std::string_view word) const {
    std::string w(word);
    return common(w) || extra().count(w) || spelled({w, text::capitalized(w)});
}

bool Lexicon::everyday(std::string_view word) const {
    std::string w = text::lower(word);
    return inEmbedding(w) || lowerWords_.count(w) || extra().count(w) || spelled({w});
}

bool Lexicon::name(std::string_view word) const {
    std::string w = text::lower(word);
    if (firstNames_.count(w) || capitalOnly_.count(w)) return true;
    if (spelled({w})) return false;
    return spelled({text::capitalized(w)});
}

bool Lexicon::rare(std::string_view word) const {
    std::string w = text::lower(word);
    return lowerWords_.count(w) && !commonInEmbedding(w) && !name(w);
}

bool Lexicon::recase(std::string_view spelling) const {
    return spelling.find(' ') != std::string_view::npos || !everyday(spelling);
}

std::pair<std::string, std::string> Lexicon::classify(std::string_view heard, int count, std::string_view spelling) const {
    auto ws = spaceWords(heard);
    if (ws.empty()) return {"dropped", "nothing heard"};
    if (letters(heard) == letters(spelling)) return {"safe", "the spelling, split or joined"};
    if (count <= 1) return {"dropped", "heard once"};
    if (ws.size() == 1 && function().count(ws[0])) return {"dropped", "a grammar word or a sound"};
    std::vector<std::string> unknown;
    for (const auto& w : ws)
        if (!known(w)) unknown.push_back(w);
    if (!unknown.empty()) return {"safe", "not a word: " + text::join(unknown, ", ")};
    if (ws.size() >= 2)
        for (const auto& w : ws)
            if (function().count(w)) return {"dropped", "an everyday phrase"};
    if (ws.size() == 1) return {"ambiguous", "a real word or name"};
    return {"ambiguous", "made of real words"};
}

std::optional<std::string> Lexicon::promotion(std::string_view heard, int count, int clips) const {
    auto ws = spaceWords(heard);
    if (ws.empty()) return std::nullopt;
    if (clips * 2 < 16) return std::nullopt;
    std::string tally = std::to_string(count) + " of " + std::to_string(clips) + " clips";
    if (ws.size() == 1) {
        if (count * 4 < clips) return std::nullopt;
        if (rare(ws[0])) return "promoted: a rare word heard in " + tally;
        return std::nullopt;
    }
    if (count * 16 < clips * 5) return std::nullopt;
    for (const auto& w : ws) {
        bool digit = false;
        std::size_t i = 0;
        while (i < w.size()) digit |= text::isNumber(text::decodeUtf8(w, i));
        if (digit || numberWords().count(w) || firstNames_.count(w)) return std::nullopt;
    }
    return "promoted: a phrase heard in " + tally;
}

}  // namespace lumra::WordHearing
