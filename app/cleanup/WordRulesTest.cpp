#include "app/cleanup/WordRules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/TestLoop.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

WordList::Word word(const std::string& id, const std::string& text) {
    return {id, text, std::chrono::system_clock::time_point{}, std::nullopt};
}

WordRules::Variant safe(const std::string& heard, std::vector<std::string> forms = {}) {
    return {heard, std::move(forms), 3, "safe", "not a word: " + heard};
}

class WordRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        WordList::setFile(dir_ / "dictionary.json");
        WordRules::setFileOverride(std::nullopt);
        observation_ = Notifications::shared().observe(WordRules::didChange, [this](const Notification&) { ++posts_; });
    }
    fs::path rulesFile() const { return dir_ / "dictionary-rules.json"; }

    TestLoop loop_;
    testing::TempDir dir_;
    int posts_ = 0;
    Notifications::Observation observation_;
};

TEST(WordRulesFold, FoldsLettersAndKeepsEverythingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain ASCII, kept", "plain ASCII, kept"},
        {"Café crème", "Cafe creme"},
        {"Ångström", "Angstrom"},
        {"Søren Łukasz", "Soren Lukasz"},
        {"Þór æther Œuvre", "Thor aether Oeuvre"},
        {"Straße STRAẞE", "Strasse STRASSE"},
        {"ıi đĐðÐ", "ii dDdD"},
        {"don’t 😀 ¿qué?", "don’t 😀 ¿que?"},
        {"a\r\nb é", "a\r\nb e"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(WordRules::fold(in), out) << in;
    ASSERT_EQ(WordRules::spelledOut().size(), 17u);
    for (const auto& row : WordRules::spelledOut()) {
        std::string letter;
        text::appendUtf8(letter, row.letter);
        EXPECT_EQ(WordRules::fold(letter), row.spelled) << letter;
    }
    EXPECT_EQ(WordRules::pairKey("Dón’t"), "don't");
}

TEST_F(WordRulesTest, ReadingRule) {
    EXPECT_EQ(WordRules::load(), WordRules::Rules{});
    const char* empty[] = {
        R"({"version": 1, "words": {}})",
        R"({"version": 2, "words": {"a": {"spelling": "x", "engine": "", "locale": "", "built": "", "recase": false,
            "clips": 0, "heardRight": 0, "variants": [{"heard": "y", "forms": [], "count": 1, "kind": "safe"}]}}})",
        "[]",
    };
    for (const char* content : empty) {
        testing::writeFile(rulesFile(), content);
        EXPECT_TRUE(WordRules::load().words.empty()) << content;
    }
    testing::writeFile(rulesFile(), R"({"version": 2, "words": {
        "a": {"spelling": "x", "engine": "e", "locale": "en_US", "built": "b", "recase": true, "clips": 16,
              "heardRight": 3, "variants": [], "extra": 1},
        "b": {"spelling": "y", "engine": "", "locale": "", "built": "", "recase": false, "clips": 0,
              "heardRight": 0, "variants": [], "learned": []}}})");
    auto rules = WordRules::load();
    ASSERT_EQ(rules.words.size(), 2u);
    EXPECT_FALSE(rules.words["a"].learned);
    ASSERT_TRUE(rules.words["b"].learned);
    // Written back: absent stays absent, empty stays empty.
    ASSERT_TRUE(WordRules::update([](WordRules::Entries&) {}));
    json j = json::parse(testing::readFile(rulesFile()));
    EXPECT_FALSE(j["words"]["a"].contains("learned"));
    EXPECT_EQ(j["words"]["b"]["learned"], json::array());
    loop_.runUntilIdle();
    EXPECT_EQ(posts_, 1);
}

