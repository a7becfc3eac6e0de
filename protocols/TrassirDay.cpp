// The recorded intervals of a TRASSIR channel's day, learnt from the events
// of an archive stream the adapter opens, seeks and stops itself.
#include "protocols/Trassir.h"
#include "protocols/TrassirSdk.h"
#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <thread>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/time.h>
}

using namespace Trassir::Sdk;

namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kBitsPerDigit = 4;
constexpr int kDecimalDigits = 10;
constexpr int kStartupSlices = 8; // the archive stream needs a moment before it seeks
constexpr int kPollSlices = 10;
constexpr int kPolls = 10;
constexpr qint64 kReaderLifeUs = 30000000;
constexpr qint64 kReaderTimeoutUs = 10000000;
constexpr int kReaderBlockBytes = 8192;
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

using Day = QVector<QPair<QDateTime, QDateTime>>;

QString tr(const char *text)
{
    return QCoreApplication::translate("Trassir", text);
}

// Keeps the archive stream of a token open and flowing while the adapter
// seeks and polls: reads and drops its bytes on a thread of its own until
// stopped, at the end of the stream or after 30 s. Always joined by the
// destructor, so the server record and the token outlive it.
class KeepAliveReader {
public:
    KeepAliveReader(const Server &server, const QString &token)
        : url(QStringLiteral("http://%1:%2/%3")
                  .arg(server.host, QString::number(server.videoPort), token)),
          thread([this] { run(); })
    {
    }
    ~KeepAliveReader()
    {
        stop = true;
        thread.join();
    }
    KeepAliveReader(const KeepAliveReader &) = delete;
    KeepAliveReader &operator=(const KeepAliveReader &) = delete;

private:
    void run()
    {
        VendorHttp::Interrupt interrupt{av_gettime_relative() + kReaderLifeUs, &stop};
        VendorHttp::Options options;
        options.timeoutUs = kReaderTimeoutUs;
        options.userAgent = false;
        int code = 0;
        AVIOContext *io = VendorHttp::open(url, options, &interrupt, &code);
        if (!io)
            return;
        unsigned char block[kReaderBlockBytes];
        while (!stop && avio_read(io, block, kReaderBlockBytes) > 0) {
        }
        avio_closep(&io);
    }

    const QString url;
    std::atomic<bool> stop{false};
    std::thread thread; // last: starts once the members above exist
};

// 0-15 for a hex digit (either case), -1 for anything else.
int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + kDecimalDigits;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + kDecimalDigits;
    return -1;
}

QDateTime localMidnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

// Events of one poll: a bare array, or the array in "events".
QJsonArray eventsOf(const QByteArray &body)
{
    const QJsonDocument document = parseJson(body);
    return document.isArray() ? document.array()
                              : document.object().value(QLatin1String("events")).toArray();
}

// Whether the server's calendar leaves the day out (no calendar counts as
// leaving it out).
bool calendarExcludes(const QJsonObject &event, const QString &dayText)
{
    const QJsonArray calendar = event.value(QLatin1String("calendar")).toArray();
    for (const QJsonValue &entry : calendar) {
        if (entry.toVariant().toString() == dayText)
            return false;
    }
    return true;
}

struct Polled {
    bool timeline = false; // a timeline of the day arrived
    bool absent = false;   // the calendar excludes the day
    Day runs;
};

// Seeks the token's stream to the day and polls its events until the day's
// timeline arrives, the calendar rules the day out or ten polls have passed.
Polled poll(const Server &server, const QString &token, const QDate &day, QString *error,
            const std::atomic<bool> *cancel)
{
    Polled polled;
    pause(kStartupSlices, cancel);
    QString ignored;
    call(server,
         QStringLiteral("/archive_command?command=seek&timestamp=%1&direction=1&token=%2")
             .arg(localMidnight(day).toSecsSinceEpoch())
             .arg(VendorHttp::encoded(token)),
         &ignored, cancel);

    for (int index = 0; index < kPolls; ++index) {
        if (cancel && cancel->load())
            break;
        pause(kPollSlices, cancel);
        Session current;
        if (!session(server, &current, error, cancel, false))
            break;
        const QByteArray body = httpGet(
            server,
            QStringLiteral("%1/archive_events?token=%2&sid=%3")
                .arg(server.base, VendorHttp::encoded(token), VendorHttp::encoded(current.sid)),
            &ignored, cancel);
        if (Trassir::dayEvents(body, day, &polled.runs, &polled.absent)) {
            polled.timeline = true;
            return polled;
        }
        if (index >= 1 && polled.absent)
            break;
    }
    return polled;
}

