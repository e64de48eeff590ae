// Reading and converting audio with FFmpeg, for the media module.

#include <mutex>
#include <vector>

#include "platform/media/module/FdIo.h"
#include "platform/media/module/FfmpegUtil.h"
#include "platform/media/module/MediaModule.h"

namespace lumra {

namespace ffmpeg {
void quietLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}
}  // namespace ffmpeg

using namespace ffmpeg;

namespace {

SwrContext* makeSwr(const AVChannelLayout* inLayout, AVSampleFormat inFormat, int inRate, const PcmFormat& to,
                    std::string& error) {
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, to.channels);
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(to.sampleRate),
                                 const_cast<AVChannelLayout*>(inLayout),
                                 inFormat, inRate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !swr) {
        error = errorText(rc);
        swr_free(&swr);
        return nullptr;
    }
    if ((rc = swr_init(swr)) < 0) {
        error = errorText(rc);
        swr_free(&swr);
        return nullptr;
    }
    return swr;
}

// Runs the resampler on `in` (null = drain) and appends the output to `out`.
bool runSwr(SwrContext* swr, const uint8_t** in, int inFrames, double outRate, int outChannels,
            std::vector<float>& out, std::string& error) {
    const int room = swr_get_out_samples(swr, inFrames) + 256;
    if (room <= 0) return true;
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(room) * outChannels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + base);
    const int got = swr_convert(swr, &dst, room, in, inFrames);
    if (got < 0) {
        out.resize(base);
        error = errorText(got);
        return false;
    }
    out.resize(base + static_cast<std::size_t>(got) * outChannels);
    (void)outRate;
    return true;
}

// ---------------------------------------------------------------- reader

struct ReaderState {
    std::unique_ptr<AVFormatContext, InputDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    int stream = -1;
    AVRational timeBase{1, 1};
    double duration = 0;
    PcmFormat source, target;
    bool sentEof = false;
    bool drained = false;
    bool decodedAny = false;
    double lastTime = 0;
    double nextTime = 0;
    int badPackets = 0;
};

class FfmpegFileReader final : public AudioFileReader {
public:
    explicit FfmpegFileReader(std::unique_ptr<ReaderState> impl) : impl_(std::move(impl)) {}
    double duration() const override { return impl_->duration; }
    PcmFormat sourceFormat() const override { return impl_->source; }
    PcmFormat targetFormat() const override { return impl_->target; }
    std::optional<AudioBuffer> next(bool& ok, MediaError& error) override;
    std::optional<AudioBuffer> flush() override;

private:
    std::unique_ptr<ReaderState> impl_;
};

