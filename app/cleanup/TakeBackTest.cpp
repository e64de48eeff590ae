#include "app/cleanup/TakeBack.h"

#include <gtest/gtest.h>

#include <map>

namespace lumra::Cleanup::Rules {
namespace {

// Answers from tables; everything else is none.
class TableTagger : public text::WordTagger {
public:
    std::map<std::string, text::LexicalClass> classes;
    std::map<std::string, text::NameType> names;
    text::LexicalClass lexicalClass(std::string_view w) const override {
        auto it = classes.find(text::lower(w));
        return it == classes.end() ? text::LexicalClass::none : it->second;
    }
    text::NameType nameType(std::string_view w) const override {
        auto it = names.find(text::lower(w));
        return it == names.end() ? text::NameType::none : it->second;
    }
};

TableTagger tagger() {
    TableTagger t;
    for (const char* n : {"salad", "soup", "car", "pen", "pencil", "meeting", "call", "lunch"}) t.classes[n] = text::LexicalClass::noun;
    for (const char* v : {"bring", "meet", "is", "works", "think", "go", "called"}) t.classes[v] = text::LexicalClass::verb;
    t.names["london"] = text::NameType::placeName;
    t.names["paris"] = text::NameType::placeName;
    t.names["jane"] = text::NameType::personalName;
    t.names["tom"] = text::NameType::personalName;
    return t;
}

std::vector<W> ws(const char* text) { return words(text); }

TEST(TakeBackWords, WordsAndSentenceStarts) {
    auto w = ws("Hello. So, no wait");
    ASSERT_EQ(w.size(), 4u);
    EXPECT_TRUE(w[0].sentenceStart);
    EXPECT_TRUE(w[1].sentenceStart);
    EXPECT_FALSE(w[2].sentenceStart);
    EXPECT_FALSE(w[3].sentenceStart);

    auto lines = ws("one\ntwo?  three");
    EXPECT_FALSE(lines[1].sentenceStart);
    EXPECT_TRUE(lines[2].sentenceStart);

    auto curly = ws("It’s 3:30, $20 or 10% e.g. rock’n’roll don't");
    ASSERT_EQ(curly.size(), 8u);
    EXPECT_EQ(curly[0].text, "It’s");
    EXPECT_EQ(curly[0].lower, "it's");
    EXPECT_EQ(curly[5].text, "e.g");
    // UTF-16 ranges: "’" is one unit.
    EXPECT_EQ(curly[1].range, (text::Range{5, 4}));
}

TEST(TakeBackWords, Numberish) {
    for (const char* yes : {"5", "$20", "3:30", "7.5", "1,000", "2nd", "10pm", "50%", "seven", "noon"})
        EXPECT_TRUE(isNumberish(ws(yes)[0])) << yes;
    for (const char* no : {"1,000,000", "5k", "five5", "pm"}) EXPECT_FALSE(isNumberish(W{no, no, {}, false})) << no;
}

TEST(TakeBackWords, Kinds) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Friday", "weekday"},      {"may", "month"},         {"grey", "colour"},        {"tonight", "day"},
        {"five thirty pm", "number"}, {"half past five", "number"}, {"5 to 7", "range"},   {"five to seven", "number"},
        {"three to fifteen", "range"}, {"quarter to five", "number"}, {"ten to 12", "number"}, {"past five", std::nullopt},
        {"I", std::nullopt},
    };
    for (const auto& [text, kindName] : cases) EXPECT_EQ(kind(ws(text)), kindName) << text;
    // Names only inside a sentence.
    auto s = ws("we saw Paris and New York and Big Apple Town");
    EXPECT_EQ(kind({s[2]}), "name");
    EXPECT_EQ(kind({ws("Paris")[0]}), std::nullopt);
    EXPECT_EQ(kind({s[4], s[5]}), "name");
    EXPECT_EQ(kind({s[7], s[8], s[9]}), std::nullopt);
}

TEST(TakeBackWords, SameKindAndCapitals) {
    auto a = ws("on Tuesday, Wednesday at noon");
    auto same = sameKind({a[1]}, {a[2], a[3], a[4]});
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, std::make_pair(std::string("weekday"), 1));

    auto b = ws("Monday morning Tuesday morning");
    auto head = sameKind({b[0], b[1]}, {b[2], b[3]});
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, std::make_pair(std::string("weekday:morning"), 2));

    auto c = ws("five five");
    EXPECT_FALSE(sameKind({c[0]}, {c[1]}));
    auto d = ws("red the blue one");
    EXPECT_FALSE(sameKind({d[0]}, {d[1], d[2], d[3]}));

    EXPECT_FALSE(neverCapitalised(ws("I")[0]));
    EXPECT_TRUE(neverCapitalised(ws("Tomorrow")[0]));
    EXPECT_FALSE(neverCapitalised(ws("Monday")[0]));
}

TEST(TakeBackWords, RedoesRange) {
    auto w = ws("from two to three, sorry, four to five");
    // x = "three" (index 3), y = "four" (index 5)
    EXPECT_TRUE(redoesRange(w, 3, 5));
    auto v = ws("at five, sorry, six");
    EXPECT_FALSE(redoesRange(v, 1, 3));
}

struct FireCase {
    const char* in;
    const char* out;  // nullptr: nothing fires
    const char* rule;
    const char* removed;
};