// Stops the token's archive stream. Without the caller's cancel flag: an
// aborted request would never reach the server; its 8 s limit bounds it.
void sendStop(const Server &server, const QString &token)
{
    QString ignored;
    call(server,
         QStringLiteral("/archive_command?command=stop&token=%1").arg(VendorHttp::encoded(token)),
         &ignored, nullptr);
}

} // namespace

QVector<QPair<int, int>> Trassir::decodeTimeline(const QString &text)
{
    QVector<QPair<int, int>> runs;
    int position = 0;
    int open = -1;
    for (const QChar c : text) {
        // Bits past the day's last second say nothing of the day; a run
        // still open there ends with the day.
        if (position >= kSecondsPerDay)
            break;
        const int digit = hexValue(c);
        if (digit < 0)
            continue;
        for (int bit = 1 << (kBitsPerDigit - 1); bit > 0; bit >>= 1) {
            const bool set = (digit & bit) != 0;
            if (set && open < 0) {
                open = position;
            } else if (!set && open >= 0) {
                runs.append({open, position});
                open = -1;
            }
            ++position;
        }
    }
    if (open >= 0)
        runs.append({open, position});
    return runs;
}

bool Trassir::dayEvents(const QByteArray &body, const QDate &day,
                        QVector<QPair<QDateTime, QDateTime>> *runs, bool *absent)
{
    const QString dayText = day.toString(kDayFormat);
    for (const QJsonValue &value : eventsOf(body)) {
        const QJsonObject event = value.toObject();
        const QString name = event.value(QLatin1String("event_name")).toString();
        if (name == QLatin1String("CalendarEvent")) {
            *absent = calendarExcludes(event, dayText);
        } else if (name == QLatin1String("TimelineEvent") &&
                   event.value(QLatin1String("day_start")).toString() == dayText) {
            const QDateTime midnight = localMidnight(day);
            const QString timeline = event.value(QLatin1String("timeline")).toString();
            for (const QPair<int, int> &run : decodeTimeline(timeline))
                runs->append({midnight.addSecs(run.first), midnight.addSecs(run.second)});
            return true;
        }
    }
    return false;
}

QVector<QPair<QDateTime, QDateTime>> Trassir::recordedDay(const DeviceInfo &device, int channel,
                                                          const QDate &day, QString *error,
                                                          const std::atomic<bool> *cancel)
{
    const Server server = Sdk::serverOf(device);
    const QString guid = guidOf(server, channel, error, cancel);
    if (guid.isEmpty())
        return Day();
    const QJsonObject reply = call(
        server,
        QStringLiteral("/get_video?channel=%1&container=mjpeg&stream=archive_main&framerate=60000"
                       "&quality=10")
            .arg(VendorHttp::encoded(guid)),
        error, cancel);
    const QString token = reply.value(QLatin1String("token")).toString();
    if (token.isEmpty()) {
        if (error->isEmpty())
            *error = tr("TRASSIR: нет доступа к архиву канала");
        return Day();
    }

    Polled polled;
    {
        const KeepAliveReader reader(server, token);
        polled = poll(server, token, day, error, cancel);
        sendStop(server, token);
    }
    if (!polled.timeline && !polled.absent && error->isEmpty())
        *error =
            tr("TRASSIR: сервер не прислал шкалу записей (воспроизведение — щелчком по шкале)");
    return polled.runs; // ascending, as the timeline's runs are
}
