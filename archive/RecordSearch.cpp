#include "archive/RecordSearch.h"

#include "archive/ArchiveInternal.h"
#include "archive/RecServer.h"
#include "archive/RecordDay.h"
#include "core/Channel.h"
#include "core/WorkerThreads.h"
#include "protocols/DeviceHttp.h"
#include "protocols/Echd.h"
#include "protocols/Everfocus.h"
#include "protocols/HiChip.h"
#include "protocols/OnvifClient.h"
#include "protocols/Trassir.h"
#include "protocols/Xmeye.h"

#include <QPointer>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int kDefaultRequestTimeoutMs = 15000;
const char kDebugVar[] = "VISTORA_DEBUG";

int g_requestTimeoutMs = kDefaultRequestTimeoutMs;
RecordSearch::DayQuery g_dayQuery; // test seam; GUI thread writes, before any search

QVector<RecordSegment> asSegments(const QVector<QPair<QDateTime, QDateTime>> &intervals)
{
    QVector<RecordSegment> segments;
    segments.reserve(intervals.size());
    for (const auto &interval : intervals)
        segments.append({interval.first, interval.second, RecordSegment::Continuous});
    return segments;
}

// Most adapters' errors count only when they found nothing.
RecordSearch::WorkerDay errorWhenEmpty(QVector<RecordSegment> segments, const QString &error)
{
    RecordSearch::WorkerDay day;
    day.error = segments.isEmpty() ? error : QString();
    day.segments = std::move(segments);
    return day;
}

// The blocking day query of a worker-thread vendor.
RecordSearch::WorkerDay vendorDay(Archive::SearchKind kind, const DeviceInfo &device, int channel,
                                  const QDate &date, const std::atomic<bool> *cancel)
{
    QString error;
    switch (kind) {
    case Archive::SearchKind::Trassir: {
        // TRASSIR's error stands beside what it found.
        RecordSearch::WorkerDay day;
        day.segments = asSegments(Trassir::recordedDay(device, channel, date, &error, cancel));
        day.error = error;
        return day;
    }
    case Archive::SearchKind::Echd:
        return errorWhenEmpty(asSegments(Echd::recordedDay(device, channel, date, &error, cancel)),
                              error);
    case Archive::SearchKind::HiChip: {
        // A recording that ran over midnight sits in the previous day's folder.
        QVector<HiChip::File> files = HiChip::recordedDay(device, date.addDays(-1), &error, cancel);
        if (!cancel->load())
            files += HiChip::recordedDay(device, date, &error, cancel);
        QVector<RecordSegment> segments;
        for (const HiChip::File &file : files)
            segments.append({file.start, file.end,
                             file.alarm ? RecordSegment::Alarm : RecordSegment::Continuous});
        return errorWhenEmpty(segments, error);
    }
    case Archive::SearchKind::Everfocus: {
        QVector<RecordSegment> segments;
        for (const Everfocus::Span &span :
             Everfocus::recordedDay(device, channel, date, &error, cancel)) {
            const int kind = span.kind == 2   ? RecordSegment::Alarm
                             : span.kind == 1 ? RecordSegment::Motion
                                              : RecordSegment::Continuous;
            segments.append({span.from, span.to, kind});
        }
        return errorWhenEmpty(segments, error);
    }
    case Archive::SearchKind::Xmeye:
        return errorWhenEmpty(
            asSegments(Xmeye::recordedDay(device, channel, date, &error, cancel)), error);
    default:
        return RecordSearch::WorkerDay();
    }
}

} // namespace

void RecordSearch::setDayQueryForTests(DayQuery query)
{
    g_dayQuery = std::move(query);
}

void RecordSearch::setRequestTimeoutForTests(int ms)
{
    g_requestTimeoutMs = ms > 0 ? ms : kDefaultRequestTimeoutMs;
}

RecordSearch::RecordSearch(QObject *parent) : QObject(parent) {}

RecordSearch::~RecordSearch()
{
    cancel();
}

