#pragma once

struct AVFormatContext;
struct AVIOContext;

// FFmpeg's file input and output over a descriptor the program holds (a
// CreatedFile's), so that a muxer or demuxer reads and writes that very file
// and never opens a path of its own, where a link could have been put since
// the file was made. Positions are the context's own (pread, pwrite): two
// contexts over one descriptor do not move each other.
//
// Any thread; a context is used by one thread at a time.
namespace DescriptorIo {

enum class Mode { Read, Write };

// A seekable context over fd from its start; fd is not owned and must stay
// open until close. Null when out of memory.
AVIOContext *open(int fd, Mode mode);
// Flushes a writing context and frees it. The first error of its writes
// (negative, FFmpeg's code), else 0.
int close(AVIOContext **context);

// Puts a context of open in place of the format context's own file, and
// answers the one open FFmpeg makes of that file by itself: the MP4 muxer's
// second pass of "faststart" reads back what it wrote, by the format
// context's url, and is served from the same descriptor. Any other open
// (another name, or for writing) is refused. The caller closes context once
// the format context is freed (FFmpeg leaves a context of the caller's
// alone).
void attach(AVFormatContext *format, AVIOContext *context);

// Opens a demuxer on the file behind fd: the open input in *input and its
// context in *io, which the caller closes after avformat_close_input. Both
// null on failure, with FFmpeg's code returned (0 on success).
int openInput(int fd, AVFormatContext **input, AVIOContext **io);

} // namespace DescriptorIo
