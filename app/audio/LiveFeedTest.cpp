// The live feed's checks on synthetic buffers: gaps, format changes, backlog,
// and what the consumer side pumps.

#include <gtest/gtest.h>

#include <thread>

#include "app/audio/LiveFeed.h"
#include "app/audio/LiveTestSupport.h"

namespace lumra {
namespace {

using testing::samples;
constexpr std::int64_t k20ms = 960;  // frames at 48 kHz

std::vector<AnalyzerInput> drain(AnalyzerInputs& inputs) {
    std::vector<AnalyzerInput> out;
    while (auto in = inputs.next()) out.push_back(std::move(*in));
    return out;
}

TEST(LiveFeed, AcceptsJitterUpToFiveMillisecondsAndClosesOnAGap) {
    struct Case {
        double offset;
        bool gap;
    } cases[] = {{0.004, false}, {-0.004, false}, {0.006, true}, {-0.006, true}, {NAN, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        LiveFeed feed;
        feed.append(samples(10.0, k20ms));
        feed.append(samples(10.02 + c.offset, k20ms));
        feed.append(samples(10.04 + c.offset, k20ms));
        LiveFeed::Notes notes = feed.end();
        EXPECT_EQ(notes.gap, c.gap);
        EXPECT_EQ(notes.received, c.gap ? k20ms : 3 * k20ms);
    }
}

TEST(LiveFeed, AChangedOrUnusableFormatClosesTheFeed) {
    struct Case {
        const char* what;
        PcmFormat second;
        bool changed;
    } cases[] = {
        {"same", PcmFormat::mono(48000), false},
        {"two channels", PcmFormat{48000, 2}, true},
        {"other rate", PcmFormat::mono(44100), true},
        {"no rate", PcmFormat{0, 1}, true},
        {"NaN rate", PcmFormat{NAN, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveFeed feed;
        feed.append(samples(1.0, k20ms));
        feed.append(samples(1.02, k20ms, c.second));
        EXPECT_EQ(feed.isOpen(), !c.changed);
        feed.append(samples(1.04, k20ms));  // ignored once closed
        LiveFeed::Notes notes = feed.end();
        EXPECT_EQ(notes.formatChanged, c.changed);
        EXPECT_FALSE(notes.gap);
        EXPECT_EQ(notes.received, c.changed ? k20ms : 3 * k20ms);
    }
}

TEST(LiveFeed, AFullBacklogClosesTheFeedButKeepsWhatWaits) {
    LiveFeed feed(5);
    for (int i = 0; i < 6; ++i) feed.append(samples(i * 0.02, k20ms));
    EXPECT_FALSE(feed.isOpen());
    LiveFeed::Notes notes = feed.end();
    EXPECT_TRUE(notes.behind);
    EXPECT_EQ(notes.received, 5 * k20ms);
    AnalyzerInputs inputs(100);
    LiveFeed::Fed fed = feed.run(inputs, PcmFormat::mono(48000));
    EXPECT_EQ(fed.frames, 5 * k20ms);  // the five waiting chunks still reach the recognizer
    EXPECT_EQ(drain(inputs).size(), 5u);
}

TEST(LiveFeed, PumpsEverythingThenTheConverterTail) {
    LiveFeed feed;
    for (int i = 0; i < 50; ++i) feed.append(samples(i * 0.02, k20ms));
    feed.end();
    AnalyzerInputs inputs(1000);
    LiveFeed::Fed fed = feed.run(inputs, PcmFormat::mono(16000));
    EXPECT_EQ(fed.frames, 50 * k20ms);
    EXPECT_FALSE(fed.error);
    EXPECT_FALSE(fed.behind);
    auto got = drain(inputs);
    std::int64_t out = 0;
    for (const auto& in : got) {
        EXPECT_EQ(in.buffer.format, PcmFormat::mono(16000));
        out += in.buffer.frames();
    }
    EXPECT_EQ(out, fed.out);
    EXPECT_NEAR(static_cast<double>(fed.out), 16000.0, 40.0);  // one second, with the tail
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().startTime, std::optional<double>(0.0));
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_FALSE(got[i].startTime);
}

TEST(LiveFeed, ChunksInTheTargetFormatPassUnconverted) {
    LiveFeed feed;
    for (int i = 0; i < 3; ++i) feed.append(samples(i * 0.02, 320, PcmFormat::mono(16000)));
    feed.end();
    AnalyzerInputs inputs(10);
    LiveFeed::Fed fed = feed.run(inputs, PcmFormat::mono(16000));
    EXPECT_EQ(fed.frames, 960);
    EXPECT_EQ(fed.out, 960);  // nothing flushed
    EXPECT_EQ(drain(inputs).size(), 3u);
}

TEST(LiveFeed, NothingReceivedGivesTheZeroFedAndEndsTheInputs) {
    LiveFeed feed;
    feed.end();
    AnalyzerInputs inputs(10);
    EXPECT_EQ(feed.run(inputs, PcmFormat::mono(16000)), LiveFeed::Fed{});
    EXPECT_TRUE(inputs.isFinished());
    EXPECT_TRUE(drain(inputs).empty());
}

TEST(LiveFeed, StopAbandonsThePumpAtTheNextChunk) {
    LiveFeed feed;
    for (int i = 0; i < 10; ++i) feed.append(samples(i * 0.02, k20ms));
    AnalyzerInputs inputs(1);  // full after one input: the pump keeps going but drops
    feed.stop();
    LiveFeed::Fed fed = feed.run(inputs, PcmFormat::mono(48000));
    EXPECT_EQ(fed.frames, 0);
    EXPECT_EQ(fed.out, 0);
}

TEST(LiveFeed, ARecognizerThatStopsListeningIsNoted) {
    LiveFeed feed;
    for (int i = 0; i < 3; ++i) feed.append(samples(i * 0.02, k20ms));
    feed.end();
    AnalyzerInputs inputs(10);
    inputs.terminate();
    LiveFeed::Fed fed = feed.run(inputs, PcmFormat::mono(48000));
    EXPECT_EQ(fed.error, std::optional<std::string>("the analyzer stopped listening"));
    EXPECT_EQ(fed.frames, 3 * k20ms);
}

TEST(LiveFeed, AFullRecognizerInputIsBehind) {
    LiveFeed feed;
    for (int i = 0; i < 3; ++i) feed.append(samples(i * 0.02, k20ms));
    feed.end();
    AnalyzerInputs inputs(1);
    LiveFeed::Fed fed = feed.run(inputs, PcmFormat::mono(48000));
    EXPECT_TRUE(fed.behind);
    EXPECT_EQ(fed.out, 3 * k20ms);  // counted before the yield
}

}  // namespace
}  // namespace lumra