void RecordSearch::start(const DeviceInfo &device, int channel, const QDate &date,
                         Archive::Source source)
{
    cancel();
    dev = device;
    this->channel = channel;
    this->date = date;
    segments.clear();
    warning.clear();
    done = false;
    probed = false;

    if (source == Archive::Server) {
        startServer();
        return;
    }
    const Archive::SearchKind kind = Archive::searchKind(dev.vendor);
    switch (kind) {
    case Archive::SearchKind::Dahua:
        dahuaCreate();
        return;
    case Archive::SearchKind::Hikvision:
        hikSearch(0);
        return;
    case Archive::SearchKind::Onvif:
        onvifSearch();
        return;
    case Archive::SearchKind::Trassir:
    case Archive::SearchKind::Echd:
    case Archive::SearchKind::HiChip:
    case Archive::SearchKind::Everfocus:
    case Archive::SearchKind::Xmeye:
        startWorker(kind);
        return;
    case Archive::SearchKind::None:
        break;
    }
    finish(tr("Для этого типа устройства просмотр архива пока не поддерживается"));
}

void RecordSearch::cancel()
{
    ++generation;
    if (cancelFlag)
        cancelFlag->store(true);
    if (onvif)
        onvifRelease();
    if (!done && dev.vendor == QLatin1String("dahua"))
        dahuaClose();
    dahuaObject.clear();
    done = true;
}

void RecordSearch::startServer()
{
    RecServer *server = RecServer::instance();
    if (!server) {
        finish(tr("Служба записи: %1").arg(tr("нет связи")));
        return;
    }
    if (server->state != RecServer::Running) {
        finish(tr("Служба записи: %1").arg(server->stateText()));
        return;
    }
    const QPointer<RecordSearch> self(this);
    const int asked = generation;
    server->day(channelId(dev.id, channel), date,
                [self, asked](const QVector<RecordSegment> &found, const QString &error) {
                    if (!self || self->generation != asked || self->done)
                        return;
                    self->segments = found;
                    self->finish(error);
                });
}

void RecordSearch::startWorker(Archive::SearchKind kind)
{
    // A thread still running keeps its own flag; this search gets a fresh one.
    cancelFlag = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> flag = cancelFlag;
    const QPointer<RecordSearch> self(this);
    const int asked = generation;
    const DayQuery query = g_dayQuery;
    const DeviceInfo device = dev;
    const int channelNo = channel;
    const QDate day = date;
    WorkerThreads::start([self, flag, asked, query, kind, device, channelNo, day] {
        WorkerDay found = query ? query(device, channelNo, day, flag.get())
                                : vendorDay(kind, device, channelNo, day, flag.get());
        if (flag->load())
            return;
        WorkerThreads::handBack(self, [asked, found](RecordSearch *search) {
            if (search->generation != asked || search->done)
                return;
            search->segments += found.segments;
            search->finish(found.error);
        });
    });
}

void RecordSearch::request(const QString &path, const QByteArray &body, Handler handler)
{
    const QUrl url(QStringLiteral("http://%1:%2%3").arg(dev.host).arg(dev.httpPort).arg(path),
                   QUrl::TolerantMode);
    const int asked = generation;
    const QPointer<RecordSearch> self(this);
    const QByteArray method = body.isNull() ? QByteArrayLiteral("GET") : QByteArrayLiteral("POST");
    DeviceHttp::send(this, method, url, body, QByteArrayLiteral("application/xml"), dev.user,
                     dev.password, g_requestTimeoutMs,
                     [self, asked, url, handler](const DeviceHttp::Answer &answer) {
                         if (!self || self->generation != asked)
                             return;
                         const int status = answer.status > 0 ? answer.status : -1;
                         if (qEnvironmentVariableIsSet(kDebugVar)) {
                             std::fprintf(
                                 stderr, "archive: %s -> %d %s\n",
                                 url.toString(QUrl::RemoveUserInfo).toLocal8Bit().constData(),
                                 status, answer.error.toLocal8Bit().constData());
                             std::fflush(stderr);
                         }
                         handler(status, answer.body);
                     });
}

void RecordSearch::finish(const QString &error)
{
    if (done)
        return;
    if (dev.vendor == QLatin1String("dahua") && !dahuaObject.isEmpty())
        dahuaClose();
    done = true;

    const RecordDay::Normalised day = RecordDay::normalise(segments, date);
    if (day.overlongStart.isValid())
        warning = tr("запись на устройстве начата %1 (сбитые часы?) — воспроизведение может "
                     "показывать не то время. Проверьте время устройства и отформатируйте "
                     "карту памяти")
                      .arg(day.overlongStart.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    emit finished(day.segments, error);
}
