// Real recognition of recorded human speech (pocketsphinx-testdata) with loose
// word-level checks, and the token clean-up rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <fstream>

#include "platform/media/AudioFileReader.h"
#include "platform/media/SphinxDecoder.h"
#include "platform/media/Pronunciation.h"
#include "platform/media/SpeechSynthesizer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

const std::filesystem::path kData = "/usr/share/pocketsphinx/test/data";

std::vector<float> readRaw(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
}

std::vector<float> readFile(const std::filesystem::path& path) {
    MediaError error;
    auto reader = AudioFileReader::open(path, PcmFormat::mono(16000), error);
    std::vector<float> out;
    if (!reader) return out;
    bool ok = true;
    while (auto b = reader->next(ok, error)) out.insert(out.end(), b->samples.begin(), b->samples.end());
    if (auto t = reader->flush()) out.insert(out.end(), t->samples.begin(), t->samples.end());
    return out;
}

struct Heard {
    std::vector<SphinxPhrase> phrases;
    std::vector<SphinxWord> words() const {
        std::vector<SphinxWord> all;
        for (auto& p : phrases) all.insert(all.end(), p.words.begin(), p.words.end());
        return all;
    }
    std::string text() const {
        std::string t;
        for (auto& p : phrases) t += (t.empty() ? "" : " ") + p.text();
        return t;
    }
};

// hold: seconds a phrase is held before it is decoded as it comes (none: all
// of it); again: the phrases handed on are heard again by a second decoder.
Heard decode(const std::vector<float>& audio, std::size_t chunk = 320, std::optional<double> hold = std::nullopt,
             bool again = false) {
    Heard heard;
    auto model = SphinxModel::forLocale("en_US");
    if (!model) return heard;
    std::string error;
    auto decoder = SphinxDecoder::make(*model, error);
    EXPECT_TRUE(decoder) << error;
    if (!decoder) return heard;
    if (hold) decoder->holdPhrases(*hold);
    EXPECT_TRUE(decoder->begin([&](const SphinxPhrase& p) { heard.phrases.push_back(p); }, error));
    for (std::size_t i = 0; i < audio.size(); i += chunk)
        EXPECT_TRUE(decoder->feed(audio.data() + i, std::min(chunk, audio.size() - i), error)) << error;
    EXPECT_TRUE(decoder->end(error)) << error;
    EXPECT_NEAR(decoder->fedSeconds(), audio.size() / 16000.0, 0.011);
    if (!again) return heard;
    auto second = SphinxDecoder::make(*model, error);
    EXPECT_TRUE(second) << error;
    if (!second) return heard;
    for (auto& p : heard.phrases) {
        if (!p.again) continue;
        auto whole = second->hearAgain(*p.again, error);
        EXPECT_TRUE(whole) << error;
        if (whole) p = *whole;
    }
    return heard;
}

bool has(const std::string& text, const std::string& word) {
    return (" " + text + " ").find(" " + word + " ") != std::string::npos;
}

class SphinxDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMRA_NEED_DATA(SphinxModel::forLocale("en_US") && std::filesystem::exists(kData / "goforward.raw"),
                        "pocketsphinx-en-us or pocketsphinx-testdata not installed");
    }
};

TEST_F(SphinxDecoderTest, HearsAShortCommandWithOrderedWordTimes) {
    auto audio = readRaw(kData / "goforward.raw");
    Heard heard = decode(audio);
    const std::string text = heard.text();
    int hits = 0;
    for (const char* w : {"go", "forward", "ten", "meters"}) hits += has(text, w);
    EXPECT_GE(hits, 3) << text;
    auto words = heard.words();
    ASSERT_FALSE(words.empty());
    double last = 0;
    for (const auto& w : words) {
        EXPECT_GE(w.start, last - 1e-9) << w.text;
        EXPECT_GT(w.end, w.start) << w.text;
        EXPECT_LE(w.end, audio.size() / 16000.0 + 0.02);
        EXPECT_EQ(w.text.find_first_of("<[("), std::string::npos) << w.text;
        last = w.end;
    }
    // "go" is spoken about half a second in.
    EXPECT_NEAR(words.front().start, 0.46, 0.25);
}

