// File transcription with the on-device engine on recorded speech, and its
// errors on bad audio.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

// A dictionary of 50,000 words: the takes go on while its pronunciations are
// made, and each uses those that are ready. The pronouncer here blocks until
// released, and notes any call made on the take's own thread.
TEST_F(SphinxTranscriberTest, ATakeNeverWaitsForTheDictionarysPronunciations) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int calls = 0, onTheTakesThread = 0;
    const auto take = std::this_thread::get_id();
    SphinxTranscriber::setPronouncer([&](const std::string& word) -> std::vector<std::string> {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        if (std::this_thread::get_id() == take) {
            ++onTheTakesThread;
            return {};
        }
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return word == "Lumra" ? std::vector<std::string>{"L AH M R AH"} : std::vector<std::string>{};
    });
    std::vector<std::string> entries = {"Lumra"};
    for (int i = 0; i < 50000; ++i) entries.push_back("Zqx" + std::to_string(i));
    SphinxTranscriber::setVocabulary([entries] { return entries; });
    auto model = SphinxModel::forLocale("en_US");
    ASSERT_TRUE(writeTake(dir / "audio.m4a", speechAt48k()));

    // The first take is written while the first word is still being pronounced.
    TranscribeResult first = engine.transcribe(dir / "audio.m4a", "en_US");
    ASSERT_TRUE(first.ok()) << (first.error ? first.error->message() : "");
    EXPECT_TRUE(heard(first.transcript->text, "forward")) << first.transcript->text;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return calls > 0; });
        EXPECT_EQ(onTheTakesThread, 0);
        EXPECT_EQ(calls, 1);  // one word at a time, and that one not yet said
    }
    std::string error;
    {
        auto decoder = SphinxDecoder::make(*model, error);
        ASSERT_TRUE(decoder) << error;
        EXPECT_FALSE(decoder->knows("Lumra"));
    }
    // Once said, the words are the next decoder's, and each is said once.
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    SphinxTranscriber::awaitVocabulary();
    SphinxTranscriber::refreshVocabulary();
    SphinxTranscriber::awaitVocabulary();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(calls, 50001);
        EXPECT_EQ(onTheTakesThread, 0);
    }
    {
        auto decoder = SphinxDecoder::make(*model, error);
        ASSERT_TRUE(decoder) << error;
        EXPECT_TRUE(decoder->knows("Lumra"));
    }
    SphinxTranscriber::setVocabulary({});
    SphinxTranscriber::refreshVocabulary();
    SphinxTranscriber::setPronouncer({});
    SphinxDecoder::setExtraWords({});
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
