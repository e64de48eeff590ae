#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "platform/text/Regex.h"
#include "platform/text/SpellChecker.h"
#include "platform/text/Unicode.h"
#include "platform/text/WordLists.h"
#include "platform/text/WordTagger.h"
#include "tests/support/Children.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::text {
namespace {

TEST(Unicode, CaseGraphemesAndClasses) {
    EXPECT_EQ(toUtf8(toUtf16("naïve 😀")), "naïve 😀");
    EXPECT_EQ(toUtf16("😀").size(), 2u);
    EXPECT_EQ(upper("straße"), "STRASSE");
    EXPECT_EQ(capitalizeFirstLetter("ßx"), "SSx");
    EXPECT_EQ(capitalizeFirstLetter("Éa"), "Éa");
    EXPECT_EQ(capitalizeFirstLetter("1a"), "1a");
    EXPECT_EQ(graphemes(toUtf16("e\u0301x")).size(), 2u);
    EXPECT_EQ(characters("a\r\nb"), (std::vector<std::string>{"a", "\r\n", "b"}));
    EXPECT_TRUE(startsUppercase("Ünder"));
    EXPECT_FALSE(startsUppercase("über"));
    EXPECT_TRUE(isHorizontalSpace(0x00A0));
    EXPECT_FALSE(isHorizontalSpace('\n'));
    EXPECT_EQ(trimHorizontalSpace(" \t a \n"), "a \n");
    EXPECT_EQ(splitWhitespace(" a\u2003b\n c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(stripDiacritics("Crème Ångström ø"), "Creme Angstrom ø");
    EXPECT_TRUE(canonicallyEqual("e\u0301", "\u00e9"));
    EXPECT_EQ(repairUtf8("a\xff" "b"), "a\uFFFDb");
}

TEST(Unicode, RegexOnUtf16Offsets) {
    auto re = Regex::compile(std::string_view("(?<![\\p{L}])caf\\p{L}\\b"), true);
    ASSERT_TRUE(re);
    auto found = re->findAll(toUtf16("😀 CAFÉ xcafé café"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].range, (Range{3, 4}));
    EXPECT_EQ(found[1].range, (Range{14, 4}));
    EXPECT_EQ(Regex::compile(std::string_view(" ([,.])"))->replaceAll(std::string_view("a , b ."), "$1"), "a, b.");
    std::string why;
    EXPECT_FALSE(Regex::compile(std::string_view("(unclosed"), false, &why));
    EXPECT_FALSE(why.empty());
    auto literal = Regex::compile(Regex::escape(u"a.b*(c)"));
    EXPECT_TRUE(literal->search(u"xa.b*(c)"));
    EXPECT_FALSE(literal->search(u"aXbb(c)"));
}

TEST(WordListsTest, PlainAndGzipFiles) {
    testing::TempDir dir;
    testing::writeFile(dir / "plain", "one\n\ntwo\n");
    EXPECT_EQ(WordLists::lines(dir / "plain"), (std::vector<std::string>{"one", "two"}));
    gzFile f = gzopen((dir / "names.gz").c_str(), "wb");
    gzputs(f, "Anna\nMaria\n");
    gzclose(f);
    EXPECT_EQ(WordLists::lines(dir / "names"), (std::vector<std::string>{"Anna", "Maria"}));
    EXPECT_FALSE(WordLists::lines(dir / "missing"));
    auto names = WordLists::lines(WordLists::namesFile);
    if (names) { EXPECT_GT(names->size(), 100u); }
}

TEST(SpellCheckerTest, AnswersFromAnyThread) {
    auto checker = SpellChecker::english();
    LUMRA_NEED_DATA(checker->accepts("house"), "no en_US dictionary (hunspell-en-us)");
    EXPECT_TRUE(checker->accepts("the house’s door"));
    EXPECT_FALSE(checker->accepts("the hoose door"));
    EXPECT_FALSE(checker->accepts("paris"));
    EXPECT_TRUE(checker->accepts("Paris"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (!checker->accepts("house") || checker->accepts("hoose")) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    // Checkers of their own, made, asked and dropped on several threads while
    // the shared one answers too: hunspell's process-wide tables stay whole.
    threads.clear();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                if (t % 2 == 0) {
                    auto own = makeHunspell("/usr/share/hunspell/en_US.aff", "/usr/share/hunspell/en_US.dic");
                    if (!own->accepts("house") || own->accepts("hoose")) ++wrong;
                } else {
                    for (int k = 0; k < 100; ++k)
                        if (!checker->accepts("gardens") || checker->accepts("gardns")) ++wrong;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(WordTaggerTest, LexiconAnswers) {
    auto tagger = makeLexiconTagger();
    LUMRA_NEED_DATA(tagger->lexicalClass("house") != LexicalClass::none, "no word lexicon (wordnet-base)");
    const std::pair<const char*, LexicalClass> classes[] = {
        {"soup", LexicalClass::noun},  {"salad", LexicalClass::noun}, {"bring", LexicalClass::verb},
        {"brought", LexicalClass::verb}, {"cars", LexicalClass::noun}, {"is", LexicalClass::verb},
        {"the", LexicalClass::other},  {"zzqx", LexicalClass::none},
    };
    for (const auto& [w, c] : classes) EXPECT_EQ(tagger->lexicalClass(w), c) << w;
    EXPECT_EQ(tagger->nameType("London"), NameType::placeName);
    EXPECT_EQ(tagger->nameType("Anna"), NameType::personalName);
    EXPECT_EQ(tagger->nameType("soup"), NameType::none);
    auto empty = makeLexiconTagger("/no/such/folder");
    EXPECT_EQ(empty->lexicalClass("soup"), LexicalClass::none);
}

// The app warms the shared tagger on a worker at launch; a quit that comes
// first runs the exit handlers while the worker still sets it.
TEST(WordTaggerTest, TheSharedTaggerOutlivesTheExitHandlers) {
    auto empty = makeLexiconTagger("/no/such/folder");
    EXPECT_EQ(testing::exitWhileRunning([empty] {
                  WordTagger::setShared(empty);
                  WordTagger::setShared(nullptr);
              }),
              0);
}

TEST(WordTaggerTest, ContextChoosesNounOrVerb) {
    auto tagger = makeLexiconTagger();
    LUMRA_NEED_DATA(tagger->lexicalClass("house") != LexicalClass::none, "no word lexicon (wordnet-base)");
    struct Case {
        std::vector<std::string> words;
        std::size_t at;
        LexicalClass want;
    };
    const Case cases[] = {
        {{"the", "call"}, 1, LexicalClass::noun},
        {{"my", "meeting"}, 1, LexicalClass::noun},
        {{"after", "the", "long", "call"}, 3, LexicalClass::noun},
        {{"Anna's", "call"}, 1, LexicalClass::noun},
        {{"for", "lunch"}, 1, LexicalClass::noun},
        {{"to", "call"}, 1, LexicalClass::verb},
        {{"we", "meet"}, 1, LexicalClass::verb},
        {{"please", "book"}, 1, LexicalClass::verb},
        {{"will", "book"}, 1, LexicalClass::verb},
        {{"the", "book"}, 1, LexicalClass::noun},
        {{"to", "the"}, 1, LexicalClass::other},
        {{"sorry", "meeting"}, 1, LexicalClass::noun},
        {{"we're", "meeting"}, 1, LexicalClass::verb},
    };
    for (const auto& c : cases) {
        auto classes = tagger->lexicalClasses(c.words);
        ASSERT_EQ(classes.size(), c.words.size());
        EXPECT_EQ(classes[c.at], c.want) << c.words[0] << " " << c.words[c.at];
    }
    // Without context a word keeps its reading alone.
    EXPECT_EQ(tagger->lexicalClasses({"call"})[0], tagger->lexicalClass("call"));
}

}  // namespace
}  // namespace lumra::text
