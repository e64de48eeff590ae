#include "app/cleanup/DictionaryProbe.h"

#include <gtest/gtest.h>

#include <map>

#include "app/audio/Transcriber.h"
#include "app/cleanup/WordRules.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

class FakeEngine : public Transcriber {
public:
    std::string engineName() const override { return "fake.engine"; }
    std::vector<std::string> supportedLocales() const override { return {"de_DE", "en_US"}; }
    TranscribeResult transcribe(const fs::path&, const std::string&) override { return {}; }
};

class DictionaryProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WordList::setFile(Paths::applicationSupport() / "dictionary.json");
        WordRules::setFileOverride(std::nullopt);
        fs::create_directories(library_);
        loop_.setWall(std::chrono::system_clock::now());
    }

    // How each hearing goes: gate first, then the answer for the word.
    std::map<std::string, std::vector<std::string>> answers;
    std::vector<std::string> heardWords;
    bool holdHearing = false;
    std::vector<std::function<void()>> held;
    std::string locale = "en_US";
    bool busy = false;

    std::unique_ptr<DictionaryProbe> makeProbe() {
        DictionaryProbe::Environment env;
        env.engine = [] { return std::make_shared<FakeEngine>(); };
        env.resolveLocale = [this](const std::vector<std::string>&) { return locale; };
        env.library = [this] { return library_; };
        env.lexicon = [] {
            WordHearing::Lexicon::Sources s;
            s.words = {"lumber"};
            return std::make_shared<const WordHearing::Lexicon>(std::move(s));
        };
        env.hear = [this](const std::string& word, std::shared_ptr<Transcriber>, const std::string&,
                          WordHearing::Gate gate, WordHearing::Done done) {
            heardWords.push_back(word);
            auto go = [this, word, gate, done] {
                gate([this, word, done](bool proceed) {
                    if (!proceed) return done(std::nullopt);
                    done(answers.count(word) ? answers[word] : std::vector<std::string>(16, word));
                });
            };
            if (holdHearing)
                held.push_back(go);
            else
                go();
        };
        loop_.runUntilIdle();  // word-list changes from before the start are not the probe's
        auto probe = std::make_unique<DictionaryProbe>(std::move(env));
        probe->start([this] { return busy; });
        return probe;
    }

    std::string log() {
        loop_.runUntilIdle();
        fs::path file = Paths::logs() / "Lumra.log";
        return fs::exists(file) ? testing::readFile(file) : "";
    }

    TestLoop loop_;
    testing::ScopedHome home_;
    fs::path library_ = home_.path() / "Documents" / "Lumra";
};

TEST_F(DictionaryProbeTest, FirstSweepHearsNewWordsNewestFirst) {
    auto first = *WordList::add("Lumra");
    auto second = *WordList::add("Kubernetes");
    ASSERT_TRUE(WordRules::learn({"cuber net is", "Kubernetes", "t"}, second));
    answers["Kubernetes"] = std::vector<std::string>(8, "Kubernetes");
    answers["Kubernetes"].insert(answers["Kubernetes"].end(), 8, "zorp blag");
    auto probe = makeProbe();
    loop_.advance(19);
    EXPECT_TRUE(heardWords.empty());
    loop_.advance(1);
    loop_.runUntilIdle();
    EXPECT_EQ(heardWords, (std::vector<std::string>{"Kubernetes", "Lumra"}));
    auto rules = WordRules::load().words;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[first.id].engine, "fake.engine");
    EXPECT_EQ(rules[first.id].heardRight, 16);
    EXPECT_EQ(rules[second.id].learned->size(), 1u);  // carried over
    ASSERT_EQ(rules[second.id].variants.size(), 1u);
    std::string lines = log();
    EXPECT_NE(lines.find("dictionary: hearing \"Kubernetes\" (16 clips, fake.engine, en_US)"), std::string::npos);
    EXPECT_NE(lines.find("dictionary: heard \"Kubernetes\" in "), std::string::npos);
    EXPECT_NE(lines.find(" s, 8 of 16 clips right; safe: zorp blag (8); ambiguous: none"), std::string::npos) << lines;

    // Up to date: a change elsewhere hears only the new word.
    heardWords.clear();
    WordList::add("Third");
    loop_.runUntilIdle();
    EXPECT_EQ(heardWords, (std::vector<std::string>{"Third"}));
}

TEST_F(DictionaryProbeTest, TheGateWaitsWhileACaptureNeedsTheMachine) {
    auto w = *WordList::add("Lumra");
    busy = true;
    auto probe = makeProbe();
    loop_.advance(20);
    loop_.advance(10);
    EXPECT_TRUE(WordRules::load().words.empty());
    busy = false;
    Notifications::shared().post(DictionaryProbe::transcriptionActivity, true);
    loop_.advance(10);
    EXPECT_TRUE(WordRules::load().words.empty());
    // The newest capture still waits for its transcript.
    testing::writeFile(library_ / "a.lumra" / "meta.json", R"({"transcript": "pending"})");
    Notifications::shared().post(DictionaryProbe::transcriptionActivity, false);
    loop_.advance(10);
    EXPECT_TRUE(WordRules::load().words.empty());
    testing::writeFile(library_ / "a.lumra" / "meta.json", R"({"transcript": "done"})");
    loop_.advance(2);
    loop_.runUntilIdle();
    EXPECT_EQ(WordRules::load().words.count(w.id), 1u);
}

