// Readers of a camera's audio answer: a multipart stream of sound parts, or
// a WAV stream up to its data, each handed to an FFmpeg demuxer.
#include "video/HttpAudioStream.h"

#include "video/StreamDecoder.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <cstring>
#include <memory>
#include <mutex>

namespace HttpAudioStream {

constexpr int kPreviewBytes = 16;
constexpr int kPreviewChars = 40;

QByteArray readExactly(AVIOContext *in, int size)
{
    QByteArray bytes(size, '\0');
    const int got = avio_read(in, reinterpret_cast<unsigned char *>(bytes.data()), size);
    return got > 0 ? bytes.left(got) : QByteArray();
}

QString preview(const QByteArray &bytes)
{
    bool text = !bytes.isEmpty();
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if (!(u == '\t' || u == '\n' || u == '\r' || (u >= 32 && u <= 126))) {
            text = false;
            break;
        }
    }
    if (text)
        return QStringLiteral("«%1»").arg(QString::fromLatin1(bytes).simplified().left(kPreviewChars));
    QStringList hex;
    for (const char c : bytes.left(kPreviewBytes))
        hex << QStringLiteral("%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    return hex.join(QLatin1Char(' '));
}

} // namespace HttpAudioStream

namespace {

using HttpAudioStream::kPreviewBytes;
using HttpAudioStream::preview;
using HttpAudioStream::readExactly;

quint32 le32(const QByteArray &bytes, int at)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const QByteArray &bytes, int at)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint16(p[0] | p[1] << 8);
}

QString tr(const char *text)
{
    return QString::fromUtf8(text);
}

constexpr int kMaxWavChunks = 16;
constexpr int kMaxSkippedChunk = 65535;
constexpr int kMinFmtChunk = 16;
constexpr int kMaxFmtChunk = 4095;
constexpr int kMinRate = 4000;
constexpr int kMaxRate = 96000;
constexpr int kWavPcm = 1;
constexpr int kWavAlaw = 6;
constexpr int kWavMulaw = 7;
constexpr int kBits16 = 16;
constexpr int kBits8 = 8;
constexpr int kReaderBuffer = 4096;
constexpr int kMaxLine = 8192;
constexpr int kMaxBoundaryLines = 51;
constexpr int kMaxHeaderLines = 32;
constexpr int kMaxPartLength = 4194303;
constexpr int kMaxBuffered = 4194304;
constexpr int kMaxHeaderWords = 8;
constexpr int kMinBinaryHeader = 8;
constexpr int kMaxBinaryHeader = 64;
constexpr int kWavHeaderMin = 20;
constexpr int kRiffHead = 12;
constexpr int kWavG726 = 69;
constexpr int kWavG726Alt = 100;
constexpr int kG726MaxRate = 40000;
constexpr int kG726Bits = 8000;
constexpr int kMinCodeSize = 2;
constexpr int kMaxCodeSize = 5;
constexpr int kDefaultCodeSize = 4;
constexpr int kDefaultG726Rate = 32000;
constexpr int kDefaultRate = 8000;
constexpr uchar kQuietLow = 0x0F;
constexpr uchar kQuietHigh = 0xF0;

// A parameter of the Content-Type by its whole name: "rate" is not the end of
// "bitrate=".
int typeParam(const QByteArray &contentType, const char *name, int defaultValue)
{
    const QRegularExpression pattern(
        QStringLiteral(";\\s*%1\\s*=\\s*(\\d+)")
            .arg(QRegularExpression::escape(QString::fromLatin1(name))),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(contentType));
    return match.hasMatch() ? match.captured(1).toInt() : defaultValue;
}

struct WavPart
{
    int tag = -1;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    QByteArray payload;
};

bool isRiffWave(const QByteArray &part)
{
    return part.size() >= kRiffHead && part.startsWith("RIFF") && part.mid(8, 4) == "WAVE";
}

// Walks a WAV file held in one multipart part.
WavPart walkWavPart(const QByteArray &part)
{
    WavPart wav;
    if (part.size() < kWavHeaderMin)
        return wav;
    qint64 o = kRiffHead;
    while (o + 8 <= part.size()) {
        const QByteArray id = part.mid(int(o), 4);
        const qint64 size = qint32(le32(part, int(o) + 4));
        if (id == "fmt " && o + 24 <= part.size()) {
            wav.tag = le16(part, int(o) + 8);
            wav.channels = le16(part, int(o) + 10);
            wav.rate = int(le32(part, int(o) + 12));
            wav.bits = le16(part, int(o) + 22);
        }
        if (id == "data") {
            wav.payload = part.mid(int(o) + 8);
            return wav;
        }
        if (size < 0 || o + 8 + size > part.size())
            return wav;
        o += 8 + size + (size & 1);
    }
    return wav;
}

