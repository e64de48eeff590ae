#include "platform/media/module/FdIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumra::ffmpeg {

namespace {

constexpr int kIoBuffer = 64 * 1024;

struct FdOpaque {
    int fd = -1;
};

int readPacket(void* opaque, uint8_t* buf, int size) {
    const int fd = static_cast<FdOpaque*>(opaque)->fd;
    while (true) {
        const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int writePacket(void* opaque, uint8_t* buf, int size) {
    const int fd = static_cast<FdOpaque*>(opaque)->fd;
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<FdOpaque*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

AVIOContext* makeContext(int fd, bool write) {
    auto* opaque = new FdOpaque{fd};
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kIoBuffer, write ? 1 : 0, opaque, write ? nullptr : readPacket,
                                                  write ? writePacket : nullptr, seekFd)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        ::close(fd);
        delete opaque;
    }
    return io;
}

// Frees a context made here; its descriptor is closed. Returns close()'s error.
int freeContext(AVIOContext** io) {
    if (!io || !*io) return 0;
    auto* opaque = static_cast<FdOpaque*>((*io)->opaque);
    av_freep(&(*io)->buffer);
    avio_context_free(io);
    int rc = 0;
    if (opaque) {
        if (opaque->fd >= 0 && ::close(opaque->fd) != 0 && errno != EINTR) rc = AVERROR(errno);
        delete opaque;
    }
    return rc;
}

}  // namespace

int openRegularForReading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        ::close(fd);
        errno = S_ISREG(st.st_mode) ? e : EINVAL;
        return -1;
    }
    // A regular file never blocks; later reads need no special handling.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int openInput(const std::filesystem::path& path, AVFormatContext** ctx) {
    *ctx = nullptr;
    const int fd = openRegularForReading(path);
    if (fd < 0) return AVERROR(errno);
    AVIOContext* io = makeContext(fd, false);
    if (!io) return AVERROR(ENOMEM);
    AVFormatContext* c = avformat_alloc_context();
    if (!c) {
        freeContext(&io);
        return AVERROR(ENOMEM);
    }
    c->pb = io;
    c->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int rc = avformat_open_input(&c, path.c_str(), nullptr, nullptr);
    if (rc < 0) {  // c is freed by the failed open; the custom context is ours
        freeContext(&io);
        return rc;
    }
    *ctx = c;
    return 0;
}

void closeInput(AVFormatContext** ctx) {
    if (!ctx || !*ctx) return;
    AVIOContext* io = ((*ctx)->flags & AVFMT_FLAG_CUSTOM_IO) ? (*ctx)->pb : nullptr;
    avformat_close_input(ctx);
    freeContext(&io);
}

void InputDeleter::operator()(AVFormatContext* c) const { closeInput(&c); }

AVIOContext* writeContext(int fd) { return makeContext(fd, true); }

int closeOutput(AVIOContext** io) {
    if (!io || !*io) return 0;
    avio_flush(*io);
    const int err = (*io)->error;
    const int rc = freeContext(io);
    return err < 0 ? err : rc;
}

}  // namespace lumra::ffmpeg
