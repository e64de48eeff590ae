// File transcription with the on-device engine on recorded speech, and its
// errors on bad audio.

#include <gtest/gtest.h>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/SphinxTranscriber.h"
#include "platform/media/SphinxDecoder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

using namespace lumra::testing;

class SphinxTranscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMRA_NEED_DATA(SphinxModel::forLocale("en_US") && std::filesystem::exists(kSpeechData / "goforward.raw"),
                        "pocketsphinx-en-us or pocketsphinx-testdata not installed");
    }
    SphinxTranscriber engine;
    TempDir dir;
};

bool has(const std::string& text, const char* word) { return heard(text, word); }

TEST_F(SphinxTranscriberTest, TranscribesATakesAudioFile) {
    ASSERT_TRUE(writeTake(dir / "audio.m4a", speechAt48k()));
    TranscribeResult r = engine.transcribe(dir / "audio.m4a", "en_US");
    ASSERT_TRUE(r.ok()) << (r.error ? r.error->message() : "");
    const Transcript& t = *r.transcript;
    EXPECT_EQ(t.engine, "pocketsphinx");
    EXPECT_EQ(t.locale, "en_US");
    EXPECT_EQ(t.version, 1);
    EXPECT_NEAR(t.duration, 2.79, 0.1);
    int hits = 0;
    for (const char* w : {"go", "forward", "ten", "meters"}) hits += has(t.text, w);
    EXPECT_GE(hits, 3) << t.text;
    ASSERT_FALSE(t.segments.empty());
    ASSERT_FALSE(t.words.empty());
    std::string joined;
    for (const auto& s : t.segments) joined += (joined.empty() ? "" : " ") + s.text;
    EXPECT_EQ(joined, t.text);
    for (const auto& w : t.words) {
        EXPECT_LT(w.start, w.end);
        EXPECT_LE(w.end, t.duration + 0.05);
    }
    // Written as a sentence: a capital first and a full stop last, the mark on the last word.
    EXPECT_TRUE(t.text[0] >= 'A' && t.text[0] <= 'Z') << t.text;
    EXPECT_EQ(t.text.back(), '.') << t.text;
    EXPECT_EQ(t.words.back().text.back(), '.');
    EXPECT_EQ(t.words.front().text[0], t.text[0]);
}

TEST_F(SphinxTranscriberTest, TranscribesRecordedReadingsInOtherContainers) {
    auto file = kSpeechData / "librivox" / "sense_and_sensibility_01_austen_64kb-0880.wav";
    TranscribeResult r = engine.transcribe(file, "en-US");
    ASSERT_TRUE(r.ok()) << (r.error ? r.error->message() : "");
    int hits = 0;
    for (const char* w : {"he", "was", "not", "young", "man"}) hits += has(r.transcript->text, w);
    EXPECT_GE(hits, 4) << r.transcript->text;
    EXPECT_EQ(r.transcript->locale, "en_US");
}

TEST_F(SphinxTranscriberTest, SilenceGivesAnEmptyTranscriptWithTheDuration) {
    ASSERT_TRUE(writeTake(dir / "quiet.m4a", std::vector<float>(48000 * 2, 0.0f)));
    TranscribeResult r = engine.transcribe(dir / "quiet.m4a", "en_US");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.transcript->text, "");
    EXPECT_TRUE(r.transcript->segments.empty());
    EXPECT_TRUE(r.transcript->words.empty());
    EXPECT_NEAR(r.transcript->duration, 2.0, 0.1);
}

TEST_F(SphinxTranscriberTest, BadAudioGivesTheEnginesErrors) {
    ASSERT_TRUE(writeTake(dir / "good.m4a", toneAt48k(1.0)));
    const std::string good = readFile(dir / "good.m4a");
    writeFile(dir / "empty.m4a", "");
    writeFile(dir / "text.m4a", "not audio, only words\n");
    writeFile(dir / "cut.m4a", good.substr(0, 100));
    struct Case {
        const char* file;
        std::optional<TranscriberError::Kind> kind;  // nullopt: any error
    } cases[] = {
        {"empty.m4a", TranscriberError::Kind::noAudioTrack},
        {"text.m4a", std::nullopt},
        {"cut.m4a", std::nullopt},
        {"missing.m4a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TranscribeResult r = engine.transcribe(dir / c.file, "en_US");
        EXPECT_FALSE(r.ok());
        ASSERT_TRUE(r.error);
        if (c.kind) {
            EXPECT_EQ(r.error->kind, *c.kind);
        }
        EXPECT_FALSE(r.error->message().empty());
    }
}

TEST_F(SphinxTranscriberTest, AnUnsupportedLocaleFailsBeforeTheFileIsOpened) {
    TranscribeResult r = engine.transcribe(dir / "does-not-exist.m4a", "de_DE");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, TranscriberError::Kind::unsupportedLocale);
    EXPECT_EQ(r.error->message(), "Transcription does not support the de_DE locale.");
    EXPECT_EQ(engine.supportedLocales(), std::vector<std::string>{"en_US"});
    // Preparing a locale ahead of the first take checks for its model, never fetching one.
    EXPECT_EQ(SphinxTranscriber::module("de_DE"), TranscriberError::unsupportedLocale("de_DE"));
    EXPECT_EQ(SphinxTranscriber::module("en-US"), std::nullopt);
}

TEST_F(SphinxTranscriberTest, AFileWithoutAudioHasNoNarrationTrack) {
    // A video-only file, as a capture with video but no microphone leaves.
    LUMRA_NEED_DATA(std::system("command -v ffmpeg >/dev/null 2>&1") == 0, "no ffmpeg command");
    const auto out = dir / "video.mp4";
    const std::string cmd = "ffmpeg -nostdin -loglevel quiet -f lavfi -i color=c=black:s=64x64:d=0.2 -an '" +
                            out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    TranscribeResult r = engine.transcribe(out, "en_US");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, TranscriberError::Kind::noAudioTrack);
}

TEST(SphinxTranscriber, DictionaryEntriesAsTheRecognizersWords) {
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"Lumra"}, {"Lumra"}},
        {{"Dashwood Capital", "  New\t York  "}, {"Dashwood", "Capital", "New", "York"}},
        {{"Lumra", "Lumra Notes"}, {"Lumra", "Notes"}},  // each word once
        {{"<s>", "[NOISE]", "word(2)", "++UH++", "C++"}, {"C++"}},
        {{std::string(41, 'a'), "ok"}, {"ok"}},
        {{}, {}},
        {{"   "}, {}},
    };
    for (const auto& [entries, words] : cases)
        EXPECT_EQ(SphinxTranscriber::vocabularyWords(entries), words) << ::testing::PrintToString(entries);
}

}  // namespace
}  // namespace lumra
