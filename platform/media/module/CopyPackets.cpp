// Copying compressed packets for a join (AudioJoin), for the media module.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/media/module/FdIo.h"
#include "platform/media/module/FfmpegUtil.h"
#include "platform/media/module/MediaModule.h"

namespace lumra::ffmpeg {

namespace {

// The output is created exclusively and written through this descriptor only.
int createExclusive(const std::filesystem::path& output, std::string& error) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) error = std::string("could not create ") + output.filename().string() + ": " + std::strerror(errno);
    return fd;
}

}  // namespace

// Copies the compressed packets of every input's audio stream into one file.
bool copyPackets(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                 std::string& error) {
    quietLogs();
    struct Input {
        std::unique_ptr<AVFormatContext, InputDeleter> ctx;
        int stream = -1;
    };
    std::vector<Input> opened;
    for (const auto& path : inputs) {
        AVFormatContext* raw = nullptr;
        int rc = openInput(path, &raw);
        if (rc < 0) {
            error = path.filename().string() + ": " + errorText(rc);
            return false;
        }
        Input in;
        in.ctx.reset(raw);
        if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
            error = path.filename().string() + ": " + errorText(rc);
            return false;
        }
        in.stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (in.stream < 0) {
            error = path.filename().string() + ": no audio stream";
            return false;
        }
        opened.push_back(std::move(in));
    }
    if (opened.empty()) {
        error = "nothing to join";
        return false;
    }
    const AVCodecParameters* first = opened.front().ctx->streams[opened.front().stream]->codecpar;
    for (const auto& in : opened) {
        const AVCodecParameters* p = in.ctx->streams[in.stream]->codecpar;
        if (p->codec_id != first->codec_id || p->sample_rate != first->sample_rate ||
            p->ch_layout.nb_channels != first->ch_layout.nb_channels) {
            error = "the parts are not in one format";
            return false;
        }
    }

    int fd = createExclusive(output, error);
    if (fd < 0) return false;
    AVFormatContext* out = nullptr;
    int rc = avformat_alloc_output_context2(&out, nullptr, "ipod", output.c_str());
    if (rc < 0 || !out) {
        ::close(fd);
        error = "no m4a muxer";
        return false;
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> outHolder(out, [](AVFormatContext* c) {
        if (c->pb) closeOutput(&c->pb);
        avformat_free_context(c);
    });
    out->pb = writeContext(fd);
    if (!out->pb) {
        error = "out of memory";
        return false;
    }
    AVStream* st = avformat_new_stream(out, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, first) < 0) {
        error = "no output stream";
        return false;
    }
    st->codecpar->codec_tag = 0;
    st->time_base = AVRational{1, first->sample_rate > 0 ? first->sample_rate : 48000};
    if ((rc = avformat_write_header(out, nullptr)) < 0) {
        error = errorText(rc);
        return false;
    }
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    int64_t offset = 0;  // in the output stream's time base
    for (auto& in : opened) {
        AVStream* is = in.ctx->streams[in.stream];
        int64_t base = AV_NOPTS_VALUE, end = 0;
        while ((rc = av_read_frame(in.ctx.get(), packet.get())) >= 0) {
            if (packet->stream_index != in.stream) {
                av_packet_unref(packet.get());
                continue;
            }
            av_packet_rescale_ts(packet.get(), is->time_base, st->time_base);
            if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
            if (base == AV_NOPTS_VALUE) base = packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts;
            packet->pts = packet->pts - base + offset;
            packet->dts = packet->pts;
            end = std::max(end, packet->pts + packet->duration);
            packet->stream_index = st->index;
            packet->pos = -1;
            if ((rc = av_interleaved_write_frame(out, packet.get())) < 0) {
                error = "write: " + errorText(rc);
                return false;
            }
        }
        if (rc != AVERROR_EOF) {
            error = "read: " + errorText(rc);
            return false;
        }
        offset = std::max(offset, end);
    }
    if ((rc = av_write_trailer(out)) < 0) {
        error = "trailer: " + errorText(rc);
        return false;
    }
    if ((rc = closeOutput(&out->pb)) < 0) {
        error = "close: " + errorText(rc);
        return false;
    }
    return true;
}

}  // namespace lumra::ffmpeg
