#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "app/cleanup/Lexicon.h"
#include "app/delivery/Correction.h"

namespace lumra {

inline void PrintTo(Correction::Reason r, std::ostream* os) { *os << '"' << Correction::rawValue(r) << '"'; }

namespace {

using R = Correction::Reason;
using Word = Correction::Lesson::Word;

// A small lexicon standing in for the system's.
Correction::Judge fakeJudge() {
    static const std::set<std::string> everyday{
        "the", "a",     "in",    "at",    "to",    "and",   "fix",   "form",  "plate", "now",   "ask",  "check",
        "menu", "new",  "your",  "times", "today", "read",  "their", "there", "team",  "meet",  "lumber", "copper",
        "stay", "tonight", "open", "next", "send", "file",  "report", "is",   "it",    "go",    "we"};
    static const std::set<std::string> knownOnly{"cooper", "york"};
    static const std::set<std::string> names{"york", "cooper"};
    static const std::set<std::string> grammar{"the", "a", "in", "at", "to", "and", "is", "it", "your", "we"};
    Correction::Judge j;
    j.everyday = [](const std::string& w) { return everyday.count(w) > 0; };
    j.known = [](const std::string& w) { return everyday.count(w) > 0 || knownOnly.count(w) > 0; };
    j.name = [](const std::string& w) { return names.count(w) > 0; };
    j.grammar = [](const std::string& w) { return grammar.count(w) > 0; };
    return j;
}

WordList::Word word(const char* id, const char* spelling) {
    return {id, spelling, std::chrono::system_clock::time_point{std::chrono::seconds{1700000000}}, std::nullopt};
}

const Correction::Time when{std::chrono::seconds{1773480413}};  // 2026-03-14T09:26:53Z

struct Judged {
    Correction::Reading reading;
    Correction::Finding finding() const { return reading.findings.empty() ? Correction::Finding{} : reading.findings[0]; }
};

Judged judge(const char* delivered, const char* field, const std::vector<WordList::Word>& words,
             const WordRules::Entries& entries = {}) {
    return {Correction::read(delivered, field, words, entries, fakeJudge(), when)};
}

const std::vector<WordList::Word> dictionary{
    word("L", "Lumra"), word("N", "New York Times"), word("I", "Inn"), word("Z", "Zorbu"), word("A", "Zorba"),
    word("K", "Kafka"), word("Y", "York Tymes")};

struct VerdictCase {
    const char* what;
    const char* delivered;
    const char* field;
    R reason;
    const char* heard;
    const char* written;
};

TEST(CorrectionJudging, RefusedPlaces) {
    const std::vector<VerdictCase> cases = {
        {"only removed", "fix the form now", "fix the now", R::removed, "form", ""},
        {"only added", "fix the form", "fix the big form", R::added, "", "big"},
        {"four heard", "one two three four five six", "one seven six", R::tooLong, "two three four five", "seven"},
        {"four written", "a b c two d e f", "a b c Lumra Lumra Lumra Lumra d e f", R::tooLong, "two",
         "Lumra Lumra Lumra Lumra"},
        {"hyphen only", "send the e-mail now", "send the email now", R::casingOrPunctuation, "e-mail", "email"},
        {"apostrophe only", "we dont go", "we don't go", R::casingOrPunctuation, "dont", "don't"},
        {"dictionary spelling changed back", "ask Lumra now", "ask lumber now", R::undone, "Lumra", "lumber"},
        {"not alike", "fix the form", "fix the plate", R::notSoundAlike, "form", "plate"},
        {"everyday for everyday", "meet their team", "meet there team", R::everyday, "their", "there"},
        {"written word unknown", "ask cooper now", "ask kuper now", R::newWord, "cooper", "kuper"},
        {"written word is a name", "ask copper now", "ask cooper now", R::newWord, "copper", "cooper"},
        {"grammar word heard", "stay at in tonight", "stay at Inn tonight", R::grammarWord, "in", "Inn"},
        {"heard is another word", "ask zorba now", "ask Zorbu now", R::otherWord, "zorba", "Zorbu"},
        {"no neighbour: grammar before, full stop after", "the lumber. Next", "the Lumra. Next", R::noNeighbour,
         "lumber.", "Lumra."},
        {"quoted: the rule cannot see it", "ask 'zorbo now", "ask 'Zorbu now", R::noMatch, "'zorbo", "'Zorbu"},
    };
    for (const auto& c : cases) {
        auto j = judge(c.delivered, c.field, dictionary);
        ASSERT_EQ(j.reading.findings.size(), 1u) << c.what;
        auto f = j.finding();
        EXPECT_EQ(f.reason, c.reason) << c.what << ": " << Correction::rawValue(f.reason);
        EXPECT_EQ(f.heard, c.heard) << c.what;
        EXPECT_EQ(f.written, c.written) << c.what;
        EXPECT_FALSE(f.lesson) << c.what;
    }
}

TEST(CorrectionJudging, NotInDictionaryWhenTheWrittenWordIsPlain) {
    Correction::Judge j = fakeJudge();
    j.name = [](const std::string&) { return false; };
    auto r = Correction::read("ask copper now", "ask cooper now", dictionary, {}, j, when);
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].reason, R::notInDictionary);
}