TEST_F(WordRulesTest, LearningAndForgetting) {
    auto kube = *WordList::add("Kubernetes", true);
    auto mine = *WordList::add("Lumra Notes");
    WordRules::Learned first{"cooper net is", "Kubernetes", "2026-03-14T09:26:53Z"};
    EXPECT_EQ(WordRules::learn(first, kube), true);
    auto entry = WordRules::load().words[kube.id];
    EXPECT_EQ(entry, WordRules::unheard("Kubernetes", std::vector<WordRules::Learned>{first}));
    EXPECT_FALSE(entry.recase);
    EXPECT_TRUE(WordRules::unheard("Lumra Notes", std::nullopt).recase);

    for (const char* same : {"Cooper Net Is", "cóoper net is"})
        EXPECT_EQ(WordRules::learn({same, "Kubernetes", "t"}, kube), false) << same;
    WordRules::Learned second{"cuber’s", "Kubernetes", "t2"};
    EXPECT_EQ(WordRules::learn(second, kube), true);
    EXPECT_EQ(WordRules::learn({"cuber's", "x", "t3"}, kube), false);
    auto pairs = *WordRules::load().words[kube.id].learned;
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], first);
    EXPECT_EQ(pairs[1], second);

    // An entry made for another spelling is replaced whole.
    ASSERT_TRUE(WordRules::update([&](WordRules::Entries& e) {
        e[mine.id] = WordRules::Entry{"Lumra Note", "engine", "en_US", "b", false, 16, 10, {safe("lumber notes")}, {}};
    }));
    EXPECT_EQ(WordRules::learn({"loom run notes", "Lumra Notes", "t"}, mine), true);
    auto replaced = WordRules::load().words[mine.id];
    EXPECT_TRUE(replaced.variants.empty());
    EXPECT_EQ(replaced.spelling, "Lumra Notes");

    loop_.runUntilIdle();
    int before = posts_;
    EXPECT_EQ(WordRules::forget("never learned", kube.id), WordRules::Forgot::nothing);
    loop_.runUntilIdle();
    EXPECT_EQ(posts_, before);
    EXPECT_EQ(WordRules::forget("COOPER NET IS", kube.id), WordRules::Forgot::pair);
    EXPECT_EQ(WordRules::forget("cuber's", kube.id), WordRules::Forgot::pairAndWord);
    EXPECT_TRUE(WordRules::load().words[kube.id].learned->empty());
    for (const auto& w : WordList::load()) EXPECT_NE(w.id, kube.id);
    EXPECT_EQ(WordRules::forget("loom run notes", mine.id), WordRules::Forgot::pair);
    EXPECT_EQ(WordList::load().size(), 1u);
}

TEST_F(WordRulesTest, BadRulesFilesAreKeptAndUnreadableOnesNeverWritten) {
    testing::writeFile(rulesFile(), "{ not json");
    ASSERT_TRUE(WordRules::update([](WordRules::Entries& e) { e["a"] = WordRules::unheard("x", std::nullopt); }));
    EXPECT_EQ(testing::readFile(dir_ / "dictionary-rules.json.bad"), "{ not json");
    testing::writeFile(rulesFile(), R"({"version": 3})");
    ASSERT_TRUE(WordRules::update([](WordRules::Entries&) {}));
    EXPECT_EQ(testing::readFile(dir_ / "dictionary-rules.json.bad"), "{ not json");
    EXPECT_EQ(testing::readFile(dir_ / "dictionary-rules.json.bad-1"), R"({"version": 3})");

    fs::remove(rulesFile());
    fs::create_directories(rulesFile());  // reading fails with an I/O error
    std::string why;
    EXPECT_FALSE(WordRules::update([](WordRules::Entries&) {}, &why));
    EXPECT_FALSE(why.empty());
    auto w = word("id", "x");
    EXPECT_FALSE(WordRules::learn({"a", "b", "c"}, w).has_value());
    EXPECT_TRUE(fs::is_directory(rulesFile()));
}

struct MatchCase {
    const char* text;
    const char* out;
};

