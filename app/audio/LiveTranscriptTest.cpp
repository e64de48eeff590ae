// Live transcription over a scripted recognizer, and over the real one on
// recorded speech.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <cstring>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/LiveTestSupport.h"
#include "app/audio/LiveTranscript.h"
#include "app/audio/SphinxTranscriber.h"
#include "platform/media/SphinxDecoder.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

using testing::phrase;
using testing::samples;
using testing::ScriptedAnalyzer;
using testing::ScriptedBackend;

constexpr double kWait = 20.0 * lumra::testing::hangGuardScale();  // a bound for a hung test, not a speed check

LiveOutcome outcomeOf(const std::shared_ptr<LiveEnding>& ending) {
    auto result = ending->wait(kWait);
    EXPECT_TRUE(result) << "no result";
    if (!result || !*result) return {};
    return **result;
}

TEST(LiveVerdict, ChecksInOrder) {
    const std::optional<std::string> words = "hello there";
    struct Case {
        const char* what;
        std::optional<std::string> error;
        bool gap, format, behind;
        std::int64_t fed, appended;
        std::optional<std::string> text;
        LiveVerdict expected;
    } cases[] = {
        {"error first", "boom", true, true, true, 1, 2, std::nullopt, LiveVerdict::fileInstead("boom")},
        {"format before gap", std::nullopt, true, true, true, 1, 2, words,
         LiveVerdict::fileInstead("the audio format changed")},
        {"gap before behind", std::nullopt, true, false, true, 1, 2, words, LiveVerdict::fileInstead("a gap in the audio")},
        {"behind before counts", std::nullopt, false, false, true, 1, 2, words, LiveVerdict::fileInstead("behind")},
        {"counts", std::nullopt, false, false, false, 47000, 48000, words,
         LiveVerdict::fileInstead("heard 47000 of 48000 frames")},
        {"no transcript", std::nullopt, false, false, false, 5, 5, std::nullopt, LiveVerdict::fileInstead("no words")},
        {"blank text", std::nullopt, false, false, false, 5, 5, " \n\t ", LiveVerdict::fileInstead("no words")},
        {"usable", std::nullopt, false, false, false, 5, 5, words, LiveVerdict::use()},
        {"no audio at all", std::nullopt, false, false, false, 0, 0, "", LiveVerdict::fileInstead("no words")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiveTranscript::verdict(c.error, c.gap, c.format, c.behind, c.fed, c.appended, c.text), c.expected)
            << c.what;

    LiveOutcome o;
    o.fed.error = "the analyzer stopped listening";
    o.notes.error = "could not copy the audio";
    EXPECT_EQ(o.verdict(), LiveVerdict::fileInstead("could not copy the audio"));  // notes before fed
    o.error = "cancelled";
    EXPECT_EQ(o.verdict(), LiveVerdict::fileInstead("cancelled"));
}

struct LiveRun {
    std::shared_ptr<ScriptedBackend> backend;
    std::shared_ptr<LiveTranscript> live;
    std::atomic<int> starts{0}, words{0};
    std::vector<std::string> texts;
    std::mutex textLock;
    std::atomic<int> framesAtStart{-1};

    explicit LiveRun(ScriptedAnalyzer::Script script, std::optional<std::string> locale = std::nullopt,
                 std::vector<std::string> locales = {"en_US"}) {
        backend = std::make_shared<ScriptedBackend>(std::move(script), std::move(locales));
        live = LiveTranscript::make(locale, 100, [this](double seconds) {
            EXPECT_GE(seconds, 0);
            ++starts;
            framesAtStart = static_cast<int>(backend->stats->frames.load());
        }, backend);
        live->setOnWords([this] { ++words; });
        live->setOnText([this](const std::string& text, const std::string& locale) {
            std::lock_guard<std::mutex> lock(textLock);
            texts.push_back(text + "|" + locale);
        });
    }
};

TEST(LiveTranscript, UsesTheWordsOfACleanTake) {
    LiveRun run({{phrase(0.1, 0.5, "  hello "), phrase(0.6, 0.9, "world")}});
    run.live->start();
    for (int i = 0; i < 25; ++i) run.live->append(samples(100.0 + i * 0.02, 960));
    auto ending = run.live->finish(25 * 960);
    EXPECT_EQ(run.live->finish(25 * 960), ending);  // one ending per transcription
    EXPECT_EQ(run.live->outcome(), ending);
    LiveOutcome o = outcomeOf(ending);
    EXPECT_EQ(o.verdict(), LiveVerdict::use());
    ASSERT_TRUE(o.transcript);
    EXPECT_EQ(o.transcript->text, "hello world");
    EXPECT_EQ(o.transcript->engine, "scripted");
    EXPECT_EQ(o.transcript->locale, "en_US");
    EXPECT_NEAR(o.transcript->duration, 0.5, 0.01);
    EXPECT_EQ(o.transcript->segments.size(), 2u);
    EXPECT_EQ(o.fed.frames, 25 * 960);
    EXPECT_EQ(o.appended, 25 * 960);
    EXPECT_GE(o.seconds, 0);
    EXPECT_EQ(run.starts, 1);
    EXPECT_EQ(run.framesAtStart, 0);  // the start is reported before any audio is pumped
    EXPECT_EQ(run.words, 2);
    // The take so far each time: a recognizer that writes no take of its own gets its phrases joined.
    EXPECT_EQ(run.texts, (std::vector<std::string>{"hello|en_US", "hello world|en_US"}));
    EXPECT_EQ(run.backend->stats->firstStart, 0.0);
    EXPECT_FALSE(run.backend->stats->laterHadStart);
}

TEST(LiveTranscript, OutcomeIsNoneBeforeFinish) {
    LiveRun run({});
    EXPECT_EQ(run.live->outcome(), nullptr);
}

TEST(LiveTranscript, CancelBeforeStartNeverRuns) {
    LiveRun run({{phrase(0, 1, "x")}});
    run.live->cancel();
    run.live->start();
    auto result = run.live->finish(0)->wait(kWait);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(run.starts, 0);
    EXPECT_TRUE(run.backend->askedLocale.empty());
}

TEST(LiveTranscript, CancelAfterFinishGivesNone) {
    LiveRun run({{phrase(0, 1, "x")}});
    run.live->start();
    run.live->append(samples(0, 960));
    run.live->cancel();
    auto result = run.live->finish(960)->wait(kWait);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    run.live->cancel();  // again: harmless
}

TEST(LiveTranscript, FailuresBecomeReasonsToUseTheFile) {
    struct Case {
        const char* what;
        ScriptedAnalyzer::Script script;
        std::optional<std::string> locale;
        std::vector<std::string> locales;
        std::string reason;
    } cases[] = {
        {"model missing", {}, "de_DE", {"de_DE", "en_US"}, "the de_DE model is not on this computer yet"},
        {"analyzer refuses", {{}, true}, std::nullopt, {"en_US"}, "analyzer refused to start"},
        {"finalize fails", {{}, false, true}, std::nullopt, {"en_US"}, "finalize failed"},
        {"analyzer stops listening", {{}, false, false, true}, std::nullopt, {"en_US"},
         "the analyzer stopped listening"},
        {"no words", {}, std::nullopt, {"en_US"}, "no words"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveRun run(c.script, c.locale, c.locales);
        run.live->start();
        for (int i = 0; i < 5; ++i) run.live->append(samples(i * 0.02, 960));
        LiveOutcome o = outcomeOf(run.live->finish(5 * 960));
        EXPECT_EQ(o.verdict(), LiveVerdict::fileInstead(c.reason));
    }
}

TEST(LiveTranscript, ATranscriptionDroppedUnfinishedEndsItsWork) {
    auto backend = std::make_shared<ScriptedBackend>(ScriptedAnalyzer::Script{});
    auto live = LiveTranscript::make(std::nullopt, 100, nullptr, backend);
    live->start();
    live->append(samples(0, 960));
    live.reset();  // neither finished nor cancelled
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (backend->stats->destroyed == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(backend->stats->destroyed, 1);

    // Dropped after finish: whoever waits on the ending is answered.
    auto live2 = LiveTranscript::make(std::nullopt, 100, nullptr, backend);
    auto ending = live2->finish(0);
    live2.reset();
    auto result = ending->wait(kWait);
    ASSERT_TRUE(result);
}

TEST(LiveTranscript, FramesMustMatchWhatTheWriterTook) {
    LiveRun run({{phrase(0, 1, "hi")}});
    run.live->start();
    for (int i = 0; i < 3; ++i) run.live->append(samples(i * 0.02, 960));
    LiveOutcome o = outcomeOf(run.live->finish(4 * 960));
    EXPECT_EQ(o.verdict(), LiveVerdict::fileInstead("heard 2880 of 3840 frames"));
}

TEST(LiveTranscript, AGapMakesTheFileWin) {
    LiveRun run({{phrase(0, 1, "hi")}});
    run.live->start();
    run.live->append(samples(0, 960));
    run.live->append(samples(0.5, 960));
    LiveOutcome o = outcomeOf(run.live->finish(2 * 960));
    EXPECT_TRUE(o.notes.gap);
    EXPECT_EQ(o.verdict(), LiveVerdict::fileInstead("a gap in the audio"));
}

TEST(LiveTranscript, WhenDoneHandsTheResultToAQueue) {
    LiveRun run({{phrase(0, 1, "hi")}});
    run.live->start();
    run.live->append(samples(0, 960));
    auto ending = run.live->finish(960);
    Queue q("test.live-result");
    std::mutex m;
    std::condition_variable cv;
    std::optional<LiveEnding::Result> got;
    ending->whenDone(q, [&](const LiveEnding::Result& r) {
        std::lock_guard<std::mutex> lock(m);
        got = r;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.has_value(); });
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->verdict(), LiveVerdict::use());
}

TEST(LiveEnding, HandsTheResultToEveryWaiterOnce) {
    LiveEnding ending;
    std::vector<std::string> got;
    ending.whenResolved([&](const LiveEnding::Result& r) { got.push_back(r ? "outcome" : "none"); });
    EXPECT_FALSE(ending.isDone());
    EXPECT_FALSE(ending.wait(0));
    ending.resolve(std::nullopt);
    ending.resolve(LiveOutcome{});  // the first result stands
    ending.whenResolved([&](const LiveEnding::Result& r) { got.push_back(r ? "outcome" : "none"); });
    EXPECT_EQ(got, (std::vector<std::string>{"none", "none"}));
    auto r = ending.result();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

TEST(LiveTranscript, HearsRecordedSpeechLive) {
    const auto raw = testing::kSpeechData / "goforward.raw";
    LUMRA_NEED_DATA(SphinxModel::forLocale("en_US") && std::filesystem::exists(raw),
                    "pocketsphinx-en-us or pocketsphinx-testdata not installed");
    // As the microphone delivers it: 48 kHz float in 20 ms buffers.
    auto mic = testing::speechAt48k(raw);
    auto live = SphinxTranscriber().live(std::nullopt, nullptr);
    std::atomic<int> words{0};
    live->setOnWords([&] { ++words; });
    live->start();
    std::int64_t appended = 0;
    for (std::size_t i = 0; i + 960 <= mic.size(); i += 960) {
        AudioBuffer b;
        b.format = PcmFormat::mono(48000);
        b.time = 50.0 + static_cast<double>(i) / 48000.0;
        b.samples.assign(mic.begin() + static_cast<long>(i), mic.begin() + static_cast<long>(i) + 960);
        live->append(b);
        appended += 960;
    }
    LiveOutcome o = outcomeOf(live->finish(appended));
    ASSERT_EQ(o.verdict(), LiveVerdict::use()) << o.verdict().reason;
    ASSERT_TRUE(o.transcript);
    int hits = 0;
    for (const char* w : {"go", "forward", "ten", "meters"})
        hits += testing::heard(o.transcript->text, w);
    EXPECT_GE(hits, 3) << o.transcript->text;
    EXPECT_EQ(o.transcript->engine, "pocketsphinx");
    EXPECT_GE(words, 1);
    ASSERT_FALSE(o.transcript->words.empty());
    EXPECT_NEAR(o.transcript->words.front().start, 0.46, 0.25);  // on the take's own time line
}

// A librivox reading (16 kHz, 16-bit WAV) as float samples.
std::vector<float> reading(const char* id) {
    std::ifstream in(testing::kSpeechData / "librivox" / ("sense_and_sensibility_01_austen_64kb-" + std::string(id) + ".wav"),
                     std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> out;
    const auto data = std::string(bytes.begin(), bytes.end()).find("data");
    if (data == std::string::npos) return out;
    for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
    }
    return out;
}

void feedAt16k(LiveTranscript& live, const std::vector<float>& audio, std::int64_t& appended) {
    for (std::size_t i = 0; i < audio.size(); i += 320) {
        const std::size_t n = std::min<std::size_t>(320, audio.size() - i);
        AudioBuffer b;
        b.format = PcmFormat::mono(16000);
        b.time = static_cast<double>(appended) / 16000.0;
        b.samples.assign(audio.begin() + static_cast<long>(i), audio.begin() + static_cast<long>(i + n));
        live.append(b);
        appended += static_cast<std::int64_t>(n);
    }
}

// The thread hearing phrases again, held at a gate the test lets so many through.
struct HeldHearing {
    std::mutex mutex;
    std::condition_variable cv;
    int entered = 0;
    int allowed = 0;
    HeldHearing() {
        SphinxTranscriber::beforeHearingAgain([this] {
            std::unique_lock lock(mutex);
            const int mine = ++entered;
            cv.notify_all();
            cv.wait(lock, [&] { return mine <= allowed; });
        });
    }
    ~HeldHearing() {
        release();
        SphinxTranscriber::beforeHearingAgain(nullptr);
    }
    bool waitEntered(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return entered >= n; });
    }
    void let(int n) {
        std::lock_guard lock(mutex);
        allowed = n;
        cv.notify_all();
    }
    void release() { let(1 << 20); }
};

TEST(LiveTranscript, AStreamedPhraseHeardAgainIsWrittenAsHeardAndTheStopNeverWaitsForOneUnderWay) {
    LUMRA_NEED_DATA(SphinxModel::forLocale("en_US") && std::filesystem::exists(testing::kSpeechData / "librivox"),
                    "pocketsphinx-en-us or pocketsphinx-testdata not installed");
    // Two readings of several seconds, each longer than a live take holds a
    // phrase: they are decoded as they come and handed on to be heard again
    // whole once a pause closes them. Streamed, the second reads "hello study
    // rather cold hearted"; heard again whole, "homeless to be rather cold
    // hearted".
    auto quiet = [](double seconds) { return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f); };
    std::vector<float> first = quiet(0.3), second = reading("0890"), pause = quiet(0.8);
    const auto r1 = reading("0870");
    first.insert(first.end(), r1.begin(), r1.end());
    first.insert(first.end(), pause.begin(), pause.end());
    ASSERT_GT(second.size(), 16000u * 3);

    struct Case {
        const char* name;
        bool secondDone;  // the second reading's hearing again ends before the stop
    } cases[] = {{"heard again before the stop", true}, {"still being heard again at the stop", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldHearing gate;
        auto live = SphinxTranscriber().live(std::nullopt, nullptr);
        std::mutex textMutex;
        std::vector<std::string> texts;
        live->setOnText([&](const std::string& text, const std::string&) {
            std::lock_guard lock(textMutex);
            texts.push_back(text);
        });
        live->start();
        std::int64_t appended = 0;
        feedAt16k(*live, first, appended);
        ASSERT_TRUE(gate.waitEntered(1)) << "the first reading was not handed on";
        // The first is heard again at its pace; the second as the case says.
        gate.let(c.secondDone ? 2 : 1);
        feedAt16k(*live, second, appended);
        feedAt16k(*live, pause, appended);
        ASSERT_TRUE(gate.waitEntered(2)) << "the second reading was not handed on";
        if (c.secondDone) {
            // Its words, heard again, replace the streamed ones in the take so far.
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
            bool shown = false;
            while (!shown && std::chrono::steady_clock::now() < until) {
                {
                    std::lock_guard lock(textMutex);
                    shown = !texts.empty() && testing::heard(texts.back(), "homeless");
                }
                if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(shown) << (texts.empty() ? "" : texts.back());
        }
        // The stop: its words come while the second hearing is still held.
        auto ending = live->finish(appended);
        auto result = ending->wait(kWait);
        {
            std::lock_guard lock(gate.mutex);
            EXPECT_EQ(gate.entered, 2) << "the phrase the stop closes is not handed on";
        }
        gate.release();
        ASSERT_TRUE(result && *result) << "the stop waited for a phrase being heard again";
        const LiveOutcome& o = **result;
        ASSERT_EQ(o.verdict(), LiveVerdict::use()) << o.verdict().reason;
        ASSERT_TRUE(o.transcript);
        EXPECT_TRUE(testing::heard(o.transcript->text, "cold")) << o.transcript->text;
        EXPECT_EQ(testing::heard(o.transcript->text, "homeless"), c.secondDone) << o.transcript->text;
    }
}

}  // namespace
}  // namespace lumra
