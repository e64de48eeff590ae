#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/media/AudioWriter.h"
#include "platform/media/module/MediaModule.h"
#include "platform/media/module/FdIo.h"
#include "platform/media/module/FfmpegUtil.h"

namespace lumra {

using namespace ffmpeg;

namespace {

// Host-time differences under this are jitter, not gaps to fill with silence.
constexpr double gapTolerance = 0.01;
// A jump in host time beyond this is a clock change, not missing audio.
constexpr double maxFill = 10.0;

class AacFileWriter final : public AudioWriter {
public:
    AacFileWriter(std::filesystem::path path, AacSettings settings) : path_(std::move(path)), settings_(settings) {}
    ~AacFileWriter() override {
        joinFinisher();
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_ == WriterStatus::writing) closeLocked(false);
    }

    bool start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_ != WriterStatus::unknown) return false;
        quietLogs();
        // Exclusive create: a writer never replaces a file, and the user's audio is private.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return failLocked(std::string("could not create ") + path_.filename().string() + ": " +
                                      std::strerror(errno));
        // Written through this descriptor only: a name swapped meanwhile for a
        // link or a FIFO is never opened.
        fd_ = fd;
        created_ = true;

        AVFormatContext* raw = nullptr;
        int rc = avformat_alloc_output_context2(&raw, nullptr, "ipod", path_.c_str());
        if (rc < 0 || !raw) return failLocked("no m4a muxer: " + errorText(rc));
        out_ = raw;
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) return failLocked("no aac encoder");
        enc_ = avcodec_alloc_context3(codec);
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc_->sample_rate = settings_.sampleRate;
        av_channel_layout_default(&enc_->ch_layout, settings_.channels);
        enc_->bit_rate = settings_.bitRate;
        enc_->time_base = AVRational{1, settings_.sampleRate};
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((rc = avcodec_open2(enc_, codec, nullptr)) < 0) return failLocked("aac encoder: " + errorText(rc));
        stream_ = avformat_new_stream(out_, nullptr);
        if (!stream_) return failLocked("no stream");
        stream_->time_base = enc_->time_base;
        avcodec_parameters_from_context(stream_->codecpar, enc_);
        out_->pb = writeContext(fd_);
        fd_ = -1;
        if (!out_->pb) return failLocked("out of memory");
        // Fragmented MP4: the header goes first and each fragment is complete on
        // disk, so a take cut off by a crash stays readable.
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "movflags", "empty_moov+frag_keyframe+default_base_moof", 0);
        av_dict_set_int(&opts, "frag_duration", static_cast<int64_t>(settings_.fragmentSeconds * 1e6), 0);
        rc = avformat_write_header(out_, &opts);
        av_dict_free(&opts);
        if (rc < 0) return failLocked("header: " + errorText(rc));
        avio_flush(out_->pb);
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings_.channels, enc_->frame_size * 4);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!fifo_ || !packet_ || !frame_) return failLocked("out of memory");
        status_ = WriterStatus::writing;
        return true;
    }

    void startSession(double time) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_ != WriterStatus::writing || session_) return;
        session_ = true;
        sessionStart_ = time;
        nextHostTime_ = time;
    }

    bool isReady() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_ == WriterStatus::writing && !finishing_;
    }

    bool append(const AudioBuffer& buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_ != WriterStatus::writing || finishing_) return false;
        if (!buffer.format.valid()) return failLocked("buffer has no usable format");
        if (!session_) {  // no session yet: the file starts with this buffer
            session_ = true;
            sessionStart_ = nextHostTime_ = buffer.time;
        }
        const std::int64_t frames = buffer.frames();
        if (frames <= 0) return true;
        if (!swr_ || buffer.format != inFormat_) {
            if (swr_) drainResamplerLocked();
            if (!makeResamplerLocked(buffer.format)) return false;
        }
        const double rate = buffer.format.sampleRate;
        std::int64_t skip = 0;
        double t = buffer.time;
        if (t < sessionStart_) {  // before the file's zero: cut
            skip = std::min<std::int64_t>(frames, static_cast<std::int64_t>((sessionStart_ - t) * rate + 0.5));
            t = sessionStart_;
        }
        const double gap = t - nextHostTime_;
        if (gap > gapTolerance && gap < maxFill) {
            if (!pushSilenceLocked(static_cast<std::int64_t>(gap * settings_.sampleRate + 0.5))) return false;
        }
        if (skip < frames) {
            const float* src = buffer.samples.data() + skip * buffer.format.channels;
            const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(src)};
            if (!resampleLocked(planes, static_cast<int>(frames - skip))) return false;
        }
        nextHostTime_ = std::max(nextHostTime_, t + static_cast<double>(frames - skip) / rate);
        return encodeReadyLocked(false);
    }

    WriterStatus status() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }
    std::optional<std::string> error() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    const std::filesystem::path& path() const override { return path_; }
    std::int64_t framesWritten() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return queued_;
    }

    void finish(std::function<void()> completion) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finishing_ || thread_.joinable()) return;
            finishing_ = true;
        }
        thread_ = std::thread([this, completion = std::move(completion)] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (status_ == WriterStatus::writing) {
                    bool ok = drainResamplerLocked() && encodeReadyLocked(true);
                    closeLocked(ok);
                }
            }
            if (completion) completion();
        });
    }

    void cancel() override {
        joinFinisher();
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_ == WriterStatus::completed || status_ == WriterStatus::cancelled) return;
        if (out_) {
            if (out_->pb) closeOutput(&out_->pb);
        }
        freeLocked();
        if (created_) ::unlink(path_.c_str());
        created_ = false;
        status_ = WriterStatus::cancelled;
    }

