#include "app/audio/WrittenWords.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "platform/text/SpellChecker.h"
#include "platform/text/Unicode.h"
#include "platform/text/WordLists.h"
#include "platform/text/WordTagger.h"

namespace lumra {

namespace {

using Set = std::unordered_set<std::string>;

// The word tables below are never destroyed: transcription still running
// while the program exits reads them.

const Set& questionWords() {
    static const Set& s = *new Set{"what", "where", "when", "why", "who", "whom", "whose", "which", "how"};
    return s;
}

// Auxiliaries that open a question when they come before their subject.
const Set& invertible() {
    static const Set& s = *new Set{"is",     "are",    "was",      "were",    "am",     "do",       "does",    "did",
                          "can",    "could",  "will",     "would",   "should", "shall",    "may",     "might",
                          "must",   "have",   "has",      "had",     "isn't",  "aren't",   "wasn't",  "weren't",
                          "don't",  "doesn't", "didn't",  "can't",   "couldn't", "won't",  "wouldn't", "shouldn't",
                          "haven't", "hasn't", "hadn't"};
    return s;
}

const Set& subjects() {
    static const Set& s = *new Set{"i",    "you",  "he",   "she",    "it",      "we",       "they",    "there",
                          "this", "that", "these", "those", "the",     "a",        "an",      "my",
                          "your", "his",  "her",  "our",    "their",   "its",      "anyone",  "anybody",
                          "someone", "somebody", "everyone", "everybody", "anything", "something", "all", "any",
                          "we'll", "i'll", "you'll"};
    return s;
}

const Set& howOpeners() {
    static const Set& s = *new Set{"about", "come", "many", "much", "long", "often", "far", "old", "soon"};
    return s;
}

const Set& always() {
    static const Set& s = *new Set{"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "january",
                          "february", "april", "june", "july", "august", "september", "october", "november",
                          "december", "mondays", "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays",
                          "sundays"};
    return s;
}

// Months that are also everyday words: a month only next to a date's words.
const Set& monthOrWord() {
    static const Set& s = *new Set{"may", "march"};
    return s;
}

const Set& dateNeighbours() {
    static const Set& s = *new Set{"in", "of", "since", "until", "till", "early", "late", "mid", "next", "last", "this",
                          "first", "second", "third", "fourth", "fifth", "tenth", "twentieth", "thirtieth"};
    return s;
}

// Words the system's lists know only with a capital.
class Names {
public:
    static const Names& shared() {
        static const Names& names = *new Names;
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
    static const Set& s = *new Set{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                          "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
                          "eighteen", "nineteen", "twenty", "thirty", "first", "second", "third"};
    return s.count(w) != 0;
}

// Words a sentence does not end on: a pause after them is a hesitation.
const Set& hanging() {
    static const Set& s = *new Set{"the",   "a",     "an",     "and",   "or",     "but",   "to",    "of",     "in",
                          "on",    "at",    "for",    "with",  "from",   "by",    "my",    "your",   "our",
                          "their", "his",   "its",    "if",    "because", "as",   "than",  "very",   "is",
                          "are",   "was",   "were",   "be",    "been",   "am",    "i",     "we",     "they",
                          "he",    "she",   "i'm",    "we're", "they're", "you're", "it's", "that's", "there's",
                          "uh",    "um",    "er",     "ah",    "would",  "could", "should", "will",  "shall",
                          "not",   "about", "into",   "onto",  "than",   "then",  "whose", "which",  "where",
                          "when",  "what",  "who",    "how",   "why",    "this",  "these", "those",  "some",
                          "any",   "every", "each",   "no",    "so",     "just",  "really", "also",  "can",
                          "do",    "does",  "did",    "have",  "has",    "had",   "let",   "let's",  "more",
                          "most",  "much",  "many",   "such",  "own",    "like",  "said",  "were",   "might",
                          "must",  "may",   "mister", "missus", "dear",  "mr",    "mrs",   "doctor"};
    return s;
}

// Words that seldom open a sentence: a pause before them is mid-sentence.
const Set& continuing() {
    static const Set& s = *new Set{"of", "to", "than", "and", "or", "but", "nor", "for", "with", "at", "by", "from", "as",
                          "is", "are", "was", "were", "been", "being", "am", "has", "had", "into", "onto", "'s",
                          "too", "either", "neither", "that", "which", "whom", "whose", "in", "on", "off", "up",
                          "out", "over", "under", "then", "be", "not", "n't", "ever", "yet", "again", "about",
                          "without", "during", "through", "across", "behind", "between", "against", "among",
                          "within", "along", "toward", "towards", "via", "per"};
    return s;
}

// Words that often open a dictated sentence.
const Set& starters() {
    static const Set& s = *new Set{"i",      "we",     "you",    "please", "can",    "could", "would",  "will",   "the",
                          "this",   "it",     "thanks", "thank",  "hi",     "hello", "dear",   "what",   "where",
                          "when",   "why",    "who",    "how",    "is",     "are",   "do",     "does",   "did",
                          "let's",  "let",    "my",     "our",    "there",  "they",  "he",     "she",    "remember",
                          "call",   "bring",  "sounds", "have",   "see",    "maybe", "sure",   "okay",   "yes",
                          "also",   "happy",  "sorry",  "good",   "great",  "don't", "i'm",    "we're",  "i'll",
                          "we'll",  "it's",   "that's", "send",   "check",  "tell",  "ask",    "make",   "get",
                          "if",     "unless", "although", "however", "anyway", "hope", "just",  "should", "may",
                          "shall",  "has",    "any",    "all",    "one",    "no",    "so"};
    return s;
}

// Words that open a noun phrase or stand for one: after a verb, its object.
const Set& objectOpeners() {
    static const Set& s = *new Set{"the",  "a",     "an",    "my",   "your",  "his",   "her",     "our",  "their",
                                   "its",  "this",  "these", "those", "some", "every", "each",    "another",
                                   "you",  "it",    "me",    "him",   "us",   "them"};
    return s;
}

// The word classes (nouns, verbs), kept for the program's life like the tables above.
const text::WordTagger* wordClasses() {
    static const auto& shared = *new std::shared_ptr<const text::WordTagger>(text::WordTagger::shared());
    return shared.get();
}

// Whether `word` reads as a verb after `before` ("you change", "will bring").
bool verbAfter(const std::string& before, const std::string& word) {
    const auto* tagger = wordClasses();
    if (!tagger) return false;
    const auto classes = before.empty() ? std::vector<text::LexicalClass>{tagger->lexicalClass(word)}
                                        : tagger->lexicalClasses({before, word});
    return classes.back() == text::LexicalClass::verb;
}

// Whether the words open a question on a noun ("what time", "which room")
// and hold no verb yet.
bool nounQuestion(const std::vector<std::string>& words) {
    static const Set& openers = *new Set{"what", "which", "whose"};
    const auto* tagger = wordClasses();
    if (!tagger || !openers.count(words[0])) return false;
    const auto classes = tagger->lexicalClasses(words);
    if (classes[1] != text::LexicalClass::noun) return false;
    return std::none_of(classes.begin(), classes.end(), [](auto c) { return c == text::LexicalClass::verb; });
}

// "had he married … he might have", "should you need … you can": an
// auxiliary before its subject that opens a condition, not a question, once
// a clause of its own follows with its subject and modal.
bool conditional(const std::vector<std::string>& words) {
    static const Set& personal = *new Set{"i", "you", "he", "she", "it", "we", "they", "there"};
    static const Set& modals = *new Set{"would", "could", "might", "should", "will", "can", "may", "must",
                                        "wouldn't", "couldn't", "won't", "can't", "mightn't"};
    // Words that make the clause after them part of the question ("did you hear that he would").
    static const Set& joins = *new Set{"if", "whether", "that", "what", "when", "where", "why", "how", "who",
                                       "which", "and", "or", "but", "so", "because", "as", "than"};
    if (words.size() < 4 || !subjects().count(words[1])) return false;
    const std::string& opener = words[0];
    if (opener != "had" && opener != "were" && opener != "should") return false;
    // "should I", "should we": asking what to do; "were you": asking what was.
    if (opener == "should" && (words[1] == "i" || words[1] == "we")) return false;
    if (opener == "were" && words[1] == "you") return false;
    for (std::size_t i = 3; i + 1 < words.size(); ++i) {
        if (!personal.count(words[i]) || !modals.count(words[i + 1]) || joins.count(words[i - 1])) continue;
        // After "had", the clause is what would have been: "he might have".
        if (opener == "had" && (i + 2 >= words.size() || words[i + 2] != "have")) continue;
        return true;
    }
    return false;
}

// "have a good day", "do the dishes": "do" or "have" before a noun phrase
// with no verb after it bids; "have the kids eaten" asks.
bool bidding(const std::vector<std::string>& words) {
    static const Set& verbs = *new Set{"do", "have"};
    static const Set& personal = *new Set{"i", "you", "he", "she", "we", "they"};
    if (words.size() < 2 || !verbs.count(words[0]) || personal.count(words[1])) return false;
    const auto* tagger = wordClasses();
    if (!tagger) return false;
    const auto classes = tagger->lexicalClasses(words);
    return std::none_of(classes.begin() + 2, classes.end(), [](auto c) { return c == text::LexicalClass::verb; });
}

// "the report has been sent | by noon": a pause after a passive's verb, its
// complement still to come.
bool passive(const std::vector<std::string>& sentence) {
    static const Set& be = *new Set{"been", "being", "be"};
    return sentence.size() >= 2 && be.count(sentence[sentence.size() - 2]);
}

}  // namespace

bool WrittenWords::endsAt(double gap, double pause, const std::string& before, const std::string& after,
                          const std::string& afterNext, double lm, double typical, double between,
                          const std::vector<std::string>& sentence) {
    if (gap >= pause) return true;
    // Shorter than any pause between sentences, or a hesitation.
    if (gap < 0.15 || hanging().count(before)) return false;
    double score = std::clamp(lm, -4.0, 4.0);
    score += (gap - 0.2) / 0.1;  // 0 at 0.2 s, 2 at 0.4 s, less below
    if (!after.empty()) {
        // "did you change | the settings": a verb waiting for its object.
        const std::string beforeThat = sentence.size() > 1 ? sentence[sentence.size() - 2] : "";
        const bool object = objectOpeners().count(after) && verbAfter(beforeThat, before);
        if (continuing().count(after)) score -= 1.5;
        if (object)
            score -= 1.5;
        else if (starters().count(after))
            score += 1;
        else if (passive(sentence))
            score -= 1.5;
        if (asks({after, afterNext})) score += 1;
    }
    // "what time | should we leave": a question that has its noun but not yet its verb.
    if (sentence.size() >= 2 && sentence.size() <= 3 && nounQuestion(sentence)) score -= 2.5;
    // Against the speaker's own pauses: a pause well beyond them stands out,
    // one no longer than usual does not.
    if (typical > 0) {
        if (gap >= 2.5 * typical) score += 1;
        if (gap < 1.3 * typical) score -= 1.5;
    }
    // A speaker who leaves long pauses between sentences hesitates with the short ones.
    if (between > 0 && gap < 0.7 * between) score -= 1.5;
    return score >= 1.0;
}

double WrittenWords::typical() const {
    // The speaker's usual pause between words inside a sentence: most words
    // follow each other with next to none, a few after a hesitation. The
    // upper quarter of the joins without a pause (short dictated sentences
    // pause at one join in three or four, and those are what is judged), or
    // the middle join when this speaker pauses at most of them. Known once
    // the take has enough words to tell.
    if (gaps_.size() < 6) return 0;
    std::vector<double> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    const double middle = sorted[sorted.size() / 2];
    const auto joined = std::lower_bound(sorted.begin(), sorted.end(), 0.2) - sorted.begin();
    const double usual = joined > 0 ? sorted[static_cast<std::size_t>(joined) * 3 / 4] : middle;
    return std::max({middle, usual, 0.02});
}

double WrittenWords::between() const {
    if (long_.size() < 2) return 0;
    std::vector<double> sorted = long_;
    auto mid = sorted.begin() + static_cast<long>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end());
    return *mid;
}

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

bool WrittenWords::question(const std::vector<std::string>& sentence) {
    return asks(sentence) && !conditional(sentence) && !bidding(sentence);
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
    auto gapAfter = [&](std::size_t i) {
        const double between = phrase.words[i + 1].start - phrase.words[i].end;
        return phrase.silences.size() == n ? std::max(between, phrase.silences[i]) : between;
    };
    // The pause at the join with the last phrase is one of the speaker's pauses too.
    if (n > 0 && lastPause_ >= 0 && std::isfinite(lastPause_))
        gaps_.push_back(std::max(phrase.words.front().start - lastEnd_, lastPause_));
    if (n > 0) lastEnd_ = phrase.words.back().end, lastPause_ = pauseAfter;
    for (std::size_t i = 0; i + 1 < n; ++i) gaps_.push_back(gapAfter(i));
    const double usual = typical();
    const double sentences = between();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& bare = phrase.words[i];
        bool starts = !open_;
        // A word with capitals of its own is a dictionary word, written as the user spells it.
        const bool own = std::any_of(bare.text.begin(), bare.text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        std::string word = own ? bare.text : cased(bare.text, i > 0 ? lower[i - 1] : "", i + 1 < n ? lower[i + 1] : "");
        if (starts) {
            if (!own) word = text::capitalized(word);
            sentence_.clear();
        }
        sentence_.push_back(lower[i]);
        recent_.push_back(lower[i]);
        if (recent_.size() > 2) recent_.erase(recent_.begin());
        const bool inside = i + 1 < n;
        const double gap = inside ? gapAfter(i) : pauseAfter;
        const std::string after = inside ? lower[i + 1] : "";
        const std::string afterNext = i + 2 < n ? lower[i + 2] : "";
        double lm = 0;
        if (score_ && inside && gap >= 0.15 && gap < pause_) lm = score_(recent_, after);
        const bool ends = endsAt(gap, pause_, lower[i], after, afterNext, lm, usual, sentences, sentence_);
        // Long pauses up to 3 s; a phrase closed by silence counts at what was heard.
        if (gap >= pause_ && gap < 3) long_.push_back(gap);
        if (ends) word += question(sentence_) ? "?" : ".";
        open_ = !ends;
        out.words.push_back({bare.start, bare.end, std::move(word)});
    }
    std::vector<std::string> texts;
    texts.reserve(out.words.size());
    for (const auto& w : out.words) texts.push_back(w.text);
    out.text = text::join(texts, " ");
    return out;
}

std::vector<LiveFinal> WrittenWords::take(const std::vector<LiveFinal>& phrases,
                                          const std::vector<double>& pausesAfter, double lastPause) {
    // Written as one phrase whose joins are pauses heard between its words,
    // then handed back phrase by phrase.
    LiveFinal whole;
    for (std::size_t k = 0; k < phrases.size(); ++k) {
        const auto& p = phrases[k];
        const bool heard = p.silences.size() == p.words.size();
        // The silence that closed the phrase (0 where a length limit cut it).
        const double closing = k < pausesAfter.size() && std::isfinite(pausesAfter[k]) ? pausesAfter[k] : 0;
        for (std::size_t i = 0; i < p.words.size(); ++i) {
            whole.words.push_back(p.words[i]);
            const bool last = i + 1 == p.words.size();
            whole.silences.push_back(last ? closing : heard ? p.silences[i] : 0);
        }
    }
    if (!whole.words.empty()) whole.start = whole.words.front().start, whole.end = whole.words.back().end;
    // The take ends after its last word, even where the recognizer heard
    // audio after it that held no words.
    const LiveFinal written = next(whole, lastPause);
    std::vector<LiveFinal> out;
    out.reserve(phrases.size());
    std::size_t at = 0;
    for (const auto& p : phrases) {
        LiveFinal f;
        f.start = p.start;
        f.end = p.end;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < p.words.size(); ++i, ++at) {
            f.words.push_back(written.words[at]);
            texts.push_back(written.words[at].text);
        }
        f.text = text::join(texts, " ");
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace lumra
