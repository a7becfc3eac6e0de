#include "video/HttpAudio.h"

#include "video/InputWhitelist.h"
#include "video/StreamDecoder.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/time.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr int kDefaultHttpPort = 80;
constexpr qint64 kUsPerMs = 1000;
constexpr qint64 kUsPerSecond = 1000000;
constexpr int kPlayTimeoutMs = 8000;
constexpr qint64 kMaxDriftUs = 500000; // re-anchor to the wall clock beyond this
constexpr qint64 kMissKeptUs = 599999999; // a miss counts for 600 s
constexpr int kPageTimeoutMs = 4000;
constexpr int kCandidateTimeoutMs = 4000;
constexpr char kPageRwTimeout[] = "4000000";
constexpr char kAudioRwTimeout[] = "8000000";
constexpr int kPageChunk = 8192;
constexpr int kMaxPageBytes = 262144;
constexpr int kMaxPagesVisited = 10;
constexpr int kMaxPagesKnown = 30;
constexpr int kMaxCandidateLength = 199;
constexpr int kMaxPageCandidates = 8;
constexpr int kMaxAuthRefusals = 2;
constexpr int kHeadBytes = 12;
constexpr int kPreviewBytes = 16;
constexpr int kPreviewChars = 40;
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

const char *const kPaths[] = {
    "/cgi/audio/audio.cgi", "/audio.cgi",     "/goform/audio",      "/goform/audio2",
    "/cgi/audio/transmit.cgi", "/audio.wav", "/cgi-bin/audio.cgi", "/axis-cgi/audio/receive.cgi",
};

struct CacheEntry
{
    QString found;
    qint64 when = 0;
};

std::mutex g_m;
QHash<QByteArray, CacheEntry> g_cache;
qint64 (*g_clock)() = nullptr;

qint64 nowUs()
{
    return g_clock ? g_clock() : av_gettime_relative();
}

// Interrupt state handed to FFmpeg.
struct Io
{
    const std::atomic<bool> *stop = nullptr;
    const std::function<bool()> *wanted = nullptr;
    qint64 deadline = 0;
};

int interruptCb(void *opaque)
{
    const Io *io = static_cast<const Io *>(opaque);
    if (*io->stop)
        return 1;
    if (io->wanted && !(*io->wanted)())
        return 1;
    return av_gettime_relative() > io->deadline ? 1 : 0;
}

QString tr(const char *text)
{
    return QString::fromUtf8(text);
}

QUrl withPath(const QUrl &base, const QString &pathAndQuery)
{
    QUrl url = base;
    const int mark = pathAndQuery.indexOf(QLatin1Char('?'));
    if (mark < 0) {
        url.setPath(pathAndQuery);
        url.setQuery(QString());
    } else {
        url.setPath(pathAndQuery.left(mark));
        url.setQuery(pathAndQuery.mid(mark + 1));
    }
    return url;
}

AVDictionary *ioOptions(const QString &url, const char *rwTimeout)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "rw_timeout", rwTimeout, 0);
    av_dict_set(&options, "protocol_whitelist", InputWhitelist::forUrl(url).constData(), 0);
    return options;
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

QString fetchPage(const QUrl &url, Io *io)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    io->deadline = av_gettime_relative() + kPageTimeoutMs * kUsPerMs;
    AVIOInterruptCB cb{&interruptCb, io};
    AVDictionary *options = ioOptions(address, kPageRwTimeout);
    AVIOContext *in = nullptr;
    const int opened = avio_open2(&in, address.toUtf8().constData(), AVIO_FLAG_READ, &cb, &options);
    av_dict_free(&options);
    if (opened < 0)
        return QString();
    QByteArray bytes;
    QByteArray chunk(kPageChunk, '\0');
    while (bytes.size() < kMaxPageBytes) {
        const int got = avio_read(in, reinterpret_cast<unsigned char *>(chunk.data()), kPageChunk);
        if (got <= 0)
            break;
        bytes.append(chunk.constData(), got);
    }
    avio_closep(&in);
    const int zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

