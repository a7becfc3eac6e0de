#include "video/HttpAudio.h"

#include "video/HttpAudioStream.h"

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

AVDictionary *ioOptions(const QString &url, const char *rwTimeout)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "rw_timeout", rwTimeout, 0);
    av_dict_set(&options, "protocol_whitelist", InputWhitelist::forUrl(url).constData(), 0);
    return options;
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
    QStringList pages{QStringLiteral("/")};
    QStringList candidates;
    for (int i = 0; i < pages.size() && i < kMaxPagesVisited && !*io->stop; ++i) {
        const QString page = pages.at(i);
        const HttpAudio::PageRefs refs =
            HttpAudio::scanPage(fetchPage(HttpAudio::withPath(base, page), io), page, base);
        for (const QString &candidate : refs.candidates) {
            if (!candidates.contains(candidate))
                candidates << candidate;
        }
        for (const QString &link : refs.pages) {
            if (!pages.contains(link) && pages.size() < kMaxPagesKnown)
                pages << link;
        }
    }
    if (!candidates.isEmpty())
        *detail += tr("на страницах камеры: ") + candidates.join(QStringLiteral(", ")) + QStringLiteral("; ");
    return candidates.mid(0, kMaxPageCandidates);
}


// Opens the candidate on the camera as WAV or anything FFmpeg demultiplexes
// with sound. Null with the reason in *error.
AVFormatContext *openAudio(const QUrl &base, const QString &candidate, Io *io, int timeoutMs, QString *error)
{
    const QString address = HttpAudio::withPath(base, candidate).toString(QUrl::FullyEncoded);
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
    const QByteArray head = HttpAudioStream::readExactly(in, kHeadBytes);
    if (head.size() >= 2 && head.startsWith("--"))
        return HttpAudioStream::openMultipart(in, head, cb, error);
    if (head.size() == kHeadBytes && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") {
        AVFormatContext *ctx = HttpAudioStream::openWav(&in, cb, error);
        if (ctx || !in)
            return ctx;
    } else if (head.isEmpty()) {
        *error = tr("пустой ответ");
        avio_closep(&in);
        return nullptr;
    } else {
        *error = tr("ответ не WAV: ") + HttpAudioStream::preview(head);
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

PageRefs scanPage(const QString &text, const QString &page, const QUrl &camera)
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

    PageRefs refs;
    for (const QRegularExpression *pattern : {&kParameter, &kReference}) {
        QRegularExpressionMatchIterator it = pattern->globalMatch(text);
        while (it.hasNext()) {
            const QString captured = it.next().captured(1);
            if (!captured.contains(QLatin1Char('/')) && !captured.contains(QLatin1Char('.'))
                && !captured.contains(QLatin1Char('?')))
                continue;
            const QString resolved = resolveReference(captured, page, camera);
            if (!resolved.isEmpty() && !kStatic.match(resolved).hasMatch() && !refs.candidates.contains(resolved)
                && resolved.size() <= kMaxCandidateLength)
                refs.candidates << resolved;
        }
    }
    // No search visits more pages than this, so a page's further links
    // change nothing.
    QRegularExpressionMatchIterator links = kLink.globalMatch(text);
    while (links.hasNext() && refs.pages.size() < kMaxPagesKnown) {
        const QString resolved = resolveReference(links.next().captured(1), page, camera);
        if (!resolved.isEmpty() && !refs.pages.contains(resolved))
            refs.pages << resolved;
    }
    return refs;
}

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
            HttpAudioStream::close(&ctx);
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
        if (HttpAudioStream::readPacket(ctx, packet) < 0)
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
    HttpAudioStream::close(&ctx);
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