class FfmpegConverter final : public AudioConverter {
public:
    FfmpegConverter(SwrContext* swr, const PcmFormat& from, const PcmFormat& to)
        : AudioConverter(from, to), ctx_(swr) {}
    ~FfmpegConverter() override { swr_free(&ctx_); }
    bool convert(const AudioBuffer& input, AudioBuffer& output, std::string& error) override;
    bool flush(AudioBuffer& output, std::string& error) override;

private:
    SwrContext* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioFileReader> ffmpeg::openReader(const std::filesystem::path& path, const PcmFormat& target,
                                                    MediaError& error) {
    quietLogs();
    if (!target.valid()) {
        error = {MediaError::Kind::audioFormat, "invalid target format"};
        return nullptr;
    }
    auto impl = std::make_unique<ReaderState>();
    impl->target = target;
    AVFormatContext* raw = nullptr;
    int rc = openInput(path, &raw);
    if (rc < 0) {
        error = {MediaError::Kind::unreadable, errorText(rc)};
        return nullptr;
    }
    impl->format.reset(raw);
    if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
        error = {MediaError::Kind::unreadable, errorText(rc)};
        return nullptr;
    }
    std::vector<int> audio;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio.push_back(static_cast<int>(i));
    if (audio.empty()) {
        error = {MediaError::Kind::noAudioTrack, "no audio stream"};
        return nullptr;
    }
    for (int i : audio)
        if (raw->streams[i]->codecpar->ch_layout.nb_channels == 1) {
            impl->stream = i;
            break;
        }
    if (impl->stream < 0) {
        if (audio.size() != 1) {
            error = {MediaError::Kind::noAudioTrack, "several audio streams and none mono"};
            return nullptr;
        }
        impl->stream = audio.front();
    }
    AVStream* st = raw->streams[impl->stream];
    impl->timeBase = st->time_base;
    if (raw->duration > 0 && raw->duration != AV_NOPTS_VALUE)
        impl->duration = static_cast<double>(raw->duration) / AV_TIME_BASE;
    else if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        impl->duration = static_cast<double>(st->duration) * av_q2d(st->time_base);

    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) {
        error = {MediaError::Kind::audioFormat, "no decoder"};
        return nullptr;
    }
    impl->codec.reset(avcodec_alloc_context3(decoder));
    if (!impl->codec || avcodec_parameters_to_context(impl->codec.get(), st->codecpar) < 0) {
        error = {MediaError::Kind::audioFormat, "decoder parameters"};
        return nullptr;
    }
    impl->codec->pkt_timebase = st->time_base;
    if ((rc = avcodec_open2(impl->codec.get(), decoder, nullptr)) < 0) {
        error = {MediaError::Kind::audioFormat, errorText(rc)};
        return nullptr;
    }
    if (impl->codec->sample_rate <= 0 || impl->codec->ch_layout.nb_channels <= 0) {
        error = {MediaError::Kind::audioFormat, "no sample rate or channels"};
        return nullptr;
    }
    impl->source = PcmFormat{static_cast<double>(impl->codec->sample_rate), impl->codec->ch_layout.nb_channels};
    return std::make_unique<FfmpegFileReader>(std::move(impl));
}

std::optional<AudioBuffer> FfmpegFileReader::next(bool& ok, MediaError& error) {
    ok = true;
    ReaderState& d = *impl_;
    while (true) {
        if (d.drained) return std::nullopt;
        int rc = avcodec_receive_frame(d.codec.get(), d.frame.get());
        if (rc == 0) {
            AVFrame* f = d.frame.get();
            if (!d.swr) {
                std::string why;
                d.swr.reset(makeSwr(&f->ch_layout, static_cast<AVSampleFormat>(f->format), f->sample_rate,
                                    d.target, why));
                if (!d.swr) {
                    ok = false;
                    error = {MediaError::Kind::audioFormat, why};
                    return std::nullopt;
                }
            }
            const int64_t pts = f->best_effort_timestamp;
            double t = pts != AV_NOPTS_VALUE ? static_cast<double>(pts) * av_q2d(d.timeBase) : d.nextTime;
            d.nextTime = t + static_cast<double>(f->nb_samples) / std::max(1, f->sample_rate);
            AudioBuffer out;
            out.format = d.target;
            out.time = t;
            std::string why;
            if (!runSwr(d.swr.get(), const_cast<const uint8_t**>(f->extended_data), f->nb_samples,
                        d.target.sampleRate, d.target.channels, out.samples, why)) {
                ok = false;
                error = {MediaError::Kind::audioFormat, why};
                return std::nullopt;
            }
            d.decodedAny = true;
            av_frame_unref(f);
            if (out.samples.empty()) continue;  // the resampler holds these back
            out.measurePower();
            return out;
        }
        if (rc == AVERROR_EOF) {
            d.drained = true;
            return std::nullopt;
        }
        if (rc != AVERROR(EAGAIN)) {
            ok = false;
            error = {MediaError::Kind::audioFormat, errorText(rc)};
            return std::nullopt;
        }
        if (d.sentEof) {
            d.drained = true;
            return std::nullopt;
        }
        rc = av_read_frame(d.format.get(), d.packet.get());
        if (rc < 0) {
            // A file cut short (a take killed mid-write) ends where its readable
            // part ends; only a file that never gave audio is an error.
            if (rc != AVERROR_EOF && !d.decodedAny && d.badPackets == 0) {
                ok = false;
                error = {MediaError::Kind::unreadable, errorText(rc)};
                return std::nullopt;
            }
            avcodec_send_packet(d.codec.get(), nullptr);
            d.sentEof = true;
            continue;
        }
        if (d.packet->stream_index == d.stream) {
            rc = avcodec_send_packet(d.codec.get(), d.packet.get());
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                // A damaged packet is skipped; a stream of nothing but damage is
                // not audio in this format.
                if (++d.badPackets > 50 && !d.decodedAny) {
                    av_packet_unref(d.packet.get());
                    ok = false;
                    error = {MediaError::Kind::audioFormat, errorText(rc)};
                    return std::nullopt;
                }
            }
        }
        av_packet_unref(d.packet.get());
    }
}