TEST_F(DictionaryProbeTest, AWordRemovedAtTheGateIsNotStored) {
    auto w = *WordList::add("Lumra");
    busy = true;
    auto probe = makeProbe();
    loop_.advance(22);
    ASSERT_TRUE(WordList::remove(w.id));
    busy = false;
    loop_.advance(4);
    EXPECT_TRUE(WordRules::load().words.empty());
    EXPECT_NE(log().find("dictionary: stopped hearing \"Lumra\": it changed"), std::string::npos);
}

TEST_F(DictionaryProbeTest, ChangesDuringAHearingCauseOneMoreSweep) {
    WordList::add("Lumra");
    holdHearing = true;
    auto probe = makeProbe();
    loop_.advance(20);
    ASSERT_EQ(held.size(), 1u);
    for (const char* w : {"one", "two", "three"}) WordList::add(w);
    loop_.runUntilIdle();
    EXPECT_EQ(held.size(), 1u);
    holdHearing = false;
    held[0]();
    loop_.runUntilIdle();
    // One more sweep, which hears the three new words in it.
    EXPECT_EQ(heardWords, (std::vector<std::string>{"Lumra", "three", "two", "one"}));
}

TEST_F(DictionaryProbeTest, RulesOfRemovedWordsAreDroppedButNeverWhileTheListIsUnreadable) {
    auto keep = *WordList::add("keep");
    auto gone = *WordList::add("gone");
    ASSERT_TRUE(WordRules::learn({"a", "gone", "t"}, gone));
    ASSERT_TRUE(WordRules::learn({"b", "keep", "t"}, keep));
    locale = "de_DE";  // nothing is heard, but the sweep still tidies
    auto probe = makeProbe();

    // Unreadable list: every rule would look orphaned; nothing may go.
    fs::path list = WordList::file();
    fs::rename(list, list.string() + ".away");
    fs::create_directories(list);
    loop_.advance(20);
    EXPECT_EQ(WordRules::load().words.size(), 2u);
    fs::remove(list);
    fs::rename(list.string() + ".away", list);

    ASSERT_TRUE(WordList::remove(gone.id));
    loop_.runUntilIdle();
    auto rules = WordRules::load().words;
    EXPECT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules.count(keep.id), 1u);
    EXPECT_TRUE(heardWords.empty());
    EXPECT_NE(log().find("dictionary: dropped the rules of 1 word no longer in the list"), std::string::npos);
}

TEST_F(DictionaryProbeTest, TooFewClipsAreHeardOnceMoreAndNoClipsNotAgain) {
    WordList::add("Shy");
    WordList::add("Mute");
    answers["Shy"] = std::vector<std::string>(7, "Shy");
    answers["Mute"] = {};
    auto probe = makeProbe();
    loop_.advance(20);
    EXPECT_EQ(heardWords, (std::vector<std::string>{"Mute", "Shy"}));
    WordList::add("Other");
    loop_.runUntilIdle();
    EXPECT_EQ(heardWords, (std::vector<std::string>{"Mute", "Shy", "Other", "Shy"}));
    WordList::add("Last");
    loop_.runUntilIdle();
    EXPECT_EQ(heardWords.back(), "Last");
    EXPECT_EQ(std::count(heardWords.begin(), heardWords.end(), "Shy"), 2);
    EXPECT_EQ(std::count(heardWords.begin(), heardWords.end(), "Mute"), 1);
    std::string lines = log();
    EXPECT_NE(lines.find("dictionary: hearing \"Shy\" again: its rules came from 7 of 16 clips"), std::string::npos);
    EXPECT_NE(lines.find("dictionary: could not hear \"Mute\": no clip was spoken and transcribed"), std::string::npos);
}

TEST_F(DictionaryProbeTest, AnEditedWordIsHeardAgainWithoutItsOldPairs) {
    auto w = *WordList::add("Lumra");
    ASSERT_TRUE(WordRules::learn({"loom ra", "Lumra", "t"}, w));
    auto probe = makeProbe();
    loop_.advance(20);
    EXPECT_EQ(WordRules::load().words[w.id].learned->size(), 1u);
    ASSERT_TRUE(WordList::edit(w.id, "Lumra Go"));
    loop_.runUntilIdle();
    EXPECT_EQ(heardWords, (std::vector<std::string>{"Lumra", "Lumra Go"}));
    auto entry = WordRules::load().words[w.id];
    EXPECT_EQ(entry.spelling, "Lumra Go");
    EXPECT_TRUE(entry.learned->empty());
}

TEST_F(DictionaryProbeTest, NoEngineMeansNoHearing) {
    WordList::add("Lumra");
    DictionaryProbe::Environment env;
    env.engine = [] { return std::shared_ptr<Transcriber>(); };
    env.hear = [this](const std::string& word, auto, auto, auto, auto) { heardWords.push_back(word); };
    loop_.runUntilIdle();
    DictionaryProbe probe(std::move(env));
    probe.start([] { return false; });
    loop_.advance(20);
    EXPECT_TRUE(heardWords.empty());
}

}  // namespace
}  // namespace lumra
