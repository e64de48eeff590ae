#pragma once
// Carries one take's microphone audio from the capture engine's sample queue to
// the live recognizer. append() checks and copies each buffer into a bounded
// stream of chunks; run() drains it on the live transcription's worker,
// converts to the recognizer's format and yields it on. Whatever would make
// the live words untrustworthy (a gap, a format change, a failed copy, a full
// stream) closes the feed and is noted, so the take's words come from the file.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/audio/BoundedStream.h"
#include "platform/media/AudioBuffer.h"

namespace lumra {

// One input of the recognizer: audio, and for the first input its start time
// (zero); later inputs follow on from the previous one.
struct AnalyzerInput {
    AudioBuffer buffer;
    std::optional<double> startTime;
};
using AnalyzerInputs = BoundedStream<AnalyzerInput>;

class LiveFeed {
public:
    static constexpr std::size_t defaultLimit = 6000;  // chunks
    static constexpr double gapTolerance = 0.005;       // seconds

    // What the producer side saw.
    struct Notes {
        bool gap = false;
        bool formatChanged = false;
        bool behind = false;
        std::optional<std::string> error;
        std::int64_t received = 0;  // frames accepted into the chunk stream
        bool operator==(const Notes&) const = default;
    };
    // What the consumer side did.
    struct Fed {
        std::int64_t frames = 0;  // source frames taken and handled
        std::int64_t out = 0;     // frames in the recognizer's format yielded
        bool behind = false;      // the recognizer's input stream was full
        std::optional<std::string> error;
        bool operator==(const Fed&) const = default;
    };

    explicit LiveFeed(std::size_t limit = defaultLimit);

    // Sample queue only.
    void append(const AudioBuffer& buffer);
    // Takes no more audio; the consumer still gets every accepted chunk, then the end.
    Notes end();
    // Closed and stopped: the consumer abandons the stream at its next chunk.
    void stop();
    Notes notes() const;
    bool isOpen() const;

    // Drains the chunks into `into`, converting to `target`. Returns when the
    // chunk stream ended or pumping stopped; always finishes `into`. Once per feed.
    Fed run(AnalyzerInputs& into, const PcmFormat& target);

private:
    void close(const std::function<void(Notes&)>& mark);

    BoundedStream<AudioBuffer> chunks_;
    mutable std::mutex lock_;
    Notes notes_;
    bool open_ = true;
    bool stopped_ = false;
    // Written by append() on the sample queue only.
    std::optional<PcmFormat> source_;
    std::optional<double> nextStart_;
};

}  // namespace lumra