std::optional<AudioBuffer> FfmpegFileReader::flush() {
    ReaderState& d = *impl_;
    if (!d.swr) return std::nullopt;
    AudioBuffer out;
    out.format = d.target;
    out.time = d.nextTime;
    std::string why;
    if (!runSwr(d.swr.get(), nullptr, 0, d.target.sampleRate, d.target.channels, out.samples, why)) return std::nullopt;
    if (out.samples.empty()) return std::nullopt;
    out.measurePower();
    return out;
}

// ---------------------------------------------------------------- converter

std::unique_ptr<AudioConverter> ffmpeg::makeConverter(const PcmFormat& from, const PcmFormat& to, std::string& error) {
    if (!from.valid() || !to.valid()) {
        error = "invalid format";
        return nullptr;
    }
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, from.channels);
    SwrContext* swr = makeSwr(&inLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(from.sampleRate), to, error);
    av_channel_layout_uninit(&inLayout);
    if (!swr) return nullptr;
    return std::make_unique<FfmpegConverter>(swr, from, to);
}

bool FfmpegConverter::convert(const AudioBuffer& input, AudioBuffer& output, std::string& error) {
    const PcmFormat& from_ = from();
    const PcmFormat& to_ = to();
    if (input.format != from_) {
        error = "input is " + input.format.description() + ", not " + from_.description();
        return false;
    }
    output.format = to_;
    output.time = input.time;
    output.samples.clear();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input.samples.data());
    const uint8_t* planes[1] = {in};
    if (!runSwr(ctx_, planes, static_cast<int>(input.frames()), to_.sampleRate, to_.channels, output.samples, error))
        return false;
    output.measurePower();
    return true;
}

bool FfmpegConverter::flush(AudioBuffer& output, std::string& error) {
    const PcmFormat& to_ = to();
    output.format = to_;
    output.samples.clear();
    if (!runSwr(ctx_, nullptr, 0, to_.sampleRate, to_.channels, output.samples, error)) return false;
    output.measurePower();
    return true;
}

// ---------------------------------------------------------------- info

std::optional<double> ffmpeg::audioDuration(const std::filesystem::path& path) {
    quietLogs();
    AVFormatContext* raw = nullptr;
    if (openInput(path, &raw) < 0) return std::nullopt;
    std::unique_ptr<AVFormatContext, InputDeleter> format(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
    int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return std::nullopt;
    AVStream* st = raw->streams[stream];
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) return static_cast<double>(st->duration) * av_q2d(st->time_base);
    if (raw->duration > 0 && raw->duration != AV_NOPTS_VALUE) return static_cast<double>(raw->duration) / AV_TIME_BASE;
    // No duration in the header (a fragmented file cut short): sum the packets.
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE) {
            if (first == AV_NOPTS_VALUE || packet->pts < first) first = packet->pts;
            const int64_t e = packet->pts + packet->duration;
            if (end == AV_NOPTS_VALUE || e > end) end = e;
        }
        av_packet_unref(packet.get());
    }
    if (first == AV_NOPTS_VALUE) return 0.0;
    return static_cast<double>(end - first) * av_q2d(st->time_base);
}

}  // namespace lumra