// A reference found on page as a path (and query) on the camera; empty when
// it is no usable reference or points to another host.
QString resolveReference(const QString &captured, const QString &page, const QUrl &camera)
{
    const QString ref = captured.trimmed();
    if (ref.isEmpty() || ref.startsWith(QLatin1Char('#')) || ref.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
        return QString();
    if (!ref.contains(QLatin1String("://"))) {
        if (ref.startsWith(QLatin1Char('/')))
            return ref;
        return page.left(page.lastIndexOf(QLatin1Char('/')) + 1) + ref;
    }
    const QUrl other(ref);
    if (other.host().compare(camera.host(), Qt::CaseInsensitive) != 0)
        return QString();
    QString result = other.path(QUrl::FullyDecoded);
    if (other.hasQuery())
        result += QLatin1Char('?') + other.query();
    return result;
}

QStringList pageCandidates(const QUrl &base, Io *io, QString *detail)
{
    static const QRegularExpression kLink(
        QStringLiteral("(?:src|href|location(?:\\.href)?)\\s*=\\s*[\"']?([^\"'\\s>]+\\.(?:html?|asp|cgi\\?[^\"'\\s>]*page[^\"'\\s>]*))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kReference(
        QStringLiteral("[\"'=]\\s*([\\w./:%\\-]*(?:audio|sound|voice)[\\w./%\\-]*(?:\\?[^\"'\\s<>]*)?)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kParameter(
        QStringLiteral("name\\s*=\\s*[\"']?[\\w\\-]*(?:audio|sound)[\\w\\-]*[\"']?\\s+value\\s*=\\s*[\"']([^\"'<>\\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kStatic(
        QStringLiteral("\\.(?:js|css|gif|jpe?g|png|ico|html?|jar|cab|class|ocx|exe|swf)(?:\\?|$)"),
        QRegularExpression::CaseInsensitiveOption);

    QStringList pages{QStringLiteral("/")};
    QStringList candidates;
    for (int i = 0; i < pages.size() && i < kMaxPagesVisited && !*io->stop; ++i) {
        const QString page = pages.at(i);
        const QString text = fetchPage(withPath(base, page), io);
        for (const QRegularExpression *pattern : {&kParameter, &kReference}) {
            QRegularExpressionMatchIterator it = pattern->globalMatch(text);
            while (it.hasNext()) {
                const QString captured = it.next().captured(1);
                if (!captured.contains(QLatin1Char('/')) && !captured.contains(QLatin1Char('.'))
                    && !captured.contains(QLatin1Char('?')))
                    continue;
                const QString resolved = resolveReference(captured, page, base);
                if (!resolved.isEmpty() && !kStatic.match(resolved).hasMatch() && !candidates.contains(resolved)
                    && resolved.size() <= kMaxCandidateLength)
                    candidates << resolved;
            }
        }
        QRegularExpressionMatchIterator links = kLink.globalMatch(text);
        while (links.hasNext()) {
            const QString resolved = resolveReference(links.next().captured(1), page, base);
            if (!resolved.isEmpty() && !pages.contains(resolved) && pages.size() < kMaxPagesKnown)
                pages << resolved;
        }
    }
    if (!candidates.isEmpty())
        *detail += tr("на страницах камеры: ") + candidates.join(QStringLiteral(", ")) + QStringLiteral("; ");
    return candidates.mid(0, kMaxPageCandidates);
}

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

QByteArray readExactly(AVIOContext *in, int size)
{
    QByteArray bytes(size, '\0');
    const int got = avio_read(in, reinterpret_cast<unsigned char *>(bytes.data()), size);
    return got > 0 ? bytes.left(got) : QByteArray();
}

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

// Readers of open contexts, so that closeAudio frees them with the demuxer.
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
AVFormatContext *openWav(AVIOContext **inRef, Io *io, QString *error)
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
    ctx->interrupt_callback = AVIOInterruptCB{&interruptCb, io};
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
    ctx->opaque = in; // closeAudio closes the I/O the demuxer does not own
    return ctx;
}

void closeAudio(AVFormatContext **ctx)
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

// Opens the candidate on the camera as WAV or anything FFmpeg demultiplexes
// with sound. Null with the reason in *error.
AVFormatContext *openAudio(const QUrl &base, const QString &candidate, Io *io, int timeoutMs, QString *error)
{
    const QString address = withPath(base, candidate).toString(QUrl::FullyEncoded);
    const QByteArray utf8 = address.toUtf8();
    io->deadline = av_gettime_relative() + timeoutMs * kUsPerMs;
    AVIOInterruptCB cb{&interruptCb, io};
    AVDictionary *options = ioOptions(address, kAudioRwTimeout);
    av_dict_set(&options, "seekable", "0", 0);
    AVIOContext *in = nullptr;
    const int opened = avio_open2(&in, utf8.constData(), AVIO_FLAG_READ, &cb, &options);
    av_dict_free(&options);
    if (opened < 0) {
        *error = StreamDecoder::avErr(opened);
        return nullptr;
    }
    const QByteArray head = readExactly(in, kHeadBytes);
    if (head.size() >= 2 && head.startsWith("--"))
        return openMultipart(in, head, cb, error);
    if (head.size() == kHeadBytes && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") {
        AVFormatContext *ctx = openWav(&in, io, error);
        if (ctx || !in)
            return ctx;
    } else if (head.isEmpty()) {
        *error = tr("пустой ответ");
        avio_closep(&in);
        return nullptr;
    } else {
        *error = tr("ответ не WAV: ") + preview(head);
    }
    avio_closep(&in);

    io->deadline = av_gettime_relative() + timeoutMs * kUsPerMs;
    AVFormatContext *ctx = avformat_alloc_context();
    ctx->interrupt_callback = cb;
    options = ioOptions(address, kAudioRwTimeout);
    av_dict_set(&options, "seekable", "0", 0);
    av_dict_set(&options, "probesize", "8192", 0);
    av_dict_set(&options, "analyzeduration", "300000", 0);
    const int generic = avformat_open_input(&ctx, utf8.constData(), nullptr, &options);
    av_dict_free(&options);
    if (generic < 0) {
        *error += tr(", FFmpeg: ") + StreamDecoder::avErr(generic);
        return nullptr;
    }
    bool known = false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters *par = ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE && par->sample_rate >= 1)
            known = true;
    }
    if (!known)
        avformat_find_stream_info(ctx, nullptr);
    if (av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0)
        return ctx;
    *error += tr(", FFmpeg: формат %1 без звука")
                  .arg(ctx->iformat && ctx->iformat->name ? QString::fromLatin1(ctx->iformat->name) : QStringLiteral("?"));
    avformat_close_input(&ctx);
    return nullptr;
}

} // namespace

