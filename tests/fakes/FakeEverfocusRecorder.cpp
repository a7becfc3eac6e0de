#include "fakes/FakeEverfocusRecorder.h"

#include "fakes/MediaFixture.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace {

constexpr int kHeaderBytes = 42;
constexpr int kBlockHeaderBytes = 10;
constexpr int kTrailerBytes = 32;
constexpr int kClipSeconds = 2;
constexpr qint64 kUsPerSecond = 1000000;
constexpr qint64 kAnsweredSeconds = 10; // frames after an answerAt answer outside `recorded`
const QByteArray kBusyPage = QByteArrayLiteral("<html><body>Too many connections</body></html>");

using Clip = QVector<QPair<QByteArray, bool>>; // access unit, key

// The clip, cut once per process: every recorder serves the same pictures.
std::mutex g_clipMutex;
Clip g_clip;

bool cutClip(Clip *clip, QString *why)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.h264"));
    if (!dir.isValid() || !MediaFixture::writeVideo(path, QStringLiteral("h264"), kClipSeconds, why))
        return false;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        *why = QStringLiteral("the clip does not open");
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        clip->append({QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                      (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (clip->isEmpty() || !clip->first().second) {
        *why = QStringLiteral("the clip has no key frame first");
        return false;
    }
    return true;
}

void putBe(QByteArray *bytes, int at, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        (*bytes)[at + i] = char(value & 0xff);
}

FakeHttpServer::Streamed finite(const QByteArray &body, int status = 200)
{
    FakeHttpServer::Streamed answer;
    answer.status = status;
    answer.contentType = body.startsWith('<') ? "text/html" : "text/plain";
    answer.body = body;
    return answer;
}

QVector<int> channelsOf(unsigned mask)
{
    QVector<int> channels;
    for (int bit = 0; bit < 32; ++bit) {
        if (mask & (1u << bit))
            channels.append(bit + 1);
    }
    return channels;
}

} // namespace

struct FakeEverfocusRecorder::State {
    struct LiveStream {
        unsigned mask = 0;
        bool dropped = false;
    };
    Clip clip;
    QHash<QString, std::shared_ptr<LiveStream>> streams; // open live streams by id
    int starts = 0;
    int playbackStarts = 0;
    QVector<unsigned> startMasks;
    QVector<unsigned> changes;
    int ids = 0;
    struct Search {
        qint64 from;
        qint64 to;
        unsigned mask;
        int condition;
    };
    QHash<QString, Search> searches;
};

FakeEverfocusRecorder::FakeEverfocusRecorder() : m_state(std::make_shared<State>())
{
    m_http.streamed(QStringLiteral("/Live.cgi"),
                    [this](const FakeHttpServer::Request &request) { return live(request); });
    m_http.streamed(QStringLiteral("/Playback.cgi"),
                    [this](const FakeHttpServer::Request &request) { return playback(request); });
    m_http.route("GET", QStringLiteral("/DvrInfo.xml"), [this](const FakeHttpServer::Request &) {
        QByteArray xml = "<?xml version=\"1.0\"?><DvrInfo><model>EPARA264-16X1</model>";
        if (clock > 0)
            xml += "<cur_time>" + QByteArray::number(clock) + "</cur_time>";
        return FakeHttpServer::text(200, xml + "</DvrInfo>", "text/xml");
    });
    m_http.route("GET", QStringLiteral("/search/Search.cgi"),
                 [this](const FakeHttpServer::Request &request) {
                     const QString id = request.item(QStringLiteral("search_id"));
                     if (id.isEmpty()) {
                         const QString sid = newId();
                         m_state->searches.insert(
                             sid, {request.item(QStringLiteral("start_time")).toLongLong(),
                                   request.item(QStringLiteral("end_time")).toLongLong(),
                                   request.item(QStringLiteral("camera")).toUInt(),
                                   request.item(QStringLiteral("conditions")).toInt()});
                         return FakeHttpServer::text(
                             200, "<search><search_id>" + sid.toLatin1() + "</search_id></search>",
                             "text/xml");
                     }
                     const State::Search search = m_state->searches.value(id);
                     QByteArray xml = "<search><progress>100</progress><list>";
                     for (const Event &e : events) {
                         if (e.condition != search.condition || e.to < search.from ||
                             e.from > search.to || !(search.mask & (1u << (e.channel - 1))))
                             continue;
                         xml += "<item><st>0x" + QByteArray::number(e.from, 16) + "</st><et>0x" +
                                QByteArray::number(e.to, 16) + "</et><cam>0x" +
                                QByteArray::number(e.channel - 1, 16) + "</cam></item>";
                     }
                     return FakeHttpServer::text(200, xml + "</list></search>", "text/xml");
                 });
    m_http.route("GET", QStringLiteral("/"), [this](const FakeHttpServer::Request &) {
        FakeHttpServer::Response response = FakeHttpServer::text(401, "Unauthorized");
        const QByteArray challenge =
            realm.isEmpty() ? QByteArray("Digest nonce=\"2f1a\"")
                            : "Digest realm=\"" + realm.toUtf8() + "\", nonce=\"2f1a\"";
        response.headers.append({"WWW-Authenticate", challenge});
        return response;
    });
}

FakeEverfocusRecorder::~FakeEverfocusRecorder()
{
    m_http.close();
}

bool FakeEverfocusRecorder::prepareClip(QString *why)
{
    std::lock_guard<std::mutex> lock(g_clipMutex);
    if (g_clip.isEmpty() && !cutClip(&g_clip, why))
        return false;
    m_state->clip = g_clip;
    return true;
}

int FakeEverfocusRecorder::clipFrames() const
{
    return m_state->clip.size();
}

QVector<QPair<QByteArray, bool>> FakeEverfocusRecorder::clip() const
{
    return m_state->clip;
}

QByteArray FakeEverfocusRecorder::frame(const FrameSpec &spec, const QByteArray &payload)
{
    const QByteArray body =
        spec.trailer ? payload + QByteArray(kTrailerBytes, char(0x5a)) : payload;
    QByteArray out(kHeaderBytes, '\0');
    out[0] = char(0x80);
    out[9] = char(spec.type);
    out[10] = char(spec.channel - 1);
    out[11] = spec.key ? 0 : 1;
    putBe(&out, 12, quint64(spec.ms % 1000), 2);
    putBe(&out, 14, quint64(spec.ms / 1000), 4);
    putBe(&out, 26, quint64(spec.size.width()), 2);
    putBe(&out, 28, quint64(spec.size.height()), 2);
    putBe(&out, 30, quint64(body.size()), 4);
    out[36] = spec.trailer ? char(0x80) : 0;
    int at = 0;
    do {
        const int length = qMin(spec.blockBytes, body.size() - at);
        QByteArray block(kBlockHeaderBytes, '\0');
        block[0] = at + length >= body.size() ? char(0x40) : 0;
        putBe(&block, 6, quint64(length), 4);
        out += block + body.mid(at, length);
        at += length;
    } while (at < body.size());
    return out;
}

QString FakeEverfocusRecorder::newId()
{
    return QStringLiteral("%1").arg(++m_state->ids, 32, 16, QLatin1Char('0')).toUpper();
}

void FakeEverfocusRecorder::dropLive()
{
    for (const auto &stream : qAsConst(m_state->streams))
        stream->dropped = true;
}

int FakeEverfocusRecorder::liveOpen() const
{
    return m_state->streams.size();
}

int FakeEverfocusRecorder::liveStarts() const
{
    return m_state->starts;
}

QVector<unsigned> FakeEverfocusRecorder::startMasks() const
{
    return m_state->startMasks;
}

QVector<unsigned> FakeEverfocusRecorder::maskChanges() const
{
    return m_state->changes;
}

int FakeEverfocusRecorder::playbackStarts() const
{
    return m_state->playbackStarts;
}

FakeHttpServer::Streamed FakeEverfocusRecorder::live(const FakeHttpServer::Request &request)
{
    const QString cmd = request.item(QStringLiteral("cmd"));
    if (cmd == QLatin1String("register_stream")) {
        if (!session.isEmpty())
            return finite(session);
        return finite(liveIds ? newId().toLatin1() + "\r\n" : QByteArray("ERROR\r\n"));
    }
    if (cmd != QLatin1String("stream_ctrl"))
        return finite("<result>0</result>");
    const QString id = request.item(QStringLiteral("stream_id"));
    const unsigned mask = request.item(QStringLiteral("camera")).toUInt();
    if (request.item(QStringLiteral("action")).isEmpty()) {
        m_state->changes.append(mask);
        const auto stream = m_state->streams.value(id);
        if (!stream || refuseChanges)
            return finite("<result>0</result>");
        stream->mask = mask;
        return finite("<result>1</result>");
    }
    if (busy || m_state->streams.size() >= streamLimit)
        return finite(kBusyPage);

    auto stream = std::make_shared<State::LiveStream>();
    stream->mask = mask;
    m_state->streams.insert(id, stream);
    ++m_state->starts;
    m_state->startMasks.append(mask);
    FakeHttpServer::Streamed answer;
    std::weak_ptr<State> weak = m_state;
    answer.closed = [weak, id, stream] {
        if (const auto state = weak.lock()) {
            if (state->streams.value(id) == stream)
                state->streams.remove(id);
        }
    };
    Clip clip = m_state->clip;
    for (auto &unit : clip)
        unit.first += QByteArray(padBytes, '\0');
    const int rate = fps;
    const qint64 clockMs = liveClockMs;
    answer.chunks = [this, stream, clip, rate, clockMs, sent = qint64(0)](qint64 elapsedUs,
                                                                          bool *end) mutable {
        QByteArray out;
        if (stream->dropped || clip.isEmpty()) {
            *end = true;
            return out;
        }
        if (hangLive)
            return out;
        for (const qint64 due = elapsedUs * rate / kUsPerSecond + 1; sent < due; ++sent) {
            const auto &unit = clip.at(int(sent % clip.size()));
            for (int channel : channelsOf(stream->mask)) {
                FrameSpec spec;
                spec.channel = channel;
                spec.key = unit.second;
                spec.ms = clockMs + sent * 1000 / rate;
                out += frame(spec, unit.first);
            }
        }
        return out;
    };
    return answer;
}

FakeHttpServer::Streamed FakeEverfocusRecorder::playback(const FakeHttpServer::Request &request)
{
    const QString cmd = request.item(QStringLiteral("cmd"));
    if (cmd == QLatin1String("register_stream"))
        return finite(newId().toLatin1() + "\r\n");
    if (cmd != QLatin1String("stream_ctrl"))
        return finite("<result>0</result>");
    const qint64 asked = request.item(QStringLiteral("start_time")).toLongLong();
    if (playbackBusy || busyAt.contains(asked))
        return finite(kBusyPage);
    ++m_state->playbackStarts;
    qint64 first = -1;
    qint64 last = -1;
    for (const auto &interval : qAsConst(recorded)) {
        if (interval.second < asked)
            continue;
        first = qMax(asked, interval.first);
        last = interval.second;
        break;
    }
    if (answerAt.contains(asked)) {
        first = answerAt.value(asked);
        last = first + kAnsweredSeconds;
        for (const auto &interval : qAsConst(recorded)) {
            if (first >= interval.first && first <= interval.second)
                last = interval.second;
        }
    }
    if (first < 0)
        return finite(QByteArray());

    FakeHttpServer::Streamed answer;
    const Clip clip = m_state->clip;
    const QVector<int> channels =
        channelsOf(request.item(QStringLiteral("camera")).toUInt() | otherChannels);
    const qint64 rate = qint64(fps) * playbackSpeed;
    const int frameRate = fps;
    answer.chunks = [clip, channels, rate, frameRate, first, last,
                     sent = qint64(0)](qint64 elapsedUs, bool *end) mutable {
        QByteArray out;
        if (clip.isEmpty()) {
            *end = true;
            return out;
        }
        for (const qint64 due = elapsedUs * rate / kUsPerSecond + 1; sent < due; ++sent) {
            const qint64 ms = first * 1000 + sent * 1000 / frameRate;
            if (ms / 1000 > last) {
                *end = true;
                break;
            }
            const auto &unit = clip.at(int(sent % clip.size()));
            for (int channel : channels) {
                FrameSpec spec;
                spec.channel = channel;
                spec.key = unit.second;
                spec.ms = ms;
                out += frame(spec, unit.first);
            }
        }
        return out;
    };
    return answer;
}
