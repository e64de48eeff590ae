#include "app/audio/WrittenWords.h"

#include <mutex>
#include <unordered_set>

#include "platform/text/SpellChecker.h"
#include "platform/text/Unicode.h"
#include "platform/text/WordLists.h"

namespace lumra {

namespace {

using Set = std::unordered_set<std::string>;

const Set& questionWords() {
    static const Set s = {"what", "where", "when", "why", "who", "whom", "whose", "which", "how"};
    return s;
}

// Auxiliaries that open a question when they come before their subject.
const Set& invertible() {
    static const Set s = {"is",     "are",    "was",      "were",    "am",     "do",       "does",    "did",
                          "can",    "could",  "will",     "would",   "should", "shall",    "may",     "might",
                          "must",   "have",   "has",      "had",     "isn't",  "aren't",   "wasn't",  "weren't",
                          "don't",  "doesn't", "didn't",  "can't",   "couldn't", "won't",  "wouldn't", "shouldn't",
                          "haven't", "hasn't", "hadn't"};
    return s;
}

const Set& subjects() {
    static const Set s = {"i",    "you",  "he",   "she",    "it",      "we",       "they",    "there",
                          "this", "that", "these", "those", "the",     "a",        "an",      "my",
                          "your", "his",  "her",  "our",    "their",   "its",      "anyone",  "anybody",
                          "someone", "somebody", "everyone", "everybody", "anything", "something", "all", "any",
                          "we'll", "i'll", "you'll"};
    return s;
}

const Set& howOpeners() {
    static const Set s = {"about", "come", "many", "much", "long", "often", "far", "old", "soon"};
    return s;
}

const Set& always() {
    static const Set s = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "january",
                          "february", "april", "june", "july", "august", "september", "october", "november",
                          "december", "mondays", "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays",
                          "sundays"};
    return s;
}

// Months that are also everyday words: a month only next to a date's words.
const Set& monthOrWord() {
    static const Set s = {"may", "march"};
    return s;
}

const Set& dateNeighbours() {
    static const Set s = {"in", "of", "since", "until", "till", "early", "late", "mid", "next", "last", "this",
                          "first", "second", "third", "fourth", "fifth", "tenth", "twentieth", "thirtieth"};
    return s;
}

// Words the system's lists know only with a capital.
class Names {
public:
    static const Names& shared() {
        static const Names names;
        return names;
    }
    bool name(const std::string& w) const {
        if (capitalOnly_.count(w)) return true;
        // "john" is a name, "will" and "mark" are words first.
        if (firstNames_.count(w) && !everyday_.count(w)) return true;
        if (lowerWords_.count(w)) return false;
        // Unknown to the word list: the spell checker's word when it takes only the capital.
        if (!spell_ || w.size() < 2) return false;
        return !spell_->accepts(w) && spell_->accepts(text::capitalized(w));
    }

private:
    Names() {
        Set capitalized;
        if (auto lines = text::WordLists::lines(text::WordLists::wordsFile))
            for (const auto& line : *lines) {
                std::string l = text::lower(line);
                if (l == line)
                    lowerWords_.insert(l);
                else
                    capitalized.insert(l);
            }
        for (const auto& c : capitalized)
            if (!lowerWords_.count(c)) capitalOnly_.insert(c);
        if (auto lines = text::WordLists::lines(text::WordLists::namesFile))
            for (const auto& line : *lines) firstNames_.insert(text::lower(line));
        if (auto lines = text::WordLists::lines(text::WordLists::everydayFile))
            for (const auto& line : *lines)
                if (text::lower(line) == line) everyday_.insert(line);
        spell_ = text::SpellChecker::english();
    }
    Set lowerWords_, capitalOnly_, firstNames_, everyday_;
    std::shared_ptr<const text::SpellChecker> spell_;
};

bool numberish(const std::string& w) {
    if (w.empty()) return false;
    if (w[0] >= '0' && w[0] <= '9') return true;
    static const Set s = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                          "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
                          "eighteen", "nineteen", "twenty", "thirty", "first", "second", "third"};
    return s.count(w) != 0;
}

}  // namespace

bool WrittenWords::asks(const std::vector<std::string>& opening) {
    if (opening.empty()) return false;
    const std::string& first = opening[0];
    const std::string second = opening.size() > 1 ? opening[1] : "";
    if (invertible().count(first)) return !second.empty() && subjects().count(second);
    if (questionWords().count(first)) {
        if (second.empty()) return true;
        if (invertible().count(second)) return true;
        // "what time is it", "which way do we go"
        if (opening.size() > 2 && !subjects().count(second) && invertible().count(opening[2])) return true;
        if (first == "how" && howOpeners().count(second)) return true;
        return first == "who" || first == "whose" || first == "which";
    }
    return false;
}

std::string WrittenWords::cased(const std::string& word, const std::string& before, const std::string& after) {
    std::string w = text::lower(word);
    if (w == "i" || w.rfind("i'", 0) == 0) return "I" + w.substr(1);
    if (always().count(w)) return text::capitalized(w);
    if (monthOrWord().count(w))
        return dateNeighbours().count(before) || numberish(after) ? text::capitalized(w) : w;
    if (Names::shared().name(w)) return text::capitalized(w);
    return w;
}

LiveFinal WrittenWords::next(const LiveFinal& phrase, double pauseAfter) {
    LiveFinal out;
    out.start = phrase.start;
    out.end = phrase.end;
    std::vector<std::string> lower;
    lower.reserve(phrase.words.size());
    for (const auto& w : phrase.words) lower.push_back(text::lower(w.text));
    const std::size_t n = phrase.words.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& bare = phrase.words[i];
        bool starts = !open_;
        std::string word = cased(bare.text, i > 0 ? lower[i - 1] : "", i + 1 < n ? lower[i + 1] : "");
        if (starts) {
            word = text::capitalized(word);
            opening_.clear();
        }
        if (opening_.size() < 3) opening_.push_back(lower[i]);
        double gap = i + 1 < n ? phrase.words[i + 1].start - bare.end : pauseAfter;
        bool ends = gap >= pause_;
        if (ends) word += asks(opening_) ? "?" : ".";
        open_ = !ends;
        out.words.push_back({bare.start, bare.end, std::move(word)});
    }
    std::vector<std::string> texts;
    texts.reserve(out.words.size());
    for (const auto& w : out.words) texts.push_back(w.text);
    out.text = text::join(texts, " ");
    return out;
}

}  // namespace lumra
