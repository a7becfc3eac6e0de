#include "discovery/StatusMonitor.h"

#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "core/VendorProfile.h"
#include "discovery/ConnectionBudget.h"

#include <QMap>
#include <QStringList>
#include <QUrl>

namespace {

constexpr int kDefaultHttpPort = 80;
constexpr int kDefaultHttpsPort = 443;
constexpr int kDefaultRtspPort = 554;
constexpr int kDefaultRtspsPort = 322;

const QString kCustomVendor = QStringLiteral("custom");
const QString kOnvifVendor = QStringLiteral("onvif");

// The scheme's default port, or 0 for a scheme the monitor cannot probe.
int schemeDefaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http"))
        return kDefaultHttpPort;
    if (scheme == QLatin1String("https"))
        return kDefaultHttpsPort;
    if (scheme == QLatin1String("rtsps"))
        return kDefaultRtspsPort;
    if (scheme == QLatin1String("rtsp"))
        return kDefaultRtspPort;
    return 0;
}

// The port of a stream address, or of its scheme by default; 0 when the
// address is empty, unreadable or of a scheme the monitor cannot probe.
int addressPort(const QString &text)
{
    const QString address = text.trimmed();
    if (address.isEmpty())
        return 0;
    const QUrl url(address);
    if (!url.isValid())
        return 0;
    const int fallback = schemeDefaultPort(url.scheme().toLower());
    return fallback == 0 ? 0 : url.port(fallback);
}

// The address an ONVIF device plays first: its first channel's main stream.
QString firstOnvifAddress(const DeviceInfo &device)
{
    for (const StreamUris &uris : device.onvifUris) {
        if (!uris.main.trimmed().isEmpty())
            return uris.main;
    }
    return QString();
}

} // namespace

StatusMonitor::StatusMonitor(DeviceStore *store, QObject *parent)
    : StatusMonitor(store, parent, Timings())
{
}

StatusMonitor::StatusMonitor(DeviceStore *store, QObject *parent, const Timings &timings)
    : QObject(parent), store(store), timings(timings), timer(this)
{
    qRegisterMetaType<QVector<StatusChecker::Outcome>>();
    // A registry of thousands of devices must not hold a socket for each at
    // once: past the open-file limit a socket that cannot be made would
    // count as an offline device.
    checker = new StatusChecker(timings.connectTimeoutMs, maxConcurrentChecks());
    checker->moveToThread(&worker);
    connect(&worker, &QThread::finished, checker, &QObject::deleteLater);
    connect(checker, &StatusChecker::outcomes, this, &StatusMonitor::record);
    worker.setObjectName(QStringLiteral("status checks"));
    worker.start();

    timer.setInterval(timings.intervalMs);
    connect(&timer, &QTimer::timeout, this, &StatusMonitor::checkNow);
    timer.start();
    QTimer::singleShot(timings.firstCheckMs, this, &StatusMonitor::checkNow);
}

StatusMonitor::~StatusMonitor()
{
    // The worker's sockets go with the checker, their outcomes unrecorded.
    worker.quit();
    worker.wait();
}

int StatusMonitor::portOf(const DeviceInfo &device)
{
    if (VendorProfile::byKey(device.vendor).mjpegHttp)
        return device.httpPort < 1 ? kDefaultHttpPort : device.httpPort;
    // Custom and ONVIF devices play the addresses they hold, whatever their
    // RTSP port says (a camera may give its stream on any port).
    int port = 0;
    if (device.vendor == kCustomVendor)
        port = addressPort(device.customMain);
    else if (device.vendor == kOnvifVendor)
        port = addressPort(firstOnvifAddress(device));
    return port > 0 ? port : device.rtspPort;
}

void StatusMonitor::checkNow()
{
    if (busy)
        return;
    busy = true;

    // Devices behind one host and port share one connection. QMap keeps the
    // endpoints in a fixed order; the order of the outcomes does not matter.
    QMap<QString, QStringList> endpoints;
    for (const DeviceInfo &device : store->devices) {
        const QString endpoint = device.host + QLatin1Char(':') + QString::number(portOf(device));
        endpoints[endpoint].append(device.id);
    }
    if (endpoints.isEmpty()) {
        busy = false;
        return;
    }

    openEndpoints = endpoints.size();
    endpointDevices.clear();
    endpointDevices.reserve(endpoints.size());
    QVector<StatusChecker::Endpoint> targets;
    targets.reserve(endpoints.size());
    for (auto it = endpoints.cbegin(); it != endpoints.cend(); ++it) {
        // The last ":" separates the port, so IPv6 hosts stay whole.
        const int colon = it.key().lastIndexOf(QLatin1Char(':'));
        targets.append({it.key().left(colon), quint16(it.key().mid(colon + 1).toUInt())});
        endpointDevices.append(it.value());
    }
    StatusChecker *onWorker = checker;
    QMetaObject::invokeMethod(
        checker, [onWorker, targets] { onWorker->check(targets); }, Qt::QueuedConnection);
}

int StatusMonitor::maxConcurrentChecks()
{
    constexpr int kMost = 256;
    return ConnectionBudget::fit(kMost);
}

void StatusMonitor::record(const QVector<StatusChecker::Outcome> &batch)
{
    QString unchecked; // why some endpoints were not checked
    int uncheckedDevices = 0;
    for (const StatusChecker::Outcome &outcome : batch) {
        const QStringList &ids = endpointDevices.at(outcome.endpoint);
        if (!outcome.error.isEmpty()) {
            // Not checked says nothing of the device: it keeps its state.
            unchecked = outcome.error;
            uncheckedDevices += ids.size();
            continue;
        }
        for (const QString &id : ids)
            store->setOnline(id, outcome.online);
    }
    if (uncheckedDevices > 0)
        StreamLog::write(QStringLiteral("Проверка связи: %1 — не проверено устройств: %2, их "
                                        "состояние не изменено")
                             .arg(unchecked, QString::number(uncheckedDevices)));
    openEndpoints -= batch.size();
    if (openEndpoints == 0) {
        busy = false;
        endpointDevices.clear();
    }
}
