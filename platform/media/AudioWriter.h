#pragma once
// A take's audio file writer: AAC (FFmpeg's native encoder), 48000 Hz, one
// channel, 96000 bit/s in an .m4a that is written as fragmented MP4, so a file
// cut off by a crash stays readable up to about the last second written.
//
// Semantics follow what the capture engine expects of a media writer:
// start() → startSession(at first buffer time) → append()… while isReady() →
// finish(completion) or cancel(). The writer never replaces an existing file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/AudioBuffer.h"

namespace lumra {

// Numbers as a media writer reports them ("status 3" in the logs).
enum class WriterStatus : int { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

class AudioWriter {
public:
    virtual ~AudioWriter() = default;

    // Creates the file (exclusively, 0600) and writes the header: status writing.
    // false and status failed when the file exists or cannot be opened.
    virtual bool start() = 0;
    // The file's time zero; buffers before it are cut, a gap after it is filled
    // with silence so file time stays host time minus the session start.
    virtual void startSession(double time) = 0;
    // Ready for more media: writing and not finishing (also before the session starts).
    virtual bool isReady() const = 0;
    // Encodes one buffer (any rate or channel count; converted to the file's
    // format); without a session, the session starts at this buffer. false when
    // not writing or the encoder fails (status failed).
    virtual bool append(const AudioBuffer& buffer) = 0;
    virtual WriterStatus status() const = 0;
    virtual std::optional<std::string> error() const = 0;
    // Flushes the encoder and closes the file off the caller's thread; the
    // completion runs on the writer's own thread once status is completed or failed.
    virtual void finish(std::function<void()> completion) = 0;
    // Stops writing and removes the file this writer created: status cancelled.
    virtual void cancel() = 0;
    virtual const std::filesystem::path& path() const = 0;
    // Frames accepted so far (after conversion to the file's rate).
    virtual std::int64_t framesWritten() const = 0;
};

struct AacSettings {
    int sampleRate = 48000;
    int channels = 1;
    int bitRate = 96000;
    double fragmentSeconds = 1.0;  // how much audio a crash can lose at most
};

struct AacWriter {
    static std::unique_ptr<AudioWriter> create(const std::filesystem::path& path, const AacSettings& settings = {});
};

// How the app makes writers; the capture engine takes one of these so tests can
// hand it a double.
using AudioWriterFactory = std::function<std::unique_ptr<AudioWriter>(const std::filesystem::path&)>;

}  // namespace lumra
