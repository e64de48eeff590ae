#include "app/audio/LiveFeed.h"

#include <cmath>

#include "platform/media/AudioFileReader.h"

namespace lumra {

LiveFeed::LiveFeed(std::size_t limit) : chunks_(limit) {}

void LiveFeed::close(const std::function<void(Notes&)>& mark) {
    std::lock_guard<std::mutex> lock(lock_);
    mark(notes_);
    open_ = false;
}

void LiveFeed::append(const AudioBuffer& buffer) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!open_) return;
    }
    const std::int64_t n = buffer.frames();
    if (n <= 0) return;
    if (!buffer.format.valid()) {
        close([](Notes& notes) { notes.formatChanged = true; });
        return;
    }
    if (!source_) {
        source_ = buffer.format;
    } else if (buffer.format != *source_) {
        close([](Notes& notes) { notes.formatChanged = true; });
        return;
    }
    const double t = buffer.time;
    if (nextStart_) {
        const double diff = std::fabs(t - *nextStart_);
        if (!(diff <= gapTolerance)) {  // a NaN difference is a gap too
            close([](Notes& notes) { notes.gap = true; });
            return;
        }
    }
    nextStart_ = t + static_cast<double>(n) / buffer.format.sampleRate;
    AudioBuffer copy;
    try {
        copy = buffer;
    } catch (const std::bad_alloc&) {
        close([](Notes& notes) { notes.error = "could not copy the audio"; });
        return;
    }
    const auto result = chunks_.yield(std::move(copy));
    std::lock_guard<std::mutex> lock(lock_);
    if (result == BoundedStream<AudioBuffer>::Yield::enqueued) {
        notes_.received += n;
    } else if (result == BoundedStream<AudioBuffer>::Yield::dropped) {
        notes_.behind = true;
        open_ = false;
    }
}

LiveFeed::Notes LiveFeed::end() {
    Notes copy;
    {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = false;
        copy = notes_;
    }
    chunks_.finish();
    return copy;
}

void LiveFeed::stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = false;
        stopped_ = true;
    }
    chunks_.finish();
}

LiveFeed::Notes LiveFeed::notes() const {
    std::lock_guard<std::mutex> lock(lock_);
    return notes_;
}

bool LiveFeed::isOpen() const {
    std::lock_guard<std::mutex> lock(lock_);
    return open_;
}

LiveFeed::Fed LiveFeed::run(AnalyzerInputs& into, const PcmFormat& target) {
    Fed fed;
    bool first = true;
    bool decided = false;
    bool failed = false;
    std::unique_ptr<AudioConverter> converter;
    auto stopped = [&] {
        std::lock_guard<std::mutex> lock(lock_);
        return stopped_;
    };
    auto give = [&](AudioBuffer buffer) {
        if (buffer.frames() == 0) return;
        AnalyzerInput input{std::move(buffer), std::nullopt};
        if (first) input.startTime = 0.0;
        first = false;
        fed.out += input.buffer.frames();
        switch (into.yield(std::move(input))) {
            case AnalyzerInputs::Yield::dropped:
                fed.behind = true;
                break;
            case AnalyzerInputs::Yield::terminated:
                if (!fed.error) fed.error = "the analyzer stopped listening";
                break;
            case AnalyzerInputs::Yield::enqueued:
                break;
        }
    };
    while (auto chunk = chunks_.next()) {
        if (stopped()) break;
        if (!decided) {
            decided = true;
            if (chunk->format != target) {
                std::string why;
                converter = AudioConverter::make(chunk->format, target, why);
                if (!converter) {
                    fed.error = "no converter from " + chunk->format.description() + " to " + target.description();
                    failed = true;
                    break;
                }
            }
        }
        fed.frames += chunk->frames();
        if (converter) {
            AudioBuffer out;
            std::string why;
            if (!converter->convert(*chunk, out, why)) {
                fed.error = "could not convert the audio: " + why;
                failed = true;
                break;
            }
            give(std::move(out));
        } else {
            give(std::move(*chunk));
        }
    }
    if (!failed && !fed.error && converter && !stopped()) {
        AudioBuffer tail;
        std::string why;
        if (converter->flush(tail, why)) give(std::move(tail));
    }
    into.finish();
    return fed;
}

}  // namespace lumra