TEST(WordRulesMatching, PhrasesMatchAsWholeWords) {
    auto w = word("1", "Lumra Notes");
    auto rules = WordRules::rules({w}, {});
    ASSERT_EQ(rules.size(), 1u);
    const MatchCase cases[] = {
        {"open lumra notes now", "open Lumra Notes now"},
        {"open LUMRA, notes now", "open Lumra Notes now"},
        {"open lumra   notes", "open Lumra Notes"},
        {"open lumra\nnotes", "open Lumra Notes"},
        {"xlumra notes", "xlumra notes"},
        {"lumra notesy", "lumra notesy"},
        {"7lumra notes", "7lumra notes"},
        {"'lumra notes", "'lumra notes"},
        {"lumra notes's", "Lumra Notes's"},
        {"lumra notes’s", "Lumra Notes’s"},
        {"lumra notes'd", "lumra notes'd"},
        {"lümra nötes", "Lumra Notes"},
        {"LUMRA NOTES'S", "Lumra Notes'S"},
        {"lumra notes_x", "Lumra Notes_x"},
        {"lumra notes-x", "Lumra Notes-x"},
    };
    for (const auto& c : cases) EXPECT_EQ(WordRules::apply(c.text, rules), c.out) << c.text;

    auto apostrophe = WordRules::rules({word("2", "Don't Panic")}, {});
    EXPECT_EQ(WordRules::apply("don’t panic", apostrophe), "Don't Panic");
    WordRules::Entries hyphen;
    hyphen["4"] = WordRules::unheard("R2-D2", std::vector<WordRules::Learned>{{"r2 d2", "R2-D2", "t"}});
    EXPECT_EQ(WordRules::apply("call r2, d2 now, R2 D2s", WordRules::rules({word("4", "R2-D2")}, hyphen)),
              "call R2-D2 now, R2 D2s");
    auto curly = WordRules::rules({word("3", "Rock’n Roll")}, {});
    EXPECT_EQ(WordRules::apply("rock'n roll", curly), "Rock’n Roll");
}

TEST(WordRulesMatching, RulesFromEntries) {
    auto lone = word("a", "Lumra");
    WordRules::Entries entries;
    entries["a"] = WordRules::Entry{"Lumra", "e", "en_US", "b", false, 16, 2,
                                    {safe("loom ra", {"loom-ra", "loomra"}), safe("lumbra"),
                                     {"lumber", {}, 4, "ambiguous", "a real word or name"}},
                                    std::vector<WordRules::Learned>{{"lemra", "Lumra", "t"}}};
    auto rules = WordRules::rules({lone}, entries);
    std::vector<std::string> phrases;
    for (const auto& r : rules) phrases.push_back(r.phrase);
    // No rule of its own spelling (recase false), none of the ambiguous variant,
    // none of "loom ra" itself since it has forms; sorted by words, then length.
    EXPECT_EQ(phrases, (std::vector<std::string>{"loom-ra", "loomra", "lumbra", "lemra"}));

    // A stale entry is ignored: the word falls back to its own recase rule when it has a space.
    auto renamed = word("a", "Lumra Go");
    auto fallback = WordRules::rules({renamed}, entries);
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].phrase, "Lumra Go");

    EXPECT_TRUE(WordRules::rules({}, {}).empty());
    EXPECT_FALSE(WordRules::fingerprint({}));
}

TEST(WordRulesMatching, ChangesOnlyWhereTheTextDiffers) {
    auto rules = WordRules::rules({word("1", "Lumra Notes")}, {});
    auto same = WordRules::replaced("use Lumra Notes", rules);
    EXPECT_TRUE(same.changes.empty());
    auto cased = WordRules::replaced("use lumra, notes", rules);
    ASSERT_EQ(cased.changes.size(), 1u);
    EXPECT_EQ(cased.changes[0], (WordRules::Change{"lumra, notes", "Lumra Notes"}));
}