// Reader of a multipart stream of audio parts; the demuxer reads the parts'
// payload through readCb.
struct Multipart
{
    AVIOContext *in = nullptr;
    AVIOContext *pb = nullptr;
    QByteArray boundary;
    QByteArray buf;
    QByteArray pending;
    QByteArray contentType;
    int skip = 0;
    int lenOffset = -1;

    ~Multipart()
    {
        if (pb) {
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
        avio_closep(&in);
    }

    bool fill()
    {
        char chunk[kReaderBuffer];
        const int got = avio_read_partial(in, reinterpret_cast<unsigned char *>(chunk), kReaderBuffer);
        if (got <= 0)
            return false;
        buf.append(chunk, got);
        return true;
    }

    bool line(QByteArray *out)
    {
        for (;;) {
            const int end = buf.indexOf('\n');
            if (end >= 0) {
                if (end > kMaxLine)
                    return false;
                *out = buf.left(end).trimmed();
                buf.remove(0, end + 1);
                return true;
            }
            if (buf.size() > kMaxLine || !fill())
                return false;
        }
    }

    bool part(QByteArray *body)
    {
        QByteArray text;
        for (int n = 0;; ++n) {
            if (n >= kMaxBoundaryLines || !line(&text))
                return false;
            if (boundary.isEmpty() && text.startsWith("--"))
                boundary = text;
            if (!boundary.isEmpty() && text.startsWith(boundary))
                break;
        }
        contentType.clear();
        qint64 length = -1;
        for (int n = 1;; ++n) {
            if (n >= kMaxHeaderLines || !line(&text))
                return false;
            if (text.isEmpty())
                break;
            const int colon = text.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = text.left(colon).trimmed().toLower();
            const QByteArray value = text.mid(colon + 1).trimmed();
            if (name == "content-type")
                contentType = value.toLower();
            else if (name == "content-length")
                length = value.toLongLong();
        }
        if (length >= 0 && length <= kMaxPartLength) {
            while (buf.size() < length) {
                if (!fill())
                    return false;
            }
            *body = buf.left(int(length));
            buf.remove(0, int(length));
            return true;
        }
        const QByteArray marker = "\n" + boundary;
        for (;;) {
            const int at = buf.indexOf(marker);
            if (at >= 0) {
                *body = buf.left(at);
                if (body->endsWith('\r'))
                    body->chop(1);
                buf.remove(0, at + 1);
                return true;
            }
            if (buf.size() > kMaxBuffered || !fill())
                return false;
        }
    }

    QByteArray payloadOf(const QByteArray &part) const
    {
        if (skip > 0) {
            if (part.size() < skip)
                return QByteArray();
            QByteArray payload = part.mid(skip);
            if (lenOffset >= 0 && lenOffset + 4 <= part.size()) {
                const quint32 length = le32(part, lenOffset);
                if (length != 0 && length <= quint32(payload.size()))
                    payload.truncate(int(length));
            }
            return payload;
        }
        if (isRiffWave(part))
            return walkWavPart(part).payload;
        return part;
    }

    static int readCb(void *opaque, uint8_t *out, int size)
    {
        Multipart *self = static_cast<Multipart *>(opaque);
        while (self->pending.isEmpty()) {
            QByteArray body;
            if (!self->part(&body))
                return AVERROR_EOF;
            self->pending = self->payloadOf(body);
        }
        const int n = std::min(size, int(self->pending.size()));
        std::memcpy(out, self->pending.constData(), size_t(n));
        self->pending.remove(0, n);
        return n;
    }
};

// Readers of open contexts, so that close frees them with the demuxer.
std::mutex g_readersMutex;
QHash<const AVFormatContext *, Multipart *> g_readers;

// Byte order of 16-bit samples from the high bytes of quiet samples.
const char *guessOrder(const QByteArray &payload)
{
    int first = 0;
    int second = 0;
    const auto quiet = [](char c) { return uchar(c) <= kQuietLow || uchar(c) >= kQuietHigh; };
    for (int i = 0; i + 1 < payload.size(); i += 2) {
        first += quiet(payload[i]) ? 1 : 0;
        second += quiet(payload[i + 1]) ? 1 : 0;
    }
    return first > second ? "s16be" : "s16le";
}

} // namespace