TEST(CorrectionJudging, CoveredAndKnownPairs) {
    // Another word's learned pair already writes what was heard.
    WordRules::Entries entries;
    WordRules::Entry kafka;
    kafka.spelling = "Kafka";
    kafka.learned = std::vector<WordRules::Learned>{{"zorbo", "Kafka", "2026-01-01T00:00:00Z"}};
    entries["K"] = kafka;
    EXPECT_EQ(judge("ask zorbo now", "ask Zorbu now", dictionary, entries).finding().reason, R::covered);

    // The word's own entry learned this pair before.
    WordRules::Entries own;
    WordRules::Entry zorbu;
    zorbu.spelling = "Zorbu";
    zorbu.learned = std::vector<WordRules::Learned>{{"Zorbo", "Zorbu", "2026-01-01T00:00:00Z"}};
    own["Z"] = zorbu;
    EXPECT_EQ(judge("ask zorbo now", "ask Zorbu now", dictionary, own).finding().reason, R::known);
}

struct LessonCase {
    const char* what;
    const char* delivered;
    const char* field;
    Word word;
    const char* heard;    // the learned pair
    const char* written;
    const char* why;
};

TEST(CorrectionJudging, Lessons) {
    const std::vector<LessonCase> cases = {
        {"split word joined", "open lum ra now", "open Lumra now", Word::known("L"), "lum ra", "Lumra",
         "the spelling, split or joined"},
        {"not a word", "ask zorbo now", "ask Zorbu now", Word::known("Z"), "zorbo", "Zorbu", "not a word: zorbo"},
        {"three-token word widens the heard phrase", "read the new your times today",
         "read the New York Times today", Word::known("N"), "new your times today", "New York Times today",
         "a real word, kept with the word after"},
        {"sentence-start neighbour lower-cased", "Check lumber now", "Check Lumra now", Word::known("L"),
         "check lumber", "check Lumra", "a real word, kept with the word before"},
        {"possessive dropped from the heard phrase", "check lumber's menu", "check Lumra's menu", Word::known("L"),
         "check lumber", "check Lumra", "a real word, kept with the word before"},
        {"new name with a neighbour", "ask cooper now", "ask Kuper now", Word::newWord("Kuper"), "ask cooper",
         "ask Kuper", "a real word, kept with the word before; adds \"Kuper\" to the Dictionary"},
        {"new name for a non-word", "ask kupa now", "ask Kuper now", Word::newWord("Kuper"), "kupa", "Kuper",
         "not a word: kupa; adds \"Kuper\" to the Dictionary"},
        {"name kept beside the change", "call york times", "call York Tymes", Word::known("Y"),
         "york times", "York Tymes", "a real word, kept with the name york"},
    };
    for (const auto& c : cases) {
        auto j = judge(c.delivered, c.field, dictionary);
        ASSERT_EQ(j.reading.findings.size(), 1u) << c.what;
        auto f = j.finding();
        EXPECT_EQ(f.reason, R::learned) << c.what << ": " << Correction::rawValue(f.reason);
        ASSERT_TRUE(f.lesson) << c.what;
        EXPECT_EQ(f.lesson->word, c.word) << c.what << ": " << f.lesson->word.value;
        EXPECT_EQ(f.lesson->learned, (WordRules::Learned{c.heard, c.written, "2026-03-14T09:26:53Z"})) << c.what;
        EXPECT_EQ(f.lesson->why, c.why) << c.what;
    }
}

