// The dictionary page's lists and edits over real dictionary files in a temp folder.

#include "app/pages/rules/DictionaryBook.h"

#include <gtest/gtest.h>

#include "app/startup/Log.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using Tab = DictionaryBook::Tab;

class DictionaryBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        WordList::setFile(dir_ / "dictionary.json");
        WordRules::setFileOverride(std::nullopt);
    }
    DictionaryBook book() {
        return DictionaryBook({[this] { return learning_; }, [this](bool on) { learning_ = on; }});
    }
    std::vector<std::string> titles(const DictionaryBook& b) {
        std::vector<std::string> out;
        for (const auto& r : b.rows()) out.push_back(r.editor ? "[editor]" : r.dimmed + r.title);
        return out;
    }
    std::string log() {
        Log::flush();
        std::error_code ec;
        return fs::exists(Paths::logs() / "Lumra.log", ec) ? testing::readFile(Paths::logs() / "Lumra.log") : "";
    }
    TestLoop loop_;
    testing::ScopedHome home_;
    testing::TempDir dir_;
    bool learning_ = true;
};

TEST_F(DictionaryBookTest, AddingEditingAndEsc) {
    auto b = book();
    b.rebuild();
    EXPECT_EQ(b.tab(), Tab::autoLearned);
    EXPECT_TRUE(b.rows().empty());

    EXPECT_TRUE(b.startAdding(""));
    EXPECT_EQ(b.tab(), Tab::manual);
    EXPECT_EQ(titles(b), (std::vector<std::string>{"[editor]"}));
    EXPECT_FALSE(b.startAdding("Lum")) << "already adding: the typed text stays";
    b.endEdit(true, "   ");
    EXPECT_FALSE(b.editing());
    EXPECT_TRUE(WordList::load().empty()) << "blanks add nothing";

    b.startAdding("");
    b.endEdit(true, "Lumra");
    b.startAdding("");
    b.endEdit(true, "Kubernetes");
    EXPECT_EQ(titles(b), (std::vector<std::string>{"Kubernetes", "Lumra"})) << "newest first";

    // Editing a word puts the editor in its place; Esc drops the change.
    std::string lumra = b.words()[1].id;
    EXPECT_TRUE(b.startEditing(lumra, ""));
    EXPECT_EQ(titles(b), (std::vector<std::string>{"Kubernetes", "[editor]"}));
    EXPECT_TRUE(b.takeEsc());
    EXPECT_FALSE(b.takeEsc());
    EXPECT_EQ(b.words()[1].word, "Lumra");

    // Opening another word saves the first edit.
    b.startEditing(lumra, "");
    b.startEditing(b.words()[0].id, "Lumra Notes");
    EXPECT_EQ(b.textOf(lumra), "Lumra Notes");
    EXPECT_TRUE(b.editing());
    // Switching tabs saves too.
    b.show(Tab::autoLearned, "Kubernetes Cluster");
    EXPECT_EQ(b.tab(), Tab::autoLearned);
    b.show(Tab::manual, "");
    EXPECT_EQ(titles(b), (std::vector<std::string>{"Kubernetes Cluster", "Lumra Notes"}));
}

TEST_F(DictionaryBookTest, ARefusedEditKeepsTheEditorAndTheText) {
    auto b = book();
    b.startAdding("");
    b.endEdit(true, "Lumra");
    b.startAdding("");
    b.endEdit(true, "Kafka");
    std::string kafka = b.words()[0].id;
    b.startEditing(kafka, "");
    // Edited into another word's text: the store refuses; nothing is lost.
    EXPECT_TRUE(b.endEdit(true, "lumra"));
    ASSERT_TRUE(b.editing());
    EXPECT_EQ(b.editing()->id, kafka);
    EXPECT_EQ(b.hint(), "Already in the dictionary");
    EXPECT_EQ(b.textOf(kafka), "Kafka");
    // Leaving for the other tab would lose the text: the editor stays.
    b.show(Tab::autoLearned, "lumra");
    EXPECT_EQ(b.tab(), Tab::manual);
    EXPECT_NE(log().find("window: word " + kafka + " not changed"), std::string::npos);
    b.endEdit(true, "Kafka Streams");
    EXPECT_FALSE(b.editing());
    EXPECT_FALSE(b.hint());
    EXPECT_EQ(b.textOf(kafka), "Kafka Streams");
}

