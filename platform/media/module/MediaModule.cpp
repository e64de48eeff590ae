// The media module's entry point: the program's MediaFiles, done with FFmpeg.

#include "platform/media/module/MediaModule.h"

#include "platform/media/MediaFiles.h"

namespace lumra {

namespace {

class FfmpegFiles final : public MediaFiles {
public:
    std::unique_ptr<AudioFileReader> openReader(const std::filesystem::path& path, const PcmFormat& target,
                                                MediaError& error) const override {
        return ffmpeg::openReader(path, target, error);
    }
    std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& from, const PcmFormat& to,
                                                  std::string& error) const override {
        return ffmpeg::makeConverter(from, to, error);
    }
    std::optional<double> audioDuration(const std::filesystem::path& path) const override {
        return ffmpeg::audioDuration(path);
    }
    std::unique_ptr<AudioWriter> aacWriter(const std::filesystem::path& path,
                                           const AacSettings& settings) const override {
        return ffmpeg::makeAacWriter(path, settings);
    }
    bool copyPackets(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                     std::string& error) const override {
        return ffmpeg::copyPackets(inputs, output, error);
    }
};

}  // namespace

}  // namespace lumra

extern "C" __attribute__((visibility("default"))) const void* lumra_media_files(int version) {
    static const lumra::FfmpegFiles files;
    return version == lumra::MediaFiles::version ? static_cast<const lumra::MediaFiles*>(&files) : nullptr;
}
