// Live shaping on real speech: the live transcript's sentences reach the shape
// stream while the audio still comes, so finished sentences are shaped before
// the stop. Recorded readings, the on-device live recognizer, the real stream;
// the shaper answers with the text it was given.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/SphinxTranscriber.h"
#include "app/shaping/ShapeEngine.h"
#include "app/shaping/ShapeStream.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/SpeechSynthesizer.h"
#include "platform/media/SphinxDecoder.h"
#include "platform/system/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

std::vector<float> readingAt48k(const std::string& id) {
    MediaError error;
    auto reader = AudioFileReader::open(kSpeechData / "librivox" / ("sense_and_sensibility_01_austen_64kb-" + id + ".wav"),
                                        PcmFormat::mono(48000), error);
    std::vector<float> out;
    if (!reader) return out;
    bool ok = true;
    while (auto b = reader->next(ok, error)) out.insert(out.end(), b->samples.begin(), b->samples.end());
    return out;
}

// The speech in the microphone's 20 ms buffers, a little faster than speech;
// the samples appended.
std::int64_t speak(LiveTranscript& live, const std::vector<float>& speech) {
    std::int64_t appended = 0;
    for (std::size_t i = 0; i + 960 <= speech.size(); i += 960) {
        AudioBuffer b;
        b.format = PcmFormat::mono(48000);
        b.time = static_cast<double>(i) / 48000.0;
        b.samples.assign(speech.begin() + static_cast<long>(i), speech.begin() + static_cast<long>(i) + 960);
        live.append(b);
        appended += 960;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return appended;
}

TEST(LiveShaping, FinishedSentencesAreShapedWhileTheUserSpeaks) {
    LUMRA_NEED_DATA(SphinxModel::forLocale("en_US") && std::filesystem::exists(kSpeechData / "librivox"),
                    "pocketsphinx-en-us or pocketsphinx-testdata not installed");
    std::vector<float> speech;
    for (const char* id : {"0870", "0880", "0890"}) {
        auto r = readingAt48k(id);
        speech.insert(speech.end(), r.begin(), r.end());
    }
    ASSERT_FALSE(speech.empty());

    std::mutex mutex;
    std::vector<std::string> sent;
    bool stopped = false;
    std::vector<bool> beforeStop;
    auto stream = ShapeStream::make(ShapeOptions{}, std::nullopt, std::nullopt,
                                    [&](const std::string&, const std::string& text, double, ShapeStream::Answer done) {
                                        {
                                            std::lock_guard lock(mutex);
                                            sent.push_back(text);
                                            beforeStop.push_back(!stopped);
                                        }
                                        done(text);
                                    });
    SphinxTranscriber engine;
    auto live = engine.live(std::string("en_US"), nullptr);
    live->setOnText([stream](const std::string& text, const std::string& locale) { stream->heardSoFar(text, locale); });
    live->start();
    const std::int64_t appended = speak(*live, speech);
    // The user is still there (no stop yet) while the recognizer catches up:
    // the first finished sentence must be shaped before the stop comes.
    for (int i = 0; i < 600; ++i) {
        {
            std::lock_guard lock(mutex);
            if (!sent.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    auto ending = live->finish(appended);
    ASSERT_TRUE(ending->wait(30));
    stream->end();

    std::lock_guard lock(mutex);
    ASSERT_FALSE(sent.empty()) << "nothing was shaped while the audio came";
    EXPECT_TRUE(beforeStop.front());
    for (const auto& text : sent) {
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(text.back() == '.' || text.back() == '?') << "a piece ends a sentence: " << text;
        std::printf("shaped live: %s\n", text.c_str());
    }
}

// A sentence of a flite voice at 48 kHz, from its first to its last loud sample.
std::vector<float> said(const std::string& sentence, const std::filesystem::path& out) {
    if (!media::SpeechSynthesizer::run({ProgramPaths::speaker(), "rms", out.string(), sentence}, 120)) return {};
    MediaError error;
    auto reader = AudioFileReader::open(out, PcmFormat::mono(48000), error);
    std::vector<float> s;
    bool ok = true;
    while (reader)
        if (auto b = reader->next(ok, error)) s.insert(s.end(), b->samples.begin(), b->samples.end());
        else break;
    auto loud = [](float v) { return std::abs(v) > 0.02f; };
    auto first = std::find_if(s.begin(), s.end(), loud);
    auto last = std::find_if(s.rbegin(), s.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

// Room noise far below speech: a pause as a microphone hears it.
void pause(std::vector<float>& s, double seconds, std::uint32_t& seed) {
    for (int i = 0; i < static_cast<int>(seconds * 48000); ++i) {
        seed = seed * 1664525u + 1013904223u;
        s.push_back((static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.0006f);
    }
}

class WholeEngine : public ShapeEngine {
public:
    std::string name() const override { return "local"; }
    void shape(const std::string& text, const ShapeOptions&, const std::optional<AppTarget>&,
               const std::vector<std::string>&, const std::optional<std::string>&, double, Answer done) const override {
        done(text);
    }
};

// Dictation as people speak it: short pauses between sentences (shorter
// than the silence that surely ends one) and a hesitation inside one, after
// a verb that waits for its object. What the stop will write is known piece
// by piece while the user speaks: it must reach the helper before the stop,
// and its answer be the one used at the stop, not a request for the whole
// take there.
TEST(LiveShaping, WhatIsFinalReachesTheHelperBeforeTheStopAndIsUsedAtIt) {
    LUMRA_NEED_DATA(SphinxModel::forLocale("en_US"), "pocketsphinx-en-us not installed");
    TempDir dir;
    const std::pair<const char*, double> pieces[] = {{"The build failed again last night", 0.4},
                                                     {"Did you change", 0.4},
                                                     {"the test settings", 0.4},
                                                     {"Please check the log when you have time", 1.0}};
    std::vector<float> speech;
    std::uint32_t seed = 7;
    pause(speech, 0.3, seed);
    int n = 0;
    for (const auto& [words, after] : pieces) {
        auto clip = said(words, dir.path() / ("s" + std::to_string(n++) + ".wav"));
        ASSERT_FALSE(clip.empty()) << "the speaker said nothing";
        speech.insert(speech.end(), clip.begin(), clip.end());
        pause(speech, after, seed);
    }

    std::mutex mutex;
    std::vector<std::string> beforeStop;
    bool stopped = false;
    auto stream = ShapeStream::make(ShapeOptions{}, std::nullopt, std::nullopt,
                                    [&](const std::string&, const std::string& text, double, ShapeStream::Answer done) {
                                        {
                                            std::lock_guard lock(mutex);
                                            if (!stopped) beforeStop.push_back(text);
                                        }
                                        done(text);
                                    });
    SphinxTranscriber engine;
    auto live = engine.live(std::string("en_US"), nullptr);
    live->setOnText([stream](const std::string& text, const std::string& locale) { stream->heardSoFar(text, locale); });
    live->start();
    const std::int64_t appended = speak(*live, speech);
    // The user has not stopped yet: what is final goes to the helper
    // meanwhile, up to the last words once the recognizer has heard them.
    auto lastWordsAsked = [&] {
        return std::any_of(beforeStop.begin(), beforeStop.end(),
                           [](const std::string& t) { return t.find("check the log") != std::string::npos; });
    };
    for (int i = 0; i < 600; ++i) {
        {
            std::lock_guard lock(mutex);
            if (lastWordsAsked()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    auto ending = live->finish(appended);
    auto result = ending->wait(60);
    ASSERT_TRUE(result && *result && (*result)->transcript);
    const std::string text = (*result)->transcript->text;

    std::mutex doneMutex;
    std::condition_variable doneCv;
    std::optional<Shape::Outcome> outcome;
    stream->outcome(text, std::string("en_US"), ShapeOptions{}, std::nullopt, std::make_shared<WholeEngine>(),
                    std::nullopt, [&](Shape::Outcome o) {
                        std::lock_guard lock(doneMutex);
                        outcome = o;
                        doneCv.notify_all();
                    });
    std::unique_lock lock(doneMutex);
    ASSERT_TRUE(doneCv.wait_for(lock, std::chrono::seconds(60), [&] { return outcome.has_value(); }));
    std::lock_guard sentLock(mutex);
    std::string asked;
    for (const auto& t : beforeStop) asked += "\n  " + t;
    ASSERT_TRUE(lastWordsAsked()) << "the last words never reached the helper before the stop; heard: " << text
                                  << "\nasked:" << asked;
    // Every piece of the stop's text was answered before it: nothing is asked there.
    ASSERT_TRUE(outcome->stream);
    int ready = -1, chunks = -2;
    ASSERT_EQ(std::sscanf(outcome->stream->c_str(), "stream %d of %d", &ready, &chunks), 2) << *outcome->stream;
    EXPECT_EQ(ready, chunks) << *outcome->stream << "\nheard: " << text << "\nasked:" << asked;
    EXPECT_TRUE(outcome->accepted);
    EXPECT_EQ(outcome->text, text);
}

}  // namespace
}  // namespace lumra::testing
