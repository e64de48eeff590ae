#pragma once
// FFmpeg reads and writes media files through descriptors of our own: a file
// is opened once, without following a link and without blocking (a FIFO or
// device planted under a media name would hang the open), checked to be a
// regular file on that descriptor, and never reopened by path.

#include <filesystem>
#include <string>

#include "platform/media/module/FfmpegUtil.h"

namespace lumra::ffmpeg {

// A regular file opened for reading (O_NOFOLLOW|O_NONBLOCK, then checked with
// fstat): the descriptor, or -1 with errno set (ELOOP for a link, EINVAL for
// anything that is not a regular file).
int openRegularForReading(const std::filesystem::path& path);

// avformat_open_input over such a descriptor. The path names the input (for
// the demuxer's guess and messages) and is opened only as above. On failure
// *ctx is null and the code is an AVERROR. Free with closeInput.
int openInput(const std::filesystem::path& path, AVFormatContext** ctx);
void closeInput(AVFormatContext** ctx);

// An AVIO context writing (and seeking) through fd, which it then owns.
// Null when out of memory (fd is closed then too). Free with closeOutput.
AVIOContext* writeContext(int fd);
// Flushes and frees the context and closes its descriptor: 0 or an AVERROR
// (a failed close of the file counts, as a write error would).
int closeOutput(AVIOContext** io);

}  // namespace lumra::ffmpeg
