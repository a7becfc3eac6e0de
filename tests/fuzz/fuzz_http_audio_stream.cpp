// A camera's audio answer as HttpAudio reads it after its first 12 bytes: a
// multipart stream of parts (headers, binary part headers, WAV parts) or a
// WAV stream whose chunks are walked up to "data". Whatever the bytes, an
// open either gives a demuxer that reads packets until the end or fails with
// a reason, reading hands over no empty packet, and the error preview stays
// short and printable.

#include "fuzz/Fuzz.h"

#include "video/HttpAudioStream.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int kHeadBytes = 12;
constexpr int kMaxPackets = 256;

int neverInterrupt(void *)
{
    return 0;
}

// The bytes behind an I/O context of FFmpeg's own, as an HTTP answer is.
AVIOContext *openBytes(const QByteArray &bytes)
{
    const QByteArray url = "data:application/octet-stream;base64," + bytes.toBase64();
    AVIOContext *in = nullptr;
    if (avio_open2(&in, url.constData(), AVIO_FLAG_READ, nullptr, nullptr) < 0)
        Fuzz::fail(__FILE__, __LINE__, "avio_open2", QStringLiteral("data: URL refused"));
    return in;
}

void readAll(AVFormatContext *ctx)
{
    AVPacket *packet = av_packet_alloc();
    for (int i = 0; i < kMaxPackets && HttpAudioStream::readPacket(ctx, packet) >= 0; ++i) {
        FUZZ_ASSERT(packet->size > 0, QStringLiteral("an empty packet"));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    av_log_set_level(AV_LOG_QUIET);
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString preview = HttpAudioStream::preview(bytes);
    FUZZ_ASSERT(preview.size() <= 4 * bytes.size() + 16, preview);
    for (const QChar c : preview)
        FUZZ_ASSERT(c.isPrint(), QStringLiteral("a control character in the preview"));

    const AVIOInterruptCB cb{&neverInterrupt, nullptr};
    AVIOContext *in = openBytes(bytes);
    const QByteArray head = HttpAudioStream::readExactly(in, kHeadBytes);
    FUZZ_ASSERT(head == bytes.left(kHeadBytes), QStringLiteral("readExactly lost bytes"));
    QString error;
    AVFormatContext *ctx = nullptr;
    bool tried = true;
    if (head.startsWith("--")) {
        ctx = HttpAudioStream::openMultipart(in, head, cb, &error); // owns in from here
        in = nullptr;
    } else if (head.size() == kHeadBytes && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") {
        ctx = HttpAudioStream::openWav(&in, cb, &error);
        if (ctx)
            in = nullptr; // closed with the context
    } else {
        tried = false;
    }
    if (in)
        avio_closep(&in);
    if (!ctx) {
        FUZZ_ASSERT(!tried || !error.isEmpty(), QStringLiteral("a failed open without a reason"));
        return 0;
    }
    FUZZ_ASSERT(error.isEmpty(), error);
    FUZZ_ASSERT(ctx->nb_streams == 1 &&
                    ctx->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO,
                QStringLiteral("an opened answer without one audio stream"));
    readAll(ctx);
    HttpAudioStream::close(&ctx);
    FUZZ_ASSERT(!ctx, QStringLiteral("close left the context"));
    return 0;
}