namespace HttpAudio {

bool applies(const AVFormatContext *ctx, const QString &url, int audioIndex)
{
    return ctx && audioIndex < 0 && ctx->iformat && std::strcmp(ctx->iformat->name, "mpjpeg") == 0
        && url.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
}

QString find(const QString &url, const std::atomic<bool> &stop, bool *logIt, QString *detail)
{
    *logIt = false;
    detail->clear();
    const QUrl camera(url);
    const QByteArray key =
        QStringLiteral("%1:%2").arg(camera.host(QUrl::FullyDecoded)).arg(camera.port(kDefaultHttpPort)).toUtf8();
    {
        std::lock_guard<std::mutex> lock(g_m);
        const auto it = g_cache.constFind(key);
        if (it != g_cache.constEnd()) {
            if (!it->found.isEmpty())
                return it->found;
            if (nowUs() - it->when <= kMissKeptUs)
                return QString();
        }
    }

    Io io;
    io.stop = &stop;
    QStringList candidates = pageCandidates(camera, &io, detail);
    for (const char *path : kPaths) {
        const QString p = QString::fromLatin1(path);
        if (!candidates.contains(p))
            candidates << p;
    }
    QString result;
    int refusals = 0;
    for (const QString &candidate : candidates) {
        if (stop)
            return QString();
        QString error;
        AVFormatContext *ctx = openAudio(camera, candidate, &io, kCandidateTimeoutMs, &error);
        if (ctx) {
            closeAudio(&ctx);
            result = candidate;
            break;
        }
        *detail += candidate + QStringLiteral(" — ") + (error.isEmpty() ? tr("нет ответа") : error)
            + QStringLiteral("; ");
        if ((error.contains(QLatin1String("401")) || error.contains(QLatin1String("403")))
            && ++refusals >= kMaxAuthRefusals)
            break;
    }
    if (stop)
        return QString();
    std::lock_guard<std::mutex> lock(g_m);
    g_cache.insert(key, CacheEntry{result, nowUs()});
    *logIt = true;
    return result;
}

bool play(const QString &url, const QString &audio, const std::atomic<bool> &stop,
          const std::function<bool()> &wanted, const std::function<void(const AVCodecParameters *)> &onParams,
          const std::function<void(AVPacket *)> &onPacket)
{
    Io io;
    io.stop = &stop;
    io.wanted = &wanted;
    QString error;
    AVFormatContext *ctx = openAudio(QUrl(url), audio, &io, kPlayTimeoutMs, &error);
    if (!ctx)
        return false;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVStream *stream = ctx->streams[index];
    onParams(stream->codecpar);
    AVPacket *packet = av_packet_alloc();
    const AVRational us{1, int(kUsPerSecond)};
    qint64 anchor = 0;
    bool anchored = false;
    qint64 nextUs = 0;
    while (packet && !stop && wanted()) {
        io.deadline = av_gettime_relative() + kPlayTimeoutMs * kUsPerMs;
        if (av_read_frame(ctx, packet) < 0)
            break;
        if (packet->stream_index != index) {
            av_packet_unref(packet);
            continue;
        }
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const qint64 t = stamp != AV_NOPTS_VALUE ? av_rescale_q(stamp, stream->time_base, us) : nextUs;
        const qint64 d = packet->duration > 0 ? av_rescale_q(packet->duration, stream->time_base, us) : 0;
        nextUs = t + d;
        const qint64 now = av_gettime();
        if (!anchored || std::llabs(anchor + t - (now - d)) > kMaxDriftUs) {
            anchor = now - d - t;
            anchored = true;
        }
        packet->pts = anchor + t;
        packet->dts = anchor + t;
        packet->duration = d;
        onPacket(packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    closeAudio(&ctx);
    return true;
}

void setClockForTest(qint64 (*clock)())
{
    g_clock = clock;
}

void clearCacheForTest()
{
    std::lock_guard<std::mutex> lock(g_m);
    g_cache.clear();
}

} // namespace HttpAudio
