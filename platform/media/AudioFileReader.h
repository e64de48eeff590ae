#pragma once
// Reads the narration audio of a media file (FFmpeg demux + decode) and hands it
// out as buffers in a requested PCM format (libswresample), each with the
// presentation time, on the file's time line, of the first source sample it
// came from. The work is done in the media module (MediaFiles.h), loaded on
// first use; without it these say the audio cannot be read.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/AudioBuffer.h"

namespace lumra {

struct MediaError {
    enum class Kind {
        noAudioTrack,  // no audio stream, or several and none of them mono
        audioFormat,   // the audio cannot be decoded or converted
        unreadable,    // the file cannot be opened or is not media at all
        unavailable,   // the program's media module is missing or broken: the file was not looked at
    };
    Kind kind = Kind::unreadable;
    std::string detail;  // the library's reason, for logs
};

class AudioFileReader {
public:
    // Opens the file and chooses its audio track: the first mono stream; else
    // the only audio stream; else noAudioTrack.
    static std::unique_ptr<AudioFileReader> open(const std::filesystem::path& path, const PcmFormat& target,
                                                 MediaError& error);
    virtual ~AudioFileReader() = default;

    // Seconds, from the container (0 when it cannot tell).
    virtual double duration() const = 0;
    virtual PcmFormat sourceFormat() const = 0;
    virtual PcmFormat targetFormat() const = 0;

    // The next buffer in the target format, or nullopt at the end of the audio
    // (error.kind set and ok=false on a read or decode failure). A converter
    // that holds frames back makes this read on rather than return an empty buffer.
    virtual std::optional<AudioBuffer> next(bool& ok, MediaError& error) = 0;
    // The converter's tail after the last next(); nullopt when there is none.
    virtual std::optional<AudioBuffer> flush() = 0;
};

// A streaming sample-rate / channel converter (libswresample).
class AudioConverter {
public:
    static std::unique_ptr<AudioConverter> make(const PcmFormat& from, const PcmFormat& to, std::string& error);
    virtual ~AudioConverter() = default;
    // Converts one buffer; the output may hold fewer frames (or none) while the
    // resampler fills its filter. The output keeps the input's time.
    virtual bool convert(const AudioBuffer& input, AudioBuffer& output, std::string& error) = 0;
    // Drains what the resampler holds back.
    virtual bool flush(AudioBuffer& output, std::string& error) = 0;
    const PcmFormat& from() const { return from_; }
    const PcmFormat& to() const { return to_; }

protected:
    AudioConverter(const PcmFormat& from, const PcmFormat& to) : from_(from), to_(to) {}

private:
    PcmFormat from_, to_;
};

struct MediaInfo {
    // Duration of the first audio stream from the container in seconds, or
    // nullopt when the file cannot be opened or has no audio stream (or the
    // media module is unavailable: see available()). For a
    // fragmented MP4 whose header says 0 the fragments are summed.
    static std::optional<double> audioDuration(const std::filesystem::path& path);
    // Whether the file opens as media with at least one audio stream whose
    // packets decode (the first few are tried).
    static bool isReadableAudio(const std::filesystem::path& path);
    // Whether media files can be read and written at all (the media module
    // loads); `why` says what is wrong when not.
    static bool available(std::string* why = nullptr);
};

}  // namespace lumra
