// The dictionary's words reach the recognizer: at start and after a change.

#include "app/cleanup/DictionaryVocabulary.h"

#include <gtest/gtest.h>

#include "app/audio/SphinxTranscriber.h"
#include "app/cleanup/WordList.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/media/SphinxDecoder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

TEST(DictionaryVocabulary, OwnAndLearnedWordsReachTheRecognizerAfterAChange) {
    TestLoop loop;
    testing::TempDir dir;
    WordList::setFile(dir / "Lumra" / "dictionary.json");
    ASSERT_TRUE(WordList::add("Lumra Notes"));
    ASSERT_TRUE(WordList::add("Kubernetes", true));
    EXPECT_EQ(DictionaryVocabulary::entries(), (std::vector<std::string>{"Lumra Notes", "Kubernetes"}));
    loop.runUntilIdle();

    auto model = SphinxModel::forLocale("en_US");
    LUMRA_NEED_DATA(model && std::filesystem::exists("/usr/bin/espeak-ng"), "pocketsphinx-en-us or espeak-ng not installed");
    DictionaryVocabulary::start();
    loop.runUntilIdle();
    SphinxTranscriber::awaitVocabulary();
    std::string error;
    {
        auto decoder = SphinxDecoder::make(*model, error);
        ASSERT_TRUE(decoder) << error;
        EXPECT_TRUE(decoder->knows("Lumra"));
        EXPECT_TRUE(decoder->knows("Kubernetes"));
        EXPECT_FALSE(decoder->knows("Grafana"));
    }
    // Two changes in a row, as a user adds one word after another.
    ASSERT_TRUE(WordList::add("Grafana"));
    loop.runUntilIdle();
    ASSERT_TRUE(WordList::add("Figma"));
    loop.runUntilIdle();
    SphinxTranscriber::awaitVocabulary();
    auto decoder = SphinxDecoder::make(*model, error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_TRUE(decoder->knows("Grafana"));
    EXPECT_TRUE(decoder->knows("Figma"));
    EXPECT_TRUE(decoder->knows("Lumra"));
    decoder.reset();
    // A removed word is forgotten by the next decoder.
    for (const auto& w : WordList::load()) {
        if (w.word == "Figma") {
            ASSERT_TRUE(WordList::remove(w.id));
        }
    }
    loop.runUntilIdle();
    SphinxTranscriber::awaitVocabulary();
    decoder = SphinxDecoder::make(*model, error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_FALSE(decoder->knows("Figma"));
    EXPECT_TRUE(decoder->knows("Grafana"));
    decoder.reset();
    WordList::setFile(WordList::defaultFile());
    SphinxDecoder::setExtraWords({});
}

}  // namespace
}  // namespace lumra
