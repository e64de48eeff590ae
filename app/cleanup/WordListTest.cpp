#include "app/cleanup/WordList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "app/startup/InternetDate.h"
#include "app/startup/Log.h"
#include "platform/store/Json.h"
#include "platform/store/Paths.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/TestLoop.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class WordListTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_ / "Lumra" / "dictionary.json";
        WordList::setFile(file_);
        observation_ = Notifications::shared().observe(WordList::didChange, [this](const Notification& n) {
            posted_.push_back(std::any_cast<std::vector<std::string>>(n.payload));
        });
    }
    json stored() { return json::parse(testing::readFile(file_)); }

    TestLoop loop_;
    testing::TempDir dir_;
    fs::path file_;
    std::vector<std::vector<std::string>> posted_;
    Notifications::Observation observation_;
};

TEST_F(WordListTest, AddTidiesAndStoresByHandOrAutomatically) {
    auto hand = WordList::add("  Lumra \t  Notes\n");
    ASSERT_TRUE(hand);
    EXPECT_EQ(hand->word, "Lumra Notes");
    EXPECT_EQ(hand->id.size(), 36u);
    EXPECT_FALSE(hand->autoAdded);
    auto learned = WordList::add("Kubernetes", true);
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->autoAdded, true);

    json j = stored();
    EXPECT_EQ(j["version"], 1);
    ASSERT_EQ(j["words"].size(), 2u);
    EXPECT_FALSE(j["words"][0].contains("auto"));
    EXPECT_EQ(j["words"][1]["auto"], true);
    std::string added = j["words"][0]["added"];
    EXPECT_EQ(added.size(), 20u);  // whole seconds, "Z"
    EXPECT_EQ(added.back(), 'Z');
    EXPECT_EQ(WordList::load(), (std::vector<WordList::Word>{*hand, *learned}));

    loop_.runUntilIdle();
    EXPECT_EQ(posted_, (std::vector<std::vector<std::string>>{{hand->id}, {learned->id}}));
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WordListTest, DuplicatesAndConfirmingAnAutomaticWord) {
    auto hand = WordList::add("Lumra");
    auto same = WordList::add("LUMRA");
    EXPECT_EQ(same, hand);
    auto autoWord = WordList::add("kubectl", true);
    auto autoAgain = WordList::add("KUBECTL", true);
    EXPECT_EQ(autoAgain, autoWord);
    WordList::add("third");
    loop_.runUntilIdle();
    posted_.clear();

    auto confirmed = WordList::add("KubeCTL");
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->id, autoWord->id);
    EXPECT_EQ(confirmed->word, "kubectl");
    EXPECT_FALSE(confirmed->autoAdded);
    auto words = WordList::load();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words.back().id, autoWord->id);
    loop_.runUntilIdle();
    EXPECT_EQ(posted_, (std::vector<std::vector<std::string>>{{autoWord->id}}));

    EXPECT_FALSE(WordList::add(" \n\t "));
}

TEST_F(WordListTest, EditAndRemove) {
    auto a = WordList::add("alpha");
    auto b = WordList::add("beta");
    EXPECT_EQ(WordList::edit(a->id, "alpha"), a);
    auto recased = WordList::edit(a->id, "Alpha");
    ASSERT_TRUE(recased);
    EXPECT_EQ(recased->word, "Alpha");
    EXPECT_EQ(recased->added, a->added);
    EXPECT_FALSE(WordList::edit(a->id, "BETA"));
    EXPECT_FALSE(WordList::edit("no-such-id", "gamma"));
    EXPECT_FALSE(WordList::edit(a->id, "  "));
    EXPECT_TRUE(WordList::remove(b->id));
    EXPECT_FALSE(WordList::remove(b->id));
    ASSERT_EQ(WordList::load().size(), 1u);
}

TEST_F(WordListTest, BrokenUtf8IsStoredRepaired) {
    auto w = WordList::add("caf\xc3 bar");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->word, "caf\uFFFD bar");
    EXPECT_EQ(WordList::load(), (std::vector<WordList::Word>{*w}));
}

