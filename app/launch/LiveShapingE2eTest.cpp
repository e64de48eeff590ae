// Live shaping on real speech: the live transcript's sentences reach the shape
// stream while the audio still comes, so finished sentences are shaped before
// the stop. Recorded readings, the on-device live recognizer, the real stream;
// the shaper answers with the text it was given.

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/SphinxTranscriber.h"
#include "app/shaping/ShapeStream.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/SphinxDecoder.h"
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
    live->setOnText([stream](const std::string& text, const std::string& locale) { stream->heard(text, locale); });
    live->start();
    // The microphone's 20 ms buffers, a little faster than speech.
    std::int64_t appended = 0;
    for (std::size_t i = 0; i + 960 <= speech.size(); i += 960) {
        AudioBuffer b;
        b.format = PcmFormat::mono(48000);
        b.time = static_cast<double>(i) / 48000.0;
        b.samples.assign(speech.begin() + static_cast<long>(i), speech.begin() + static_cast<long>(i) + 960);
        live->append(b);
        appended += 960;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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

}  // namespace
}  // namespace lumra::testing