private:
    // The completion may drop the writer from the finishing thread itself.
    void joinFinisher() {
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

    bool failLocked(std::string why) {
        error_ = std::move(why);
        if (out_ && out_->pb) closeOutput(&out_->pb);
        freeLocked();
        status_ = WriterStatus::failed;
        return false;
    }

    void freeLocked() {
        if (swr_) swr_free(&swr_);
        if (fifo_) av_audio_fifo_free(fifo_), fifo_ = nullptr;
        if (frame_) av_frame_free(&frame_);
        if (packet_) av_packet_free(&packet_);
        if (enc_) avcodec_free_context(&enc_);
        if (out_) avformat_free_context(out_), out_ = nullptr;
        if (fd_ >= 0) ::close(fd_), fd_ = -1;
        stream_ = nullptr;
    }

    bool makeResamplerLocked(const PcmFormat& from) {
        AVChannelLayout inLayout, outLayout;
        av_channel_layout_default(&inLayout, from.channels);
        av_channel_layout_default(&outLayout, settings_.channels);
        SwrContext* swr = nullptr;
        int rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP, settings_.sampleRate, &inLayout,
                                     AV_SAMPLE_FMT_FLT, static_cast<int>(from.sampleRate), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0 || !swr || (rc = swr_init(swr)) < 0) {
            swr_free(&swr);
            return failLocked("resampler: " + errorText(rc));
        }
        swr_ = swr;
        inFormat_ = from;
        return true;
    }

    bool resampleLocked(const uint8_t** in, int frames) {
        const int room = swr_get_out_samples(swr_, frames) + 64;
        if (room <= 0) return true;
        std::vector<std::vector<float>> planes(settings_.channels, std::vector<float>(room));
        std::vector<uint8_t*> dst;
        for (auto& p : planes) dst.push_back(reinterpret_cast<uint8_t*>(p.data()));
        const int got = swr_convert(swr_, dst.data(), room, in, frames);
        if (got < 0) return failLocked("resample: " + errorText(got));
        if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(dst.data()), got) < got)
            return failLocked("out of memory");
        queued_ += got;
        return true;
    }

    bool drainResamplerLocked() {
        if (!swr_) return true;
        bool ok = resampleLocked(nullptr, 0);
        swr_free(&swr_);
        return ok;
    }

    bool pushSilenceLocked(std::int64_t frames) {
        if (frames <= 0) return true;
        std::vector<std::vector<float>> planes(settings_.channels, std::vector<float>(frames, 0.0f));
        std::vector<uint8_t*> data;
        for (auto& p : planes) data.push_back(reinterpret_cast<uint8_t*>(p.data()));
        if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(data.data()), static_cast<int>(frames)) < frames)
            return failLocked("out of memory");
        queued_ += frames;
        return true;
    }

    // Encodes every whole frame in the FIFO (and at the end the partial last one
    // and the encoder's tail).
    bool encodeReadyLocked(bool last) {
        const int size = enc_->frame_size > 0 ? enc_->frame_size : 1024;
        while (av_audio_fifo_size(fifo_) >= size || (last && av_audio_fifo_size(fifo_) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(fifo_));
            av_frame_unref(frame_);
            // A short last frame where the encoder takes one, else padded with silence.
            frame_->nb_samples = (n < size && (enc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) ? n : size;
            frame_->format = enc_->sample_fmt;
            frame_->sample_rate = enc_->sample_rate;
            av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout);
            if (av_frame_get_buffer(frame_, 0) < 0) return failLocked("out of memory");
            av_samples_set_silence(frame_->extended_data, 0, frame_->nb_samples, enc_->ch_layout.nb_channels, enc_->sample_fmt);
            if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->extended_data), n) < n)
                return failLocked("fifo read");
            frame_->pts = pts_;
            pts_ += n;
            int rc = avcodec_send_frame(enc_, frame_);
            if (rc < 0) return failLocked("encode: " + errorText(rc));
            if (!writePacketsLocked()) return false;
        }
        if (last) {
            avcodec_send_frame(enc_, nullptr);
            if (!writePacketsLocked()) return false;
        }
        return true;
    }

    bool writePacketsLocked() {
        while (true) {
            int rc = avcodec_receive_packet(enc_, packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return failLocked("encode: " + errorText(rc));
            packet_->stream_index = stream_->index;
            av_packet_rescale_ts(packet_, enc_->time_base, stream_->time_base);
            rc = av_interleaved_write_frame(out_, packet_);
            av_packet_unref(packet_);
            if (rc < 0) return failLocked("write: " + errorText(rc));
            // Completed fragments reach the file at once, not when the I/O buffer fills.
            avio_flush(out_->pb);
            if (out_->pb->error < 0) return failLocked("write: " + errorText(out_->pb->error));
        }
    }

    void closeLocked(bool ok) {
        if (ok) {
            int rc = av_write_trailer(out_);
            if (rc < 0) {
                failLocked("trailer: " + errorText(rc));
                return;
            }
            rc = closeOutput(&out_->pb);
            if (rc < 0) {
                failLocked("close: " + errorText(rc));
                return;
            }
            freeLocked();
            status_ = WriterStatus::completed;
        } else if (status_ == WriterStatus::writing) {
            failLocked(error_.value_or("finish failed"));
        }
    }

    std::filesystem::path path_;
    AacSettings settings_;
    mutable std::mutex mutex_;
    WriterStatus status_ = WriterStatus::unknown;
    std::optional<std::string> error_;
    bool created_ = false;
    bool session_ = false;
    bool finishing_ = false;
    double sessionStart_ = 0;
    double nextHostTime_ = 0;
    std::int64_t queued_ = 0;
    std::int64_t pts_ = 0;
    PcmFormat inFormat_;
    AVFormatContext* out_ = nullptr;
    int fd_ = -1;  // the created file, until the output context owns it
    AVCodecContext* enc_ = nullptr;
    AVStream* stream_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioWriter> ffmpeg::makeAacWriter(const std::filesystem::path& path, const AacSettings& settings) {
    return std::make_unique<AacFileWriter>(path, settings);
}

}  // namespace lumra