TEST_F(SphinxDecoderTest, LaterPhrasesKeepTheirPlaceOnTheTimeLine) {
    // The command, two seconds of silence, the command again.
    auto once = readRaw(kData / "goforward.raw");
    std::vector<float> audio = once;
    audio.insert(audio.end(), 32000, 0.0f);
    const double second = audio.size() / 16000.0;
    audio.insert(audio.end(), once.begin(), once.end());
    Heard heard = decode(audio);
    ASSERT_GE(heard.phrases.size(), 2u) << heard.text();
    const auto& a = heard.phrases.front();
    const auto& b = heard.phrases.back();
    EXPECT_LT(a.end, second);
    EXPECT_GT(b.start, second);
    // Same speech, same offset within its own stretch.
    EXPECT_NEAR(b.start - second, a.start, 0.1);
}

TEST_F(SphinxDecoderTest, HearsReadSpeechFromFiles) {
    struct Case {
        const char* file;
        std::vector<const char*> words;  // most of these must be heard
    } cases[] = {
        {"sense_and_sensibility_01_austen_64kb-0870.wav", {"john", "leisure", "consider", "power", "them"}},
        {"sense_and_sensibility_01_austen_64kb-0880.wav", {"he", "was", "not", "young", "man"}},
        {"sense_and_sensibility_01_austen_64kb-0890.wav", {"rather", "cold", "hearted", "selfish"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto audio = readFile(kData / "librivox" / c.file);
        ASSERT_GT(audio.size(), 16000u);
        const std::string text = decode(audio).text();
        std::size_t hits = 0;
        for (const char* w : c.words) hits += has(text, w);
        EXPECT_GE(hits, c.words.size() - 1) << text;
    }
}

TEST_F(SphinxDecoderTest, SilenceAndNoiseGiveNoFillerWords) {
    std::vector<float> audio(16000 * 3, 0.0f);
    uint32_t seed = 1;
    for (std::size_t i = 16000; i < 32000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        audio[i] = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.01f;
    }
    for (const auto& w : decode(audio).words()) EXPECT_EQ(w.text.find_first_of("<["), std::string::npos) << w.text;
}

// Words the dictionary lacks are learned by decoders made after they were
// given, kept ones included; a word taken away is forgotten.
TEST_F(SphinxDecoderTest, LearnsExtraWordsAndForgetsThemAgain) {
    const auto model = *SphinxModel::forLocale("en_US");
    std::string error;
    SphinxDecoder::setExtraWords({{"Lumra", {"L AH M R AH"}}, {"Dashwood", {"D AE SH W UH D"}}});
    for (int take = 0; take < 2; ++take) {
        auto decoder = SphinxDecoder::make(model, error);
        ASSERT_TRUE(decoder) << error;
        EXPECT_TRUE(decoder->knows("Lumra")) << take;
        // Held in lower case already: the spelling rules write its capital.
        EXPECT_FALSE(decoder->knows("Dashwood"));
        EXPECT_TRUE(decoder->knows("dashwood"));
    }
    // Taking a word in: recognition of other speech stays as it was.
    auto heard = decode(readRaw(kData / "goforward.raw"));
    EXPECT_TRUE(has(heard.text(), "forward")) << heard.text();
    EXPECT_FALSE(has(heard.text(), "Lumra")) << heard.text();
    SphinxDecoder::setExtraWords({});
    auto decoder = SphinxDecoder::make(model, error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_FALSE(decoder->knows("Lumra"));
}

// A learned word is heard where it is said, however many words the
// recognizer learns at once and later: the search is built again after the
// last word even when that one was known already, and the words' own model
// keeps the big one as it is (extending that one in place broke its table).
TEST_F(SphinxDecoderTest, LearnedWordsAreHeardWhereTheyAreSpoken) {
    testing::TempDir dir;
    const auto clip = dir.path() / "kubernetes.wav";
    ASSERT_TRUE(media::SpeechSynthesizer::render("i think kubernetes will be ready next week", "en-us", std::nullopt, clip));
    const auto audio = readFile(clip);
    ASSERT_FALSE(audio.empty());
    SphinxDecoder::setExtraWords({});
    EXPECT_FALSE(has(decode(audio).text(), "Kubernetes"));

    std::vector<SphinxDecoder::ExtraWord> words = {{"Kubernetes", media::Pronunciation::variants("Kubernetes")}};
    ASSERT_FALSE(words[0].pronunciations.empty());
    // Many more made-up words, with two ways of saying each; the last one
    // is a word the recognizer holds already.
    const char* onsets[] = {"B", "D", "G", "K", "P", "T", "V", "Z"};
    const char* vowels[] = {"AA", "EH", "IY", "OW", "UW"};
    for (int i = 0; i < 120; ++i) {
        const std::string a = onsets[i % 8], v = vowels[(i / 8) % 5];
        words.push_back({"Zq" + std::to_string(i) + "x", {a + " " + v + " R K S T AH", a + " " + v + " M IY"}});
    }
    words.push_back({"Dashwood", {"D AE SH W UH D"}});
    SphinxDecoder::setExtraWords(words);
    for (int take = 0; take < 3; ++take) {
        const auto heard = decode(audio).text();
        EXPECT_TRUE(has(heard, "Kubernetes")) << take << ": " << heard;
        EXPECT_EQ(heard.find("Zq"), std::string::npos) << heard;
    }
    // More words later: the kept decoder learns them and still hears the first.
    for (int i = 120; i < 160; ++i) words.push_back({"Zq" + std::to_string(i) + "y", {"S AH M B AH L"}});
    SphinxDecoder::setExtraWords(words);
    EXPECT_TRUE(has(decode(audio).text(), "Kubernetes"));
    std::string error;
    auto decoder = SphinxDecoder::make(*SphinxModel::forLocale("en_US"), error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_TRUE(decoder->knows("Zq159y"));
    SphinxDecoder::setExtraWords({});
}

// A long list is never learned on a take's way: a decoder made for a take
// learns the first few hundred new words, one prepared off it all of them,
// and the next take's decoder has them.
TEST_F(SphinxDecoderTest, ALongListIsLearnedOffTheTakesWay) {
    const auto model = *SphinxModel::forLocale("en_US");
    std::string error;
    std::vector<SphinxDecoder::ExtraWord> words;
    const char* onsets[] = {"B", "D", "G", "K", "P", "T", "V", "Z"};
    for (int i = 0; i < 2000; ++i)
        words.push_back({"Zq" + std::to_string(i) + "w", {std::string(onsets[i % 8]) + " AH L IY " + onsets[(i / 8) % 8]}});
    SphinxDecoder::setExtraWords(words);
    {
        auto decoder = SphinxDecoder::make(model, error);
        ASSERT_TRUE(decoder) << error;
        EXPECT_TRUE(decoder->knows("Zq0w"));
        EXPECT_FALSE(decoder->knows("Zq1999w"));
    }
    SphinxDecoder::prepare(model);
    auto decoder = SphinxDecoder::make(model, error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_TRUE(decoder->knows("Zq1999w"));
    EXPECT_TRUE(decoder->knows("Zq0w"));
    decoder.reset();
    SphinxDecoder::setExtraWords({});
}

TEST_F(SphinxDecoderTest, ADecoderMadeAheadIsLoadedOnceAndTheFirstTakeHearsWithIt) {
    const auto model = *SphinxModel::forLocale("en_US");
    std::string error;
    // Alone in its process (as ctest runs it) nothing was loaded before; run
    // with other cases, a decoder made earlier is the one kept.
    const int before = SphinxDecoder::loaded();
    const int once = before == 0 ? 1 : before;
    EXPECT_EQ(SphinxDecoder::prepareAhead(model, error),
              before == 0 ? SphinxDecoder::Ahead::loaded : SphinxDecoder::Ahead::already)
        << error;
    EXPECT_EQ(SphinxDecoder::prepareAhead(model, error), SphinxDecoder::Ahead::already);  // nothing more to do
    EXPECT_EQ(SphinxDecoder::loaded(), once);
    const auto heard = decode(readRaw(kData / "goforward.raw"));
    EXPECT_TRUE(has(heard.text(), "forward")) << heard.text();
    EXPECT_EQ(SphinxDecoder::loaded(), once);
    // Once one was made, the next ahead-of-time call loads nothing even
    // while that decoder is in use.
    auto inUse = SphinxDecoder::make(model, error);
    ASSERT_TRUE(inUse) << error;
    EXPECT_EQ(SphinxDecoder::prepareAhead(model, error), SphinxDecoder::Ahead::already);
    EXPECT_EQ(SphinxDecoder::loaded(), once);
}

// A quiet room: noise far below speech, the same every time.
std::vector<float> quietFor(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    uint32_t seed = 7;
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.0006f;
    }
    return out;
}

TEST_F(SphinxDecoderTest, AShortPhraseLeansOnTheMeanOfTheTakesEarlierPhrases) {
    // A reading, then a word or two cut from another recording
    // (with a twentieth of a second around it). Normalised by its own few
    // speech frames alone, "young man" read as "jiang man" and "meters" as
    // "leaders"; the other rows were heard either way and must stay so.
    const auto lv = kData / "librivox";
    const auto lead = readFile(lv / "sense_and_sensibility_01_austen_64kb-0870.wav");
    const auto young = readFile(lv / "sense_and_sensibility_01_austen_64kb-0880.wav");
    const auto cold = readFile(lv / "sense_and_sensibility_01_austen_64kb-0890.wav");
    const auto cards = readFile(kData / "cards" / "005.wav");
    const auto command = readRaw(kData / "goforward.raw");
    ASSERT_GT(lead.size(), 16000u);
    struct Case {
        const std::vector<float>* from;
        double start, end;  // seconds: the words' place in their recording
        const char* said;
    } cases[] = {
        {&young, 2.06, 2.79, "young man"}, {&command, 1.48, 2.17, "meters"}, {&cold, 1.30, 1.79, "cold"},
        {&lead, 2.19, 2.76, "leisure"},    {&cards, 0.49, 1.15, "spades"},   {&command, 1.12, 1.58, "ten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<float> audio = quietFor(0.3);
        audio.insert(audio.end(), lead.begin(), lead.end());
        const auto pause = quietFor(0.8);
        audio.insert(audio.end(), pause.begin(), pause.end());
        const auto from = static_cast<long>(c.start * 16000), to = static_cast<long>(c.end * 16000);
        ASSERT_LE(static_cast<std::size_t>(to), c.from->size());
        audio.insert(audio.end(), c.from->begin() + from, c.from->begin() + to);
        const auto after = quietFor(0.5);
        audio.insert(audio.end(), after.begin(), after.end());
        const Heard heard = decode(audio);
        ASSERT_GE(heard.phrases.size(), 2u) << heard.text();
        EXPECT_EQ(heard.phrases.back().text(), c.said) << heard.text();
    }
}

TEST_F(SphinxDecoderTest, APhraseHeardAsItCameIsWrittenAsAHeldOneOnceAPauseClosesIt) {
    // Two readings of several seconds, each closed by a pause. Held for
    // two seconds only, as a live take holds them, they stream; each one a
    // pause closes is handed on, and heard again whole by a second decoder
    // the second reads as when held whole. Left as streamed, the second read
    // "hello study rather cold hearted", held "homeless to be rather cold
    // hearted".
    const auto lv = kData / "librivox";
    std::vector<float> audio = quietFor(0.3);
    for (const char* n : {"0870", "0890"}) {
        const auto r = readFile(lv / ("sense_and_sensibility_01_austen_64kb-" + std::string(n) + ".wav"));
        ASSERT_GT(r.size(), 16000u) << n;
        audio.insert(audio.end(), r.begin(), r.end());
        const auto pause = quietFor(0.8);
        audio.insert(audio.end(), pause.begin(), pause.end());
    }
    const Heard held = decode(audio);
    const Heard live = decode(audio, 320, 2.0, true);
    ASSERT_EQ(held.phrases.size(), live.phrases.size()) << held.text() << " | " << live.text();
    ASSERT_GE(held.phrases.size(), 2u) << held.text();
    for (std::size_t i = 1; i < held.phrases.size(); ++i) EXPECT_EQ(live.phrases[i].text(), held.phrases[i].text());
    // The streaming decoder's own words are the streamed ones: it hands the
    // second hearing on and never waits for it.
    const Heard streamed = decode(audio, 320, 2.0);
    ASSERT_EQ(streamed.phrases.size(), held.phrases.size()) << streamed.text();
    for (const auto& p : streamed.phrases) EXPECT_TRUE(p.again) << p.text();
    EXPECT_NE(streamed.phrases[1].text(), held.phrases[1].text());
    // The phrase the end closes is not handed on (its words are wanted now), nor a held one.
    const Heard ended = decode(std::vector<float>(audio.begin(), audio.end() - 12800), 320, 2.0);
    ASSERT_FALSE(ended.phrases.empty());
    EXPECT_FALSE(ended.phrases.back().again) << ended.phrases.back().text();
    for (const auto& p : held.phrases) EXPECT_FALSE(p.again) << p.text();
}

// A long quiet before speech never reaches the search: the phrase after it
// is held and decoded whole, as after a short pause, and keeps its place on
// the time line. Once the quiet outlasted the hold, the utterance streamed
// it, and the phrase after it was decoded as it came.
TEST_F(SphinxDecoderTest, APhraseAfterALongQuietIsHeldAsAfterAShortOne) {
    const auto cards = readFile(kData / "cards" / "005.wav");
    ASSERT_GT(cards.size(), static_cast<std::size_t>(1.15 * 16000));
    const std::vector<float> said(cards.begin() + static_cast<long>(0.49 * 16000),
                                  cards.begin() + static_cast<long>(1.15 * 16000));
    auto take = [&](double quiet) {
        std::vector<float> audio = quietFor(quiet);
        audio.insert(audio.end(), said.begin(), said.end());
        const auto pause = quietFor(0.8);
        audio.insert(audio.end(), pause.begin(), pause.end());
        return decode(audio, 320, 2.0);
    };
    const Heard near = take(0.5);
    ASSERT_EQ(near.phrases.size(), 1u) << near.text();
    ASSERT_FALSE(near.phrases[0].again);
    for (const double quiet : {2.0, 4.5, 9.0}) {
        SCOPED_TRACE(quiet);
        const Heard heard = take(quiet);
        ASSERT_EQ(heard.phrases.size(), 1u) << heard.text();
        const auto& p = heard.phrases[0];
        EXPECT_FALSE(p.again) << p.text();
        EXPECT_EQ(p.text(), near.phrases[0].text());
        EXPECT_NEAR(p.start - quiet, near.phrases[0].start - 0.5, 0.05);
    }
}

TEST_F(SphinxDecoderTest, LanguageModelOddsForASentenceBreak) {
    std::string error;
    auto decoder = SphinxDecoder::make(*SphinxModel::forLocale("en_US"), error);
    ASSERT_TRUE(decoder) << error;
    // After a finished clause and before an opener, a break reads likelier
    // than inside a phrase.
    const double between = decoder->sentenceBreak({"young", "man"}, "he");
    const double inside = decoder->sentenceBreak({"of", "the"}, "house");
    EXPECT_GT(between, inside);
    EXPECT_LT(inside, 0);
    EXPECT_EQ(decoder->sentenceBreak({}, "he"), 0);
    EXPECT_EQ(decoder->sentenceBreak({"man"}, ""), 0);
}

TEST(SphinxDecoder, CleansDictionaryTokens) {
    struct Case {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"read(2)", "read"}, {"read(12)", "read"}, {"meters", "meters"}, {"<s>", ""}, {"</s>", ""},
        {"<sil>", ""},       {"[NOISE]", ""},     {"[SPEECH]", ""},      {"++UM++", ""}, {"(NULL)", ""},
        {"", ""},            {"rock'n'roll", "rock'n'roll"}, {"a(b)", "a(b)"}, {"x()", "x()"},
    };
    for (const auto& c : cases) EXPECT_EQ(SphinxDecoder::cleanToken(c.raw), c.shown) << c.raw;
}

TEST(SphinxDecoder, RefusesAudioBeforeBegin) {
    auto model = SphinxModel::forLocale("en_US");
    LUMRA_NEED_DATA(model, "pocketsphinx-en-us not installed");
    std::string error;
    auto decoder = SphinxDecoder::make(*model, error);
    ASSERT_TRUE(decoder);
    float s[160] = {};
    EXPECT_FALSE(decoder->feed(s, 160, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SphinxModel::forLocale("de_DE"));
    ASSERT_TRUE(SphinxModel::forLocale("en-US"));
}

}  // namespace
}  // namespace lumra
