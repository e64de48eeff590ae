// The program's side of the media module: each call loads the module on first
// use and goes through it; without it, each says the audio is unavailable.

#include "platform/media/MediaFiles.h"

#include <mutex>

#include "platform/media/AudioJoin.h"
#include "platform/system/PrivateModule.h"

namespace lumra {

namespace {

PrivateModule& module() {
    // Never destroyed: a worker may still ask for it while the program exits.
    static PrivateModule& m = *new PrivateModule(MediaFiles::file, MediaFiles::entry, MediaFiles::version);
    return m;
}

std::string unavailable(const std::string& why) { return "audio files unavailable (" + why + ")"; }

// A writer for when the module is missing: it fails at start, creating nothing.
class UnavailableWriter final : public AudioWriter {
public:
    UnavailableWriter(std::filesystem::path path, std::string why) : path_(std::move(path)), why_(std::move(why)) {}
    bool start() override {
        status_ = WriterStatus::failed;
        return false;
    }
    void startSession(double) override {}
    bool isReady() const override { return false; }
    bool append(const AudioBuffer&) override {
        status_ = WriterStatus::failed;
        return false;
    }
    WriterStatus status() const override { return status_; }
    std::optional<std::string> error() const override { return why_; }
    void finish(std::function<void()> completion) override {
        status_ = WriterStatus::failed;
        if (completion) completion();
    }
    void cancel() override {
        if (status_ == WriterStatus::unknown) status_ = WriterStatus::cancelled;
    }
    const std::filesystem::path& path() const override { return path_; }
    std::int64_t framesWritten() const override { return 0; }

private:
    std::filesystem::path path_;
    std::string why_;
    WriterStatus status_ = WriterStatus::unknown;
};

}  // namespace

const MediaFiles* MediaFiles::get(std::string* why) { return static_cast<const MediaFiles*>(module().get(why)); }

void MediaFiles::lookInForTests(std::optional<std::filesystem::path> folder) { module().lookInForTests(std::move(folder)); }

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::filesystem::path& path, const PcmFormat& target,
                                                       MediaError& error) {
    std::string why;
    if (const auto* media = MediaFiles::get(&why)) return media->openReader(path, target, error);
    error = {MediaError::Kind::unavailable, unavailable(why)};
    return nullptr;
}

std::unique_ptr<AudioConverter> AudioConverter::make(const PcmFormat& from, const PcmFormat& to, std::string& error) {
    std::string why;
    if (const auto* media = MediaFiles::get(&why)) return media->makeConverter(from, to, error);
    error = unavailable(why);
    return nullptr;
}

std::optional<double> MediaInfo::audioDuration(const std::filesystem::path& path) {
    const auto* media = MediaFiles::get();
    return media ? media->audioDuration(path) : std::nullopt;
}

bool MediaInfo::isReadableAudio(const std::filesystem::path& path) {
    MediaError error;
    auto reader = AudioFileReader::open(path, PcmFormat::mono(16000), error);
    if (!reader) return false;
    bool ok = true;
    for (int i = 0; i < 8; ++i) {
        auto b = reader->next(ok, error);
        if (!ok) return false;
        if (b && b->frames() > 0) return true;
        if (!b) break;
    }
    return false;
}

bool MediaInfo::available(std::string* why) { return MediaFiles::get(why) != nullptr; }

std::unique_ptr<AudioWriter> AacWriter::create(const std::filesystem::path& path, const AacSettings& settings) {
    std::string why;
    if (const auto* media = MediaFiles::get(&why)) return media->aacWriter(path, settings);
    return std::make_unique<UnavailableWriter>(path, "recording to a file unavailable (" + why + ")");
}

}  // namespace lumra
