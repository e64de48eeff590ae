#include "app/cleanup/Cleanup.h"

#include <gtest/gtest.h>

#include "app/cleanup/WordList.h"
#include "app/cleanup/WordRules.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

// Points both dictionary files into a private folder with no words.
class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        WordList::setFile(dir_ / "dictionary.json");
        WordRules::setFileOverride(std::nullopt);
    }
    testing::TempDir dir_;
};

struct FillerCase {
    const char* in;
    bool english;
    const char* out;
};

TEST_F(CleanupTest, FillersAndTidy) {
    const FillerCase cases[] = {
        {"um, so yes", true, "So yes"},
        {"Well. Uh... okay", true, "Well. Okay"},
        {"So um I think", true, "So I think"},
        {"Yes um.", true, "Yes"},
        {"mm-hmm that works", true, "That works"},
        {"mmhmm that works", true, "That works"},
        {"uh-huh", true, "Uh-huh"},
        {"bring an umbrella", true, "Bring an umbrella"},
        {"hmmm and ummm", true, "Hmmm and ummm"},
        {"hello , there,", true, "Hello, there."},
        {"so,. done", true, "So. done"},
        {"wait.. what...", true, "Wait. what..."},
        {"first\num second", true, "First\nsecond"},
        {"ja  ehm  hmm gut ?", false, "Ja gut?"},
        {"ja  gut ?", false, "ja  gut ?"},
        {"ja um uh gut", false, "ja um uh gut"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Cleanup::removeFillers(c.in, c.english), c.out) << c.in;
}

TEST_F(CleanupTest, FillerCutsAreReportedInTextOrder) {
    std::vector<std::string> cuts;
    Cleanup::removeFillers("Um, one uh... two hmm", true, [&](const std::string& s) { cuts.push_back(s); });
    EXPECT_EQ(cuts, (std::vector<std::string>{"Um,", "uh...", "hmm"}));
}

TEST_F(CleanupTest, IsEnglish) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"", true},          {"  ", true},       {"en", true},  {"en_US", true},
        {"EN-gb", true},      {"en-Latn-US", true}, {"de_DE", false},  {"english", false}, {"-", false},
    };
    for (const auto& [locale, english] : cases) EXPECT_EQ(Cleanup::isEnglish(locale), english) << locale.value_or("none");
}

TEST_F(CleanupTest, TracedOrderAndSwitches) {
    auto on = Cleanup::traced("um meet at five, sorry, six", std::nullopt, true);
    EXPECT_EQ(on.text, "Meet at six");
    ASSERT_EQ(on.edits.size(), 2u);
    EXPECT_EQ(on.edits[0], (Cleanup::Edit{Cleanup::Edit::Kind::filler, "um", ""}));
    EXPECT_EQ(on.edits[1], (Cleanup::Edit{Cleanup::Edit::Kind::takeBack, "five, sorry,", ""}));

    auto off = Cleanup::traced("um meet at five, sorry, six", std::nullopt, false);
    EXPECT_EQ(off.text, "um meet at five, sorry, six");
    EXPECT_TRUE(off.edits.empty());

    auto german = Cleanup::traced("ehm um fünf, sorry, sechs hmm", std::string("de_DE"), true);
    EXPECT_EQ(german.text, "Um fünf, sorry, sechs");
    for (const auto& e : german.edits) EXPECT_EQ(e.kind, Cleanup::Edit::Kind::filler);

    auto empty = Cleanup::traced("", std::nullopt, true);
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.edits.empty());
}

TEST_F(CleanupTest, DictionarySpellingsApplyWithCleanupOff) {
    ASSERT_TRUE(WordList::add("Lumra Notes"));
    auto off = Cleanup::traced("um open lumra notes", std::nullopt, false);
    EXPECT_EQ(off.text, "um open Lumra Notes");
    ASSERT_EQ(off.edits.size(), 1u);
    EXPECT_EQ(off.edits[0], (Cleanup::Edit{Cleanup::Edit::Kind::dictionary, "lumra notes", "Lumra Notes"}));
}

TEST_F(CleanupTest, TakeBacksStopAfterEightFirings) {
    std::string text = "at 1";
    for (int i = 2; i <= 11; ++i) text += ", sorry, " + std::to_string(i);
    auto corrected = Cleanup::correct(text);
    EXPECT_EQ(corrected.fires.size(), 8u);
    EXPECT_EQ(corrected.text, "at 9, sorry, 10, sorry, 11");
}

TEST_F(CleanupTest, VersionKeyFollowsTheRulesInForce) {
    EXPECT_EQ(Cleanup::versionKey(), "fillers-3,correct-2,dictionary-2");
    ASSERT_TRUE(WordList::add("abc def"));
    std::string key = Cleanup::versionKey();
    EXPECT_EQ(key.rfind("fillers-3,correct-2,dictionary-2,rules-", 0), 0u) << key;
    EXPECT_EQ(key.size(), std::string("fillers-3,correct-2,dictionary-2,rules-").size() + 8);
}

TEST_F(CleanupTest, EditKindsByRawValue) {
    for (auto kind : {Cleanup::Edit::Kind::filler, Cleanup::Edit::Kind::takeBack, Cleanup::Edit::Kind::dictionary})
        EXPECT_EQ(Cleanup::Edit::kindOf(Cleanup::Edit::raw(kind)), kind);
    EXPECT_EQ(Cleanup::Edit::raw(Cleanup::Edit::Kind::takeBack), "take-back");
    EXPECT_FALSE(Cleanup::Edit::kindOf("Filler"));
}

TEST_F(CleanupTest, Mend) {
    EXPECT_EQ(Cleanup::mend("Hello.", "there"), "Hello. There");
    EXPECT_EQ(Cleanup::mend("Hello,", "there"), "Hello, there");
    EXPECT_EQ(Cleanup::mend("  ", "there"), "There");
}

TEST_F(CleanupTest, TakeBackCuesAreExported) {
    const auto& cues = Cleanup::takeBackCues();
    ASSERT_EQ(cues.size(), 15u);
    EXPECT_EQ(cues.front(), (std::vector<std::string>{"no", "i", "mean"}));
    EXPECT_EQ(cues.back(), (std::vector<std::string>{"no"}));
}

}  // namespace
}  // namespace lumra
