#include "protocols/EverfocusPlayback.h"

#include "protocols/EverfocusCgi.h"
#include "protocols/EverfocusDemux.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>

#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/time.h>
}

namespace {

constexpr int kMaxChannel = 32;
constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kOpenUs = 8000000;
constexpr int64_t kReadUs = 15000000;
constexpr int kReadBytes = 65536;
// A first frame this much before the start means the start is not recorded.
constexpr int64_t kEarlySeconds = 5;
// A jump back by more than this ends the stream (the recorder went on elsewhere).
constexpr int64_t kBackSeconds = 60;

QString tr(const char *text)
{
    return QCoreApplication::translate("Everfocus", text);
}

} // namespace

Everfocus::Playback::Playback() = default;

Everfocus::Playback::~Playback()
{
    m_quit.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

bool Everfocus::Playback::start(const QString &url, std::atomic<bool> *stopFlag, QString *error)
{
    stop = stopFlag;
    const QUrl parsed(url);
    const QUrlQuery query(parsed);
    m_channel = parsed.path().section(QLatin1Char('/'), -1).toInt();
    m_from = query.queryItemValue(QStringLiteral("from")).toLongLong();
    m_to = query.queryItemValue(QStringLiteral("to")).toLongLong();
    if (m_channel < 1 || m_channel > kMaxChannel || m_from <= 0) {
        if (error)
            *error = tr("EverFocus: неверный адрес архива");
        return false;
    }
    if (m_from >= m_to)
        m_to = m_from + kDaySeconds;
    m_base = baseFromPseudo(parsed);
    setTimeOrigin(m_from * 1000);
    m_thread = std::thread([this] { loop(); });
    return true;
}

void Everfocus::Playback::loop()
{
    IoCtx io;
    io.cancel = &m_quit;
    QString error;
    const QString id = registerStream(m_base, "Playback.cgi", &io, &error);
    if (id.isEmpty()) {
        finish(error.isEmpty() ? tr("EverFocus: регистратор не выдал архив (Playback.cgi)")
                               : tr("EverFocus: нет ответа Playback.cgi (%1)").arg(error));
        return;
    }
    io.deadlineUs = av_gettime_relative() + kOpenUs;
    AVIOContext *stream = openHttp(
        QStringLiteral(
            "%1/Playback.cgi?cmd=stream_ctrl&stream_id=%2&action=start&camera=%3&start_time=%4")
            .arg(m_base, id, QString::number(1u << (m_channel - 1)), QString::number(m_from)),
        &io, &error);
    if (!stream) {
        finish(tr("EverFocus: архив не открылся (%1)").arg(error));
        return;
    }

    std::vector<unsigned char> buffer(kReadBytes);
    Demux demux;
    demux.setChannel(m_channel); // other channels go before any copy
    bool received = false;
    bool first = true;
    int64_t last = 0;
    QString failure;
    const Demux::Consumer handler = [&](const Frame &frame) {
        return accept(frame, &first, &last, &failure);
    };
    while (!m_quit) {
        io.deadlineUs = av_gettime_relative() + kReadUs;
        const int got = avio_read_partial(stream, buffer.data(), kReadBytes);
        if (got <= 0) {
            if (!received)
                failure = tr("EverFocus: нет записи с этого момента");
            break;
        }
        if (!received && buffer[0] == '<') {
            failure = tr("EverFocus: регистратор не дал архив (занят)");
            break;
        }
        received = true;
        if (!demux.feed(reinterpret_cast<const char *>(buffer.data()), got, handler))
            break;
    }
    avio_closep(&stream);
    finish(failure);
}

bool Everfocus::Playback::accept(const Frame &frame, bool *first, int64_t *last, QString *error)
{
    if (frame.channel != m_channel)
        return true;
    const int64_t s = frame.ms / 1000;
    if (*first) {
        *first = false;
        if (s < m_from - kEarlySeconds) {
            *error = tr("EverFocus: нет записи с этого момента");
            return false;
        }
    }
    if (s > m_to)
        return false;
    if (*last != 0 && s < *last - kBackSeconds)
        return false;
    *last = s;
    push(frame.data.constData(), frame.data.size(), frame.key, frame.size, frame.ms);
    return true;
}
