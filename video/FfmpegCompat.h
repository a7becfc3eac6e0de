#pragma once

// The few places where the FFmpeg versions this program builds against (5.1
// and 7.x) spell the same thing differently. Everything else is written to the
// API both accept; no version checks outside this header.

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace FfmpegCompat {

// The pixel formats an encoder lists, ended by AV_PIX_FMT_NONE; null when it
// lists none.
inline const AVPixelFormat *pixelFormats(const AVCodec *codec)
{
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void *formats = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats,
                                     nullptr) < 0)
        return nullptr;
    return static_cast<const AVPixelFormat *>(formats);
#else
    return codec->pix_fmts;
#endif
}

} // namespace FfmpegCompat