TEST_F(DictionaryBookTest, LearnedPairsNewestFirstOnlyForTheirSpelling) {
    auto own = WordList::add("Lumra");
    auto learned = WordList::add("Kubectl", true);
    auto renamed = WordList::add("Postgres");
    ASSERT_TRUE(own && learned && renamed);
    ASSERT_TRUE(WordRules::learn({"lumber", "Lumra", "2026-03-01T10:00:00Z"}, *own));
    ASSERT_TRUE(WordRules::learn({"loom ra", "Lumra", "2026-03-02T10:00:00Z"}, *own));
    ASSERT_TRUE(WordRules::learn({"cube cuddle", "Kubectl", "2026-03-02T10:00:00Z"}, *learned));
    ASSERT_TRUE(WordRules::learn({"post grass", "Postgres", "2026-03-03T10:00:00Z"}, *renamed));
    // The entry was made for the old text of the word: its pairs are not listed.
    ASSERT_TRUE(WordList::edit(renamed->id, "PostgreSQL"));

    auto b = book();
    b.rebuild();
    EXPECT_EQ(titles(b), (std::vector<std::string>{"cube cuddle  →  Kubectl", "loom ra  →  Lumra", "lumber  →  Lumra"}))
        << "same time: the later gathered first";
    ASSERT_EQ(b.pairs().size(), 3u);
    EXPECT_EQ(b.rows()[0].name, "cube cuddle → Kubectl");
    EXPECT_EQ(b.rows()[0].key, learned->id + "\ncube cuddle");
    b.show(Tab::manual, "");
    EXPECT_EQ(titles(b), (std::vector<std::string>{"PostgreSQL", "Lumra"})) << "words Lumra added stay off this tab";

    // Forgetting the last pair of a word Lumra added removes the word too.
    b.show(Tab::autoLearned, "");
    auto pair = b.pairs()[0];
    EXPECT_EQ(b.askForget(pair), "Delete \u201Ccube cuddle \u2192 Kubectl\u201D?");
    EXPECT_EQ(b.pinned(), pair.key());
    b.confirmForget(pair);
    b.unpin();
    EXPECT_EQ(b.pairs().size(), 2u);
    EXPECT_NE(log().find("dictionary: forgot \"cube cuddle\" to \"Kubectl\" in the window, and the word Lumra added for it"),
              std::string::npos);
    b.confirmForget(pair);
    EXPECT_NE(log().find("window: a learned pair of word " + learned->id + " was already gone"), std::string::npos);
}

TEST_F(DictionaryBookTest, DeletingAndTheLearningSwitch) {
    auto b = book();
    b.startAdding("");
    b.endEdit(true, "Lumra");
    auto id = b.words()[0].id;
    EXPECT_EQ(b.askDelete(id), "Delete \u201CLumra\u201D?");
    EXPECT_FALSE(b.askDelete("no-such-id"));
    b.confirmDelete(id);
    EXPECT_TRUE(b.words().empty());
    b.confirmDelete(id);
    EXPECT_NE(log().find("window: could not remove word " + id), std::string::npos);
    // A word being edited that goes away elsewhere closes the editor unsaved.
    auto other = WordList::add("Kafka");
    b.rebuild();
    b.startEditing(other->id, "");
    WordList::remove(other->id);
    b.rebuild();
    EXPECT_FALSE(b.editing());

    b.setLearning(false);
    EXPECT_FALSE(learning_);
    EXPECT_NE(log().find("window: learning from corrections off"), std::string::npos);
}

}  // namespace
}  // namespace lumra
