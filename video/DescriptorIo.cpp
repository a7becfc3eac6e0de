#include "video/DescriptorIo.h"

#include "protocols/FfmpegCompat.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBufferBytes = 65536;

struct Cursor {
    int fd = -1;
    int64_t position = 0;
};

int readPacket(void *opaque, uint8_t *buffer, int size)
{
    auto *cursor = static_cast<Cursor *>(opaque);
    for (;;) {
        const ssize_t n = ::pread(cursor->fd, buffer, size_t(size), off_t(cursor->position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        cursor->position += n;
        return int(n);
    }
}

// All of it, or the error: a filling disk first takes part of a write, and
// the next attempt tells why.
int writePacket(void *opaque, AvioWriteBuffer buffer, int size)
{
    auto *cursor = static_cast<Cursor *>(opaque);
    int written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(cursor->fd, buffer + written, size_t(size - written),
                                   off_t(cursor->position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        cursor->position += n;
        written += int(n);
    }
    return size;
}

int64_t seekTo(void *opaque, int64_t offset, int whence)
{
    auto *cursor = static_cast<Cursor *>(opaque);
    whence &= ~AVSEEK_FORCE;
    struct stat info {};
    if ((whence == AVSEEK_SIZE || whence == SEEK_END) && ::fstat(cursor->fd, &info) != 0)
        return AVERROR(errno);
    int64_t position = 0;
    switch (whence) {
    case AVSEEK_SIZE:
        return int64_t(info.st_size);
    case SEEK_SET:
        position = offset;
        break;
    case SEEK_CUR:
        position = cursor->position + offset;
        break;
    case SEEK_END:
        position = int64_t(info.st_size) + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (position < 0)
        return AVERROR(EINVAL);
    cursor->position = position;
    return position;
}

// The format context's opaque is the cursor of its attached file, whose
// descriptor its own url stands for.
int openServed(AVFormatContext *format, AVIOContext **context, const char *url, int flags,
               AVDictionary **)
{
    const auto *attached = static_cast<const Cursor *>(format->opaque);
    if (!attached || (flags & AVIO_FLAG_WRITE) || !url || !format->url ||
        std::strcmp(url, format->url) != 0)
        return AVERROR(EPERM);
    *context = DescriptorIo::open(attached->fd, DescriptorIo::Mode::Read);
    return *context ? 0 : AVERROR(ENOMEM);
}

int closeServed(AVFormatContext *, AVIOContext *context)
{
    return DescriptorIo::close(&context);
}

} // namespace

AVIOContext *DescriptorIo::open(int fd, Mode mode)
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferBytes));
    auto *cursor = new Cursor;
    cursor->fd = fd;
    const bool write = mode == Mode::Write;
    AVIOContext *context =
        buffer ? avio_alloc_context(buffer, kBufferBytes, write ? 1 : 0, cursor,
                                    write ? nullptr : &readPacket, write ? &writePacket : nullptr,
                                    &seekTo)
               : nullptr;
    if (!context) {
        av_free(buffer);
        delete cursor;
    }
    return context;
}

int DescriptorIo::close(AVIOContext **context)
{
    if (!context || !*context)
        return 0;
    AVIOContext *io = *context;
    if (io->write_flag)
        avio_flush(io);
    const int error = io->error < 0 ? io->error : 0;
    delete static_cast<Cursor *>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(context);
    return error;
}

void DescriptorIo::attach(AVFormatContext *format, AVIOContext *context)
{
    format->pb = context;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->opaque = context->opaque;
    format->io_open = &openServed;
    format->io_close2 = &closeServed;
}

int DescriptorIo::openInput(int fd, AVFormatContext **input, AVIOContext **io)
{
    *io = open(fd, Mode::Read);
    *input = *io ? avformat_alloc_context() : nullptr;
    if (!*input) {
        close(io);
        return AVERROR(ENOMEM);
    }
    attach(*input, *io);
    // On failure the demuxer frees the format context, never the caller's I/O.
    const int result = avformat_open_input(input, "", nullptr, nullptr);
    if (result < 0)
        close(io);
    return result;
}
