#include "platform/media/AudioJoin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioWriter.h"
#include "platform/media/FdIo.h"
#include "platform/media/FfmpegUtil.h"

namespace lumra {

using namespace ffmpeg;

const std::vector<AudioJoin::Route>& AudioJoin::routes() {
    static const std::vector<Route> table{Route::passthrough, Route::reencode};
    return table;
}

const char* AudioJoin::name(Route route) { return route == Route::passthrough ? "passthrough" : "aac"; }

namespace {

// The output is created exclusively and written through this descriptor only.
int createExclusive(const std::filesystem::path& output, std::string& error) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) error = std::string("could not create ") + output.filename().string() + ": " + std::strerror(errno);
    return fd;
}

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

// Decodes every input and encodes the whole back to back as one AAC file.
bool reencode(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
              std::string& error) {
    auto writer = AacWriter::create(output);
    if (!writer->start()) {
        error = writer->error().value_or("could not start the writer");
        return false;
    }
    writer->startSession(0);
    double at = 0;
    for (const auto& path : inputs) {
        MediaError me;
        auto reader = AudioFileReader::open(path, PcmFormat::mono(48000), me);
        if (!reader) {
            error = path.filename().string() + ": " + me.detail;
            writer->cancel();
            return false;
        }
        bool ok = true;
        auto put = [&](AudioBuffer b) {
            b.time = at;
            at += b.duration();
            return writer->append(b);
        };
        while (auto buffer = reader->next(ok, me))
            if (!put(std::move(*buffer))) ok = false;
        if (!ok) {
            error = path.filename().string() + ": " + (me.detail.empty() ? writer->error().value_or("append") : me.detail);
            writer->cancel();
            return false;
        }
        if (auto tail = reader->flush()) put(std::move(*tail));
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    writer->finish([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    if (writer->status() != WriterStatus::completed) {
        error = writer->error().value_or("not completed");
        return false;
    }
    return true;
}

}  // namespace

bool AudioJoin::joinWith(Route route, const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& output, std::string& error) {
    std::error_code ec;
    // A join never replaces a file; what a failed attempt wrote is its own and goes.
    if (std::filesystem::symlink_status(output, ec).type() != std::filesystem::file_type::not_found) {
        error = "could not create " + output.filename().string() + ": File exists";
        return false;
    }
    const bool ok = route == Route::passthrough ? copyPackets(inputs, output, error) : reencode(inputs, output, error);
    if (!ok) std::filesystem::remove(output, ec);
    return ok;
}

bool AudioJoin::join(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                     std::string& reason, const std::vector<Route>& routes) {
    reason = "no route";
    for (Route route : routes) {
        std::string error;
        if (joinWith(route, inputs, output, error)) return true;
        reason = std::string(name(route)) + ": " + error;
    }
    return false;
}

}  // namespace lumra
