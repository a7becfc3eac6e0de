// What the details collector makes of a device's answers: the input is the
// answers, one per request in the order the collector asks (separated by
// "\n====\n"; "!401\n" and the like in front give a status, an empty answer
// is a 404), for a Hikvision, Dahua or ONVIF device. Whatever they hold, the
// collection ends once, every request stays on the device (a text the
// device reports cannot move one elsewhere), the channels come once each in
// order within the bound, the configured ones among them, the sections and
// disks keep their bounds and rows their trimmed values, every faulty disk
// is reported, and a Hikvision disk list written in the device's form reads
// back as written.

#include "fuzz/Fuzz.h"

#include "core/ChannelRange.h"
#include "details/DetailsCollector.h"

#include <QUrl>

#include <algorithm>
#include <limits>

namespace {

const QString kHost = QStringLiteral("127.0.0.5");
const QDateTime kNow(QDate(2026, 3, 17), QTime(12, 0), Qt::UTC);
const QByteArray kSeparator = "\n====\n";
constexpr int kMaxRequests = 64 + kMaxDisks; // the steps of a branch and a SMART query per disk

} // namespace

// Answers the collector's requests in the device's place, synchronously.
class DetailsCollectorFuzz {
public:
    struct Run {
        DeviceDetails details;
        int finished = 0;
        QStringList paths; // HTTP GETs
        QStringList urls;  // ONVIF calls
    };

    static Run run(const DeviceInfo &device, bool disks, const QList<QByteArray> &answers)
    {
        Run out;
        DetailsCollector collector;
        collector.now = [] { return kNow; };
        int next = 0;
        const auto answer = [&](int *status) {
            *status = 0; // no answer
            if (next >= answers.size() || out.paths.size() + out.urls.size() > kMaxRequests)
                return QByteArray();
            QByteArray body = answers.at(next++);
            *status = body.isEmpty() ? 404 : 200;
            if (body.size() >= 4 && body.at(0) == '!') {
                *status = body.mid(1, 3).toInt();
                body = body.mid(body.at(4) == '\n' ? 5 : 4);
            }
            return body;
        };
        collector.link.get = [&](const QString &path, const DetailsCollector::HttpDone &done) {
            out.paths << path;
            int status = 0;
            const QByteArray body = answer(&status);
            done(status, body);
        };
        collector.link.clock = [&](const std::function<void(const QByteArray &)> &done) {
            int status = 0;
            const QByteArray body = answer(&status);
            done(status == 200 ? body : QByteArray());
        };
        collector.link.call = [&](const QString &url, const QString &,
                                  const DetailsCollector::CallDone &done) {
            out.urls << url;
            int status = 0;
            const QByteArray body = answer(&status);
            done(status == 200, body,
                 status == 200 ? QString() : QStringLiteral("HTTP %1").arg(status));
        };
        QObject::connect(&collector, &DetailsCollector::finished,
                         [&out](const DeviceDetails &details) {
                             out.details = details;
                             ++out.finished;
                         });
        if (disks)
            collector.startDisks(device);
        else
            collector.start(device);
        return out;
    }
};