namespace HttpAudioStream {

AVFormatContext *openMultipart(AVIOContext *in, const QByteArray &head, const AVIOInterruptCB &cb, QString *error)
{
    auto reader = std::make_unique<Multipart>();
    reader->in = in;
    reader->buf = head;
    QByteArray first;
    if (!reader->part(&first)) {
        *error = tr("multipart: не удалось разобрать часть");
        return nullptr;
    }
    WavPart wav;
    QByteArray payload = first;
    if (isRiffWave(first)) {
        wav = walkWavPart(first);
        payload = wav.payload;
    }
    int rate = typeParam(reader->contentType, "rate", kDefaultRate);
    int channels = typeParam(reader->contentType, "channels", 1);
    int codeSize = 0;
    const char *demuxer = nullptr;
    const QByteArray &type = reader->contentType;
    if (wav.tag == -1) {
        if (type.isEmpty() && !first.startsWith("RIFF") && first.size() > 3) {
            for (int k = 0; k < kMaxHeaderWords && first.size() >= 4 * (k + 1); ++k) {
                const quint32 v = le32(first, 4 * k);
                const qint64 h = qint64(first.size()) - v;
                if (v != 0 && h >= kMinBinaryHeader && h <= kMaxBinaryHeader && h > 4 * k + 3) {
                    reader->skip = int(h);
                    reader->lenOffset = 4 * k;
                    break;
                }
            }
            payload = reader->payloadOf(first);
            demuxer = guessOrder(payload);
            channels = 1;
            rate = kDefaultRate;
        } else if (type.contains("basic") || type.contains("mulaw") || type.contains("pcmu")
                   || type.contains("ulaw")) {
            demuxer = "mulaw";
        } else if (type.contains("alaw") || type.contains("pcma")) {
            demuxer = "alaw";
        } else if (type.contains("l16")) {
            demuxer = "s16be";
        } else if (type.contains("l8")) {
            demuxer = "u8";
        } else if (type.contains("g726")) {
            demuxer = "g726";
            const int bitRate = typeParam(type, "bitrate", kDefaultG726Rate);
            codeSize = bitRate >= kG726MaxRate ? kMaxCodeSize : std::max(kMinCodeSize, bitRate / kG726Bits);
        }
    } else {
        channels = wav.channels;
        rate = wav.rate;
        if (wav.tag == kWavPcm)
            demuxer = wav.bits == kBits16 ? "s16le" : wav.bits == kBits8 ? "u8" : nullptr;
        else if (wav.tag == kWavAlaw)
            demuxer = "alaw";
        else if (wav.tag == kWavMulaw)
            demuxer = "mulaw";
        else if (wav.tag == kWavG726 || wav.tag == kWavG726Alt) {
            demuxer = "g726le";
            codeSize = wav.bits >= kMinCodeSize && wav.bits <= kMaxCodeSize ? wav.bits : kDefaultCodeSize;
        }
    }
    if (!demuxer || (channels != 1 && channels != 2) || rate < kMinRate || rate > kMaxRate) {
        *error = tr("multipart: Content-Type «%1», WAV-кодек %2, часть %3 байт, начало: %4")
                     .arg(QString::fromLatin1(type))
                     .arg(wav.tag)
                     .arg(first.size())
                     .arg(preview(first.left(kPreviewBytes)));
        return nullptr;
    }

    reader->pending = payload;
    unsigned char *buffer = static_cast<unsigned char *>(av_malloc(kReaderBuffer));
    reader->pb = buffer ? avio_alloc_context(buffer, kReaderBuffer, 0, reader.get(), &Multipart::readCb,
                                             nullptr, nullptr)
                        : nullptr;
    if (!reader->pb)
        av_free(buffer);
    const AVInputFormat *format = av_find_input_format(demuxer);
    AVFormatContext *ctx = reader->pb && format ? avformat_alloc_context() : nullptr;
    int opened = AVERROR_DEMUXER_NOT_FOUND;
    if (ctx) {
        ctx->pb = reader->pb;
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ctx->interrupt_callback = cb;
        AVDictionary *options = nullptr;
        av_dict_set_int(&options, "sample_rate", rate, 0);
        av_dict_set(&options, "ch_layout", channels == 2 ? "stereo" : "mono", 0);
        av_dict_set_int(&options, "channels", channels, 0);
        if (codeSize > 0)
            av_dict_set_int(&options, "code_size", codeSize, 0);
        opened = avformat_open_input(&ctx, nullptr, format, &options);
        av_dict_free(&options);
    }
    if (!ctx || opened < 0) {
        *error = tr("multipart (%1): %2").arg(QString::fromLatin1(demuxer), StreamDecoder::avErr(opened));
        return nullptr; // the reader frees pb and closes in
    }
    std::lock_guard<std::mutex> lock(g_readersMutex);
    g_readers.insert(ctx, reader.release());
    return ctx;
}

// Walks the chunks of a WAV stream up to its "data" chunk; on success the
// raw demuxer reads the sound from the same I/O context.
// A raw-demuxer failure closes *inRef and leaves it null.
AVFormatContext *openWav(AVIOContext **inRef, const AVIOInterruptCB &cb, QString *error)
{
    AVIOContext *in = *inRef;
    int tag = -1;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    bool data = false;
    for (int chunk = 0; chunk < kMaxWavChunks && !avio_feof(in); ++chunk) {
        const QByteArray header = readExactly(in, 8);
        if (header.size() < 8)
            break;
        const QByteArray id = header.left(4);
        const qint64 size = le32(header, 4);
        const qint64 padded = size + (size & 1);
        if (id == "data") {
            data = true;
            break;
        }
        if (id == "fmt " && size >= kMinFmtChunk && size <= kMaxFmtChunk) {
            const QByteArray fmt = readExactly(in, kMinFmtChunk);
            if (fmt.size() < kMinFmtChunk)
                break;
            tag = le16(fmt, 0);
            channels = le16(fmt, 2);
            rate = int(le32(fmt, 4));
            bits = le16(fmt, 14);
            avio_skip(in, padded - kMinFmtChunk);
            continue;
        }
        if (padded > kMaxSkippedChunk)
            break;
        avio_skip(in, padded);
    }
    const char *demuxer = nullptr;
    if (tag == kWavPcm && bits == kBits16)
        demuxer = "s16le";
    else if (tag == kWavPcm && bits == kBits8)
        demuxer = "u8";
    else if (tag == kWavAlaw)
        demuxer = "alaw";
    else if (tag == kWavMulaw)
        demuxer = "mulaw";
    if (!data || !demuxer || (channels != 1 && channels != 2) || rate < kMinRate || rate > kMaxRate) {
        *error = tr("WAV: кодек %1, %2 Гц, %3 бит").arg(tag).arg(rate).arg(bits);
        return nullptr;
    }
    AVFormatContext *ctx = avformat_alloc_context();
    ctx->pb = in;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->interrupt_callback = cb;
    AVDictionary *options = nullptr;
    av_dict_set_int(&options, "sample_rate", rate, 0);
    av_dict_set(&options, "ch_layout", channels == 2 ? "stereo" : "mono", 0);
    av_dict_set_int(&options, "channels", channels, 0);
    const int opened = avformat_open_input(&ctx, nullptr, av_find_input_format(demuxer), &options);
    av_dict_free(&options);
    if (opened < 0) {
        avio_closep(inRef);
        *error = StreamDecoder::avErr(opened);
        return nullptr;
    }
    ctx->opaque = in; // close closes the I/O the demuxer does not own
    return ctx;
}

int readPacket(AVFormatContext *ctx, AVPacket *packet)
{
    constexpr int kMaxEmptyRun = 1000;
    for (int empty = 0; empty < kMaxEmptyRun; ++empty) {
        const int read = av_read_frame(ctx, packet);
        if (read < 0 || packet->size > 0)
            return read;
        av_packet_unref(packet);
    }
    return AVERROR_INVALIDDATA;
}

void close(AVFormatContext **ctx)
{
    if (!*ctx)
        return;
    Multipart *reader = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_readersMutex);
        reader = g_readers.take(*ctx);
    }
    if (reader) {
        avformat_close_input(ctx);
        delete reader;
        return;
    }
    AVIOContext *own = static_cast<AVIOContext *>((*ctx)->opaque);
    avformat_close_input(ctx);
    if (own)
        avio_closep(&own);
}

} // namespace HttpAudioStream