TEST(WordRulesMatching, OverlapsAndNonAsciiRanges) {
    WordRules::Entries entries;
    entries["x"] = WordRules::Entry{"New York City", "e", "l", "b", true, 16, 0, {}, {}};
    entries["y"] = WordRules::Entry{"York", "e", "l", "b", true, 16, 0, {safe("yorke")}, {}};
    auto rules = WordRules::rules({word("y", "York"), word("x", "New York City")}, entries);
    EXPECT_EQ(rules.front().phrase, "New York City");
    EXPECT_EQ(WordRules::apply("in new york city and york", rules), "in New York City and York");

    auto ae = WordRules::rules({word("1", "Aeon"), word("2", "Ena")}, {});
    // Neither rule has a space and no entry: no rules; build them from learned pairs instead.
    EXPECT_TRUE(ae.empty());
    WordRules::Entries pairs;
    pairs["1"] = WordRules::unheard("Aeon", std::vector<WordRules::Learned>{{"aeon", "Eon", "t"}});
    pairs["2"] = WordRules::unheard("E", std::vector<WordRules::Learned>{{"eon", "EON", "t"}});
    auto learned = WordRules::rules({word("1", "Aeon"), word("2", "E")}, pairs);
    // "æon" folds to "aeon": the whole letter is replaced; "eon" would start inside "æ" and is dropped.
    auto m = WordRules::matches("x æon", learned);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].range, (text::Range{2, 3}));
    EXPECT_EQ(m[0].written, "Eon");
    EXPECT_EQ(WordRules::apply("x æon é", learned), "x Eon é");

    // Ranges count UTF-16 units of the given text.
    auto emoji = WordRules::matches("😀 lumra notes", WordRules::rules({word("1", "Lumra Notes")}, {}));
    ASSERT_EQ(emoji.size(), 1u);
    EXPECT_EQ(emoji[0].range, (text::Range{3, 11}));
}

TEST(WordRulesMatching, SentenceStartCapital) {
    WordRules::Entries entries;
    entries["1"] = WordRules::unheard("iPhone", std::vector<WordRules::Learned>{{"eye phone", "iPhone", "t"}});
    auto rules = WordRules::rules({word("1", "iPhone")}, entries);
    const MatchCase cases[] = {
        {"Eye phone works", "IPhone works"},
        {"Yes. Eye phone works", "Yes. IPhone works"},
        {"my eye phone", "my iPhone"},
        {"My Eye phone", "My iPhone"},
        {"Yes\nEye phone", "Yes\niPhone"},
        {"eye phone", "iPhone"},
    };
    for (const auto& c : cases) EXPECT_EQ(WordRules::apply(c.text, rules), c.out) << c.text;
}

TEST(WordRulesMatching, Fingerprint) {
    std::vector<WordRules::Rule> one{{"abc", "abc", WordRules::regex("abc"), {u"abc"}}};
    EXPECT_EQ(WordRules::fingerprint(one), "66286e5a");
    std::vector<WordRules::Rule> cased{{"ÁBC", "abc", WordRules::regex("ÁBC"), {}}};
    EXPECT_EQ(WordRules::fingerprint(cased), "66286e5a");
    std::vector<WordRules::Rule> other{{"abc", "Abc", WordRules::regex("abc"), {}}};
    EXPECT_NE(WordRules::fingerprint(other), "66286e5a");
    EXPECT_FALSE(WordRules::regex("  \n "));
}

TEST_F(WordRulesTest, RulesInForceFollowTheFiles) {
    EXPECT_TRUE(WordRules::current()->empty());
    EXPECT_FALSE(WordRules::currentFingerprint());
    auto w = *WordList::add("ab cd");
    int builds = WordRules::buildCount();
    EXPECT_EQ(WordRules::current()->size(), 1u);
    EXPECT_EQ(WordRules::buildCount(), builds + 1);
    WordRules::current();
    WordRules::apply("x");
    EXPECT_EQ(WordRules::buildCount(), builds + 1);

    // A rewrite of the same size within the same clock tick still rebuilds.
    ASSERT_TRUE(WordList::edit(w.id, "AB CD"));
    EXPECT_EQ(WordRules::apply("ab cd"), "AB CD");
    EXPECT_EQ(WordRules::buildCount(), builds + 2);
    ASSERT_TRUE(WordRules::learn({"abby cd", "AB CD", "t"}, *WordList::edit(w.id, "AB CD")));
    EXPECT_EQ(WordRules::apply("abby cd"), "AB CD");
    EXPECT_EQ(WordRules::current()->size(), 2u);
}

}  // namespace
}  // namespace lumra