TEST_F(WordListTest, RemovingFromAMissingFileCreatesNothing) {
    EXPECT_FALSE(WordList::remove("x"));
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(WordListTest, DatesReadWithOrWithoutFractionsAndOffsets) {
    const std::pair<const char*, bool> cases[] = {
        {"2026-03-14T09:26:53Z", true},        {"2026-03-14T09:26:53.250Z", true},
        {"2026-03-14T10:26:53+01:00", true},   {"2026-03-14 09:26:53", false},
        {"2026-03-14", false},                 {"yesterday", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(InternetDate::read(text).has_value(), ok) << text;
    EXPECT_EQ(InternetDate::read("2026-03-14T10:26:53+01:00"), InternetDate::read("2026-03-14T09:26:53Z"));
    EXPECT_EQ(InternetDate::format(*InternetDate::read("2026-03-14T09:26:53.9Z")), "2026-03-14T09:26:53Z");
}

// Content that does not decode reads as empty and is kept aside, under a new
// name each time, when the next change writes the list.
TEST_F(WordListTest, UndecodableFilesAreMovedAsideNeverDeleted) {
    const char* bad[] = {
        "",
        "{\"version\": 2, \"words\": []}",
        "{\"version\": 1, \"words\": [{\"id\": \"a\", \"word\": \"x\", \"added\": \"last week\"}]}",
        "{\"version\": 1, \"words\": [{\"id\": \"a\", \"added\": \"2026-03-14T09:26:53Z\"}]}",
        "not json",
    };
    int n = 0;
    for (const char* content : bad) {
        testing::writeFile(file_, content);
        EXPECT_TRUE(WordList::load().empty()) << content;
        EXPECT_EQ(WordList::read().state, WordList::State::undecodable) << content;
        auto w = WordList::add("word" + std::to_string(n));
        ASSERT_TRUE(w) << content;
        EXPECT_EQ(WordList::load().size(), 1u);
        fs::path aside = file_;
        aside += n == 0 ? std::string(".bad") : ".bad-" + std::to_string(n);
        EXPECT_EQ(testing::readFile(aside), content);
        ++n;
    }
}

TEST_F(WordListTest, AFileThatCannotBeReadIsLeftAloneAndTheChangeFails) {
    if (::geteuid() == 0) {
        // Root reads a 0000 file anyway; a folder in its place fails the read the same way.
        fs::create_directories(file_);
    } else {
        testing::writeFile(file_, "{\"version\": 1, \"words\": []}");
        fs::permissions(file_, fs::perms::none);
    }
    EXPECT_EQ(WordList::read().state, WordList::State::unreadable);
    EXPECT_FALSE(WordList::add("lost?"));
    EXPECT_FALSE(WordList::remove("x"));
    fs::path aside = file_;
    aside += ".bad";
    EXPECT_FALSE(fs::exists(aside));
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
}

// A dictionary past the size cap of every outside document is refused: it
// reads as unreadable, no change replaces it, and the log says so once for
// that version of the file, not at every read.
TEST(WordListBounds, ADictionaryOverTheCapIsRefusedOnceAndLeftAsItIs) {
    testing::ScopedHome home;
    TestLoop loop;
    auto file = home.path() / "words" / "dictionary.json";
    WordList::setFile(file);
    const std::string big = R"({"version":1,"words":[{"id":"A","word":")" + std::string(Json::maxFileBytes, 'x') +
                            R"(","added":"2026-03-14T09:26:53Z"}]})";
    testing::writeFile(file, big);
    for (int take = 0; take < 5; ++take) {
        EXPECT_EQ(WordList::read().state, WordList::State::unreadable);
        EXPECT_TRUE(WordList::load().empty());
    }
    EXPECT_FALSE(WordList::add("new word"));
    EXPECT_EQ(testing::readFile(file), big);
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
    ASSERT_TRUE(Log::flush());
    const std::string log = testing::readFile(Paths::logs() / "Lumra.log");
    const std::string line = "dictionary: dictionary.json is larger than 16 MiB; not read, and the file is left as it is";
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
}

// Takes and pastes read the words each time; the same bytes are decoded once,
// and any change of the bytes (even one of the same size) is seen.
TEST(WordListBounds, TheSameFileIsParsedOncePerChange) {
    testing::TempDir dir;
    TestLoop loop;
    WordList::setFile(dir / "dictionary.json");
    ASSERT_TRUE(WordList::add("alpha"));
    const int before = WordList::parseCount();
    for (int take = 0; take < 5; ++take) EXPECT_EQ(WordList::load().size(), 1u);
    EXPECT_EQ(WordList::parseCount() - before, 1);
    ASSERT_TRUE(WordList::add("bravo"));
    for (int take = 0; take < 5; ++take) EXPECT_EQ(WordList::load().size(), 2u);
    EXPECT_EQ(WordList::parseCount() - before, 2);
    auto text = testing::readFile(dir / "dictionary.json");
    text.replace(text.find("bravo"), 5, "delta");
    testing::writeFile(dir / "dictionary.json", text);
    EXPECT_EQ(WordList::load().back().word, "delta");
}

TEST(WordListThreads, ConcurrentChangesAreNeverLost) {
    testing::TempDir dir;
    WordList::setFile(dir / "dictionary.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) WordList::add("word " + std::to_string(t) + "-" + std::to_string(i), t % 2 == 1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(WordList::load().size(), 40u);
}

}  // namespace
}  // namespace lumra