// The same table runs on the table tagger and on the tagger the app ships.
void expectFires(const std::vector<FireCase>& cases, const text::WordTagger& t, const char* taggerName) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(taggerName) + ": " + c.in);
        auto fired = fireOnce(c.in, t);
        if (!c.out) {
            EXPECT_FALSE(fired) << c.in << " → " << (fired ? fired->first : "");
            continue;
        }
        ASSERT_TRUE(fired) << c.in;
        EXPECT_EQ(fired->first, c.out) << c.in;
        EXPECT_EQ(fired->second.rule, c.rule) << c.in;
        EXPECT_EQ(fired->second.removed, c.removed) << c.in;
        EXPECT_EQ(fired->second.before, c.in);
        EXPECT_EQ(fired->second.after, fired->first);
    }
}

TEST(TakeBackRules, FireOnce) {
    auto t = tagger();
    const std::vector<FireCase> cases = {
        {"meet at five, sorry, six", "meet at six", "swap: number", "five, sorry,"},
        {"meet at five, sorry, six.", "meet at six.", "swap: number", "five, sorry,"},
        {"meet at five, sorry, at six", "meet at six", "swap: number, repeated \"at\"", "at five, sorry,"},
        {"let's meet at ten, sorry, let's meet at noon", "Let's meet at noon", "restart",
         "let's meet at ten, sorry,"},
        {"bring the salad, sorry, soup.", "bring the soup.", "swap: noun", "salad, sorry,"},
        {"bring the salad, no, soup.", nullptr, nullptr, nullptr},
        {"sorry I'm late", nullptr, nullptr, nullptr},
        {"that was no problem", nullptr, nullptr, nullptr},
        {"please wait for me", nullptr, nullptr, nullptr},
        {"thanks, sorry mom", nullptr, nullptr, nullptr},
        {"I saw Tom, sorry Jane", nullptr, nullptr, nullptr},
        {"fly to Paris, sorry, London", "fly to London", "swap: name", "Paris, sorry,"},
        {"Is it Monday? No, Tuesday.", nullptr, nullptr, nullptr},
        {"Is it Monday? Sorry, Tuesday.", "Is it Tuesday.", "swap: weekday", "Monday? Sorry,"},
        {"How about Monday? No, Tuesday.", "How about Tuesday.", "swap: weekday", "Monday? No,"},
        {"sorry, six", nullptr, nullptr, nullptr},
        {"meet at five sorry", nullptr, nullptr, nullptr},
        {"Tuesday, no, Wednesday too", nullptr, nullptr, nullptr},
        {"Tuesday, no, Wednesday as well", nullptr, nullptr, nullptr},
        {"from two to three, sorry, four to five", "from four to five", "swap: number", "two to three, sorry,"},
        {"from 2 to 3, sorry, 4 to 5", "from 4 to 5", "swap: range", "2 to 3, sorry,"},
        {"We meet Monday. Sorry, Tuesday.", "We meet Tuesday.", "swap: weekday", "Monday. Sorry,"},
        {"meet at five, sorry. Six.", "meet at six.", "swap: number", "five, sorry."},
        {"on Monday, sorry. Tuesday", "on Tuesday", "swap: weekday", "Monday, sorry."},
        {"call Anna, no, Maria, tomorrow", "call Maria tomorrow", "swap: name", "Anna, no,"},
        {"meet at five, sorry, six thirty pm tomorrow", "meet at six thirty pm tomorrow", "swap: number",
         "five, sorry,"},
        {"at five, sorry, six on weekends", nullptr, nullptr, nullptr},
        {"Tuesday, sorry, Wednesday and Thursday", "Wednesday and Thursday", "swap: weekday", "Tuesday, sorry,"},
        {"at five, sorry, six because I'm busy", "at six because I'm busy", "swap: number", "five, sorry,"},
        {"Monday, sorry, Tuesday works", nullptr, nullptr, nullptr},
        {"Monday, sorry, Tuesday is fine", nullptr, nullptr, nullptr},
        {"five, sorry, six I think.", "Six I think.", "swap: number", "five, sorry,"},
        {"five, sorry, six a day", "Six a day", "swap: number", "five, sorry,"},
        {"I want the red, sorry, blue car is mine", nullptr, nullptr, nullptr},
        {"the red, sorry, blue car", "the blue car", "swap: colour", "red, sorry,"},
        {"so what, I mean it", nullptr, nullptr, nullptr},
        // Nouns by their context: "the call" and "my meeting" are things.
        {"move the call, sorry, meeting", "move the meeting", "swap: noun", "call, sorry,"},
        {"I'll skip my call, sorry, lunch.", "I'll skip my lunch.", "swap: noun", "call, sorry,"},
    };
    expectFires(cases, t, "table");
    expectFires(cases, *text::makeLexiconTagger(), "shipped");
}

TEST(TakeBackRules, CueAsWrittenAndLongRestarts) {
    auto t = tagger();
    auto fired = fireOnce("meet at five, no wait, six", t);
    ASSERT_TRUE(fired);
    EXPECT_EQ(fired->second.cue, "no wait");
    // The repeat lies more than ten words back: no restart.
    EXPECT_FALSE(fireOnce("we could all go out and meet at the big park at ten, sorry, we could go", t));
}

TEST(TakeBackRules, LexiconTaggerCallsFoodNouns) {
    auto fired = fireOnce("bring the salad, sorry, soup.");
    ASSERT_TRUE(fired);
    EXPECT_EQ(fired->first, "bring the soup.");
    EXPECT_EQ(fired->second.rule, "swap: noun");
}

TEST(TakeBackRules, TwoCorrectionsNeedTwoCalls) {
    auto t = tagger();
    auto first = fireOnce("meet at five, sorry, six on Monday, sorry, Tuesday", t);
    ASSERT_TRUE(first);
    auto second = fireOnce(first->first, t);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, "meet at six on Tuesday");
}

}  // namespace
}  // namespace lumra::Cleanup::Rules
