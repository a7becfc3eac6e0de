#pragma once

// Differences between the FFmpeg versions the program builds against.
extern "C" {
#include <libavformat/avio.h>
#include <libavformat/version.h>
}

// The buffer of a custom I/O context's write callback: const from
// libavformat 61 (FFmpeg 7) on, plain before.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AvioWriteBuffer = const uint8_t *;
#else
using AvioWriteBuffer = uint8_t *;
#endif
