#pragma once
// What the media module (lib/lumra/lumra-media.so, built on FFmpeg) does for
// the program: reading and converting audio, writing a take's AAC file and
// copying packets for a join. Nothing of FFmpeg shows here; the program loads
// the module on first use through PrivateModule and reaches it only through
// the facades in AudioFileReader.h, AudioWriter.h and AudioJoin.h, which say
// "unavailable" when the module cannot be loaded.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioWriter.h"

namespace lumra {

class MediaFiles {
public:
    // Changed whenever this interface or the types it passes change: a module
    // built for another version refuses to answer.
    static constexpr int version = 1;
    static constexpr const char* file = "lumra-media.so";
    static constexpr const char* entry = "lumra_media_files";

    virtual std::unique_ptr<AudioFileReader> openReader(const std::filesystem::path& path, const PcmFormat& target,
                                                        MediaError& error) const = 0;
    virtual std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& from, const PcmFormat& to,
                                                          std::string& error) const = 0;
    virtual std::optional<double> audioDuration(const std::filesystem::path& path) const = 0;
    virtual std::unique_ptr<AudioWriter> aacWriter(const std::filesystem::path& path,
                                                   const AacSettings& settings) const = 0;
    // The compressed packets of every input's audio stream into one new file.
    virtual bool copyPackets(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                             std::string& error) const = 0;

    // The loaded module, or null with `why` (said once in the log).
    static const MediaFiles* get(std::string* why = nullptr);
    // Tests: load the module from `folder` instead (nullopt: the program's own).
    static void lookInForTests(std::optional<std::filesystem::path> folder);

protected:
    ~MediaFiles() = default;
};

}  // namespace lumra

// The module's one export.
extern "C" const void* lumra_media_files(int version);
