#pragma once
// The media module's own parts, behind MediaFiles (platform/media/MediaFiles.h).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioWriter.h"

namespace lumra::ffmpeg {

std::unique_ptr<AudioFileReader> openReader(const std::filesystem::path& path, const PcmFormat& target,
                                            MediaError& error);
std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& from, const PcmFormat& to, std::string& error);
std::optional<double> audioDuration(const std::filesystem::path& path);
std::unique_ptr<AudioWriter> makeAacWriter(const std::filesystem::path& path, const AacSettings& settings);
bool copyPackets(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                 std::string& error);

}  // namespace lumra::ffmpeg