TEST(CorrectionJudging, PossessiveLooksForNoNeighbourAfter) {
    // With a grammar word before it, a possessive has no neighbour; without the
    // possessive the word after is taken.
    EXPECT_EQ(judge("the lumber's menu", "the Lumra's menu", dictionary).finding().reason, R::noNeighbour);
    auto plain = judge("the lumber menu", "the Lumra menu", dictionary).finding();
    ASSERT_TRUE(plain.lesson);
    EXPECT_EQ(plain.lesson->learned.heard, "lumber menu");
    EXPECT_EQ(plain.lesson->learned.written, "Lumra menu");
}

TEST(CorrectionJudging, ContextPieces) {
    auto d = Correction::tokens("say new your times, please");
    auto f = Correction::tokens("say New York Times, please");
    auto [place, twice] = Correction::locate(d, f, std::nullopt);
    Correction::Context c(d, f, place.ops, dictionary, {}, fakeJudge(), "t");
    EXPECT_EQ(c.dToF.size(), 4u);
    EXPECT_EQ(c.fToD.at(1), 1);
    EXPECT_EQ(c.dictionary.size(), dictionary.size());
    EXPECT_EQ(c.dictionary[1].keys, (std::vector<std::string>{"new", "york", "times"}));

    auto hit = c.dictionaryWord({2, 3}, f, c.fToD);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first.id, "N");
    EXPECT_EQ(hit->second, (Correction::Span{1, 4}));
    // The delivered side does not spell it, and an empty range finds nothing.
    EXPECT_FALSE(c.dictionaryWord({2, 3}, d, c.dToF));
    EXPECT_FALSE(c.dictionaryWord({2, 2}, f, c.fToD));

    // "times," ends in a comma, so the word after may be kept with it.
    auto after = c.neighbour({1, 2, 3}, true);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, (std::pair<int, bool>{0, true}));
    EXPECT_EQ(c.neighbourSpelling(0), "say");

    EXPECT_EQ(c.newName({1, 4}), std::nullopt);  // "New" is everyday
    EXPECT_TRUE(c.everyday({}));
}

TEST(CorrectionJudging, NewNames) {
    auto f = Correction::tokens("meet Zed Quux's Ann Kay Lee Bo the Ox");
    Correction::Context c({}, f, {}, {}, {}, fakeJudge(), "t");
    EXPECT_EQ(c.newName({1, 3}), "Zed Quux");       // possessive ending dropped
    EXPECT_EQ(c.newName({3, 6}), "Ann Kay Lee");
    EXPECT_EQ(c.newName({3, 7}), std::nullopt);     // four words
    EXPECT_EQ(c.newName({0, 1}), std::nullopt);     // lower case
    EXPECT_EQ(c.newName({6, 7}), "Bo");
    EXPECT_EQ(c.newName({7, 9}), std::nullopt);     // "the" is lower case and grammar
    EXPECT_EQ(c.newName({2, 2}), std::nullopt);
}

TEST(CorrectionJudging, JudgeOfTheLexicon) {
    WordHearing::Lexicon::Sources sources;
    sources.words = {"meet", "there", "their"};
    sources.names = {"Kuper"};
    sources.spell = [](std::string_view) { return false; };
    auto lexicon = std::make_shared<const WordHearing::Lexicon>(std::move(sources));
    auto j = Correction::Judge::of(lexicon);
    EXPECT_TRUE(j.grammar("the"));
    EXPECT_FALSE(j.grammar("kuper"));
    EXPECT_EQ(j.known("meet"), lexicon->known("meet"));
    EXPECT_EQ(j.name("kuper"), lexicon->name("kuper"));

    // Without a lexicon every question is answered no: nothing is a real word.
    auto none = Correction::Judge::of(nullptr);
    auto r = Correction::read("ask kupa now", "ask Kuper now", {}, {}, none, when);
    ASSERT_EQ(r.findings.size(), 1u);
    ASSERT_TRUE(r.findings[0].lesson);
    EXPECT_EQ(r.findings[0].lesson->why, "not a word: kupa; adds \"Kuper\" to the Dictionary");
}

}  // namespace
}  // namespace lumra