namespace {

void checkRows(const DetailRows &rows, const char *section)
{
    FUZZ_ASSERT(rows.size() <= kMaxSectionRows,
                QStringLiteral("%1: %2 rows").arg(QLatin1String(section)).arg(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const QPair<QString, QString> &row = rows.at(i);
        FUZZ_ASSERT(!row.first.isEmpty(), QLatin1String(section));
        // The ONVIF host name comes first even when the device names none.
        if (i == 0 && row.first == QStringLiteral("Имя хоста"))
            continue;
        FUZZ_ASSERT(
            !row.second.isEmpty() && row.second == row.second.trimmed(),
            QStringLiteral("%1: %2 = [%3]").arg(QLatin1String(section), row.first, row.second));
    }
}

void checkRun(const DeviceInfo &device, const DetailsCollectorFuzz::Run &run)
{
    const DeviceDetails &d = run.details;
    FUZZ_ASSERT(run.finished == 1, QStringLiteral("finished %1 times").arg(run.finished));
    FUZZ_ASSERT(run.paths.size() + run.urls.size() <= kMaxRequests + 1,
                QStringLiteral("%1 requests").arg(run.paths.size() + run.urls.size()));
    for (const QString &path : run.paths) {
        const QUrl url(QStringLiteral("http://%1:%2%3").arg(kHost).arg(device.httpPort).arg(path));
        FUZZ_ASSERT(path.startsWith(QLatin1Char('/')) && url.host() == kHost &&
                        url.port() == device.httpPort && url.userInfo().isEmpty(),
                    QStringLiteral("GET [%1]").arg(path));
    }
    for (const QString &address : run.urls) {
        const QUrl url(address);
        FUZZ_ASSERT(url.host() == kHost, QStringLiteral("ONVIF call to [%1]").arg(address));
    }
    FUZZ_ASSERT(!d.ok || d.error.isEmpty(), d.error);
    FUZZ_ASSERT(d.source.isEmpty() || d.source == QLatin1String("Hikvision ISAPI") ||
                    d.source == QLatin1String("Dahua HTTP API") ||
                    d.source == QLatin1String("ONVIF"),
                d.source);
    checkRows(d.info, "info");
    checkRows(d.status, "status");
    checkRows(d.network, "network");
    checkRows(d.time, "time");

    int previous = std::numeric_limits<int>::min();
    bool offline = false;
    for (const ChannelDetail &c : d.channels) {
        FUZZ_ASSERT(c.number > previous,
                    QStringLiteral("channel %1 after %2").arg(c.number).arg(previous));
        previous = c.number;
        FUZZ_ASSERT(c.online >= -1 && c.online <= 1, QString::number(c.online));
        offline = offline || c.online == 0;
    }
    FUZZ_ASSERT(d.channels.size() <= kMaxChannels + device.channels,
                QStringLiteral("%1 channels").arg(d.channels.size()));
    for (int i = 0; i < device.channels; ++i) {
        const int number = device.firstChannel + i;
        FUZZ_ASSERT(std::any_of(d.channels.begin(), d.channels.end(),
                                [number](const ChannelDetail &c) { return c.number == number; }),
                    QStringLiteral("configured channel %1 missing").arg(number));
    }
    FUZZ_ASSERT(offline == (!d.warnings.isEmpty() &&
                            d.warnings.first().startsWith(QStringLiteral("Нет связи с каналами"))),
                QStringLiteral("offline channels and the warning disagree"));

    FUZZ_ASSERT(d.disks.size() <= kMaxDisks, QStringLiteral("%1 disks").arg(d.disks.size()));
    // A refused storage query never counts as asked; a Dahua recorder's
    // disks may come from its second storage query.
    FUZZ_ASSERT(!d.disksQueried ||
                    (d.disksStatus != 401 && d.disksStatus != 403 &&
                     (d.source != QLatin1String("Hikvision ISAPI") || d.disksStatus == 200)),
                QString::number(d.disksStatus));
    int faulty = 0;
    for (const DiskDetail &disk : d.disks) {
        FUZZ_ASSERT(
            disk.totalMB >= -1 && disk.freeMB >= -1,
            QStringLiteral("%1: %2 / %3 MB").arg(disk.name).arg(disk.freeMB).arg(disk.totalMB));
        FUZZ_ASSERT(disk.installed || !disk.fault, disk.name);
        faulty += disk.fault ? 1 : 0;
    }
    FUZZ_ASSERT(d.faults.size() >= faulty,
                QStringLiteral("%1 faulty disks, %2 faults").arg(faulty).arg(d.faults.size()));
}

// A Hikvision disk list of up to eight disks from the input's bytes, read
// by the storage query: each disk as written.
void checkHikDisks(const uint8_t *data, size_t size)
{
    static const char *const words[] = {"ok",       "idle",        "error",
                                        "notexist", "smartFailed", "offline"};
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><storage><hddList>");
    struct Disk {
        QString name;
        qint64 total;
        qint64 free;
        QString word;
    };
    QVector<Disk> disks;
    for (size_t at = 0; at + 4 <= size && disks.size() < 8; at += 4) {
        const Disk disk{QStringLiteral("HDD-%1").arg(data[at]), qint64(data[at + 1]) * 1000,
                        qint64(data[at + 2]) * 100, QLatin1String(words[data[at + 3] % 6])};
        disks << disk;
        xml += QStringLiteral("<hdd><id>%1</id><hddName>%2</hddName><hddPath></hddPath>"
                              "<hddType>SATA</hddType><status>%3</status><capacity>%4</capacity>"
                              "<freeSpace>%5</freeSpace><property>RW</property></hdd>")
                   .arg(disks.size())
                   .arg(disk.name, disk.word)
                   .arg(disk.total)
                   .arg(disk.free);
    }
    xml += QStringLiteral("</hddList></storage>");
    DeviceInfo device;
    device.vendor = QStringLiteral("hikvision");
    device.type = QStringLiteral("NVR");
    device.host = kHost;
    const DetailsCollectorFuzz::Run run = DetailsCollectorFuzz::run(device, true, {xml.toUtf8()});
    checkRun(device, run);
    const DeviceDetails &d = run.details;
    FUZZ_ASSERT(d.disksQueried && d.disks.size() == disks.size(),
                QStringLiteral("%1 disks written, %2 read").arg(disks.size()).arg(d.disks.size()));
    for (int i = 0; i < disks.size(); ++i) {
        const Disk &w = disks.at(i);
        const DiskDetail &r = d.disks.at(i);
        const bool absent = w.word == QLatin1String("notexist") ||
                            (w.word == QLatin1String("offline") && w.total <= 0);
        const bool fault =
            !absent && w.word != QLatin1String("ok") && w.word != QLatin1String("idle");
        FUZZ_ASSERT(r.name == w.name && r.totalMB == w.total && r.freeMB == w.free &&
                        r.installed == !absent && r.fault == fault,
                    QStringLiteral("%1 %2/%3 %4 read as %5 %6/%7 %8")
                        .arg(w.name)
                        .arg(w.free)
                        .arg(w.total)
                        .arg(w.word, r.name)
                        .arg(r.freeMB)
                        .arg(r.totalMB)
                        .arg(r.status));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 1)
        return 0;
    const uint8_t head = data[0];
    static const char *const vendors[] = {"hikvision", "dahua", "onvif"};
    DeviceInfo device;
    device.vendor = QLatin1String(vendors[qMin(head & 3, 2)]);
    device.type = head & 8 ? QStringLiteral("IPC") : QStringLiteral("NVR");
    device.host = kHost;
    device.httpPort = 8080;
    device.channels = (head >> 4) % 5;
    device.firstChannel = 1;
    const QByteArray rest = Fuzz::bytes(data + 1, size - 1);
    QList<QByteArray> answers;
    for (int at = 0; at <= rest.size();) {
        int end = rest.indexOf(kSeparator, at);
        if (end < 0)
            end = rest.size();
        answers << rest.mid(at, end - at);
        at = end + kSeparator.size();
    }
    checkRun(device, DetailsCollectorFuzz::run(device, (head & 4) != 0, answers));
    checkHikDisks(data + 1, size - 1);
    return 0;
}
