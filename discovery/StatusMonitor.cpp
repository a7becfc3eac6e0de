#include "discovery/StatusMonitor.h"

#include "core/DeviceStore.h"
#include "core/OpenFileLimit.h"
#include "core/VendorProfile.h"

#include <QMap>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>

namespace {

constexpr int kDefaultHttpPort = 80;
constexpr int kDefaultHttpsPort = 443;
constexpr int kDefaultRtspPort = 554;
constexpr int kDefaultRtspsPort = 322;

const QString kCustomVendor = QStringLiteral("custom");

// Marks a socket whose outcome has been taken, so that a late signal of the
// same socket (an error after the time-out, say) is not counted again.
constexpr char kDoneProperty[] = "statusDone";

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

} // namespace

StatusMonitor::StatusMonitor(DeviceStore *store, QObject *parent)
    : StatusMonitor(store, parent, Timings())
{
}

StatusMonitor::StatusMonitor(DeviceStore *store, QObject *parent, const Timings &timings)
    : QObject(parent), store(store), timings(timings), timer(this)
{
    timer.setInterval(timings.intervalMs);
    connect(&timer, &QTimer::timeout, this, &StatusMonitor::checkNow);
    timer.start();
    QTimer::singleShot(timings.firstCheckMs, this, &StatusMonitor::checkNow);
}

int StatusMonitor::portOf(const DeviceInfo &device)
{
    if (VendorProfile::byKey(device.vendor).mjpegHttp)
        return device.httpPort < 1 ? kDefaultHttpPort : device.httpPort;
    if (device.vendor != kCustomVendor)
        return device.rtspPort;

    const QString address = device.customMain.trimmed();
    if (address.isEmpty())
        return device.rtspPort;
    const QUrl url(address);
    if (!url.isValid())
        return device.rtspPort;
    const int fallback = schemeDefaultPort(url.scheme().toLower());
    if (fallback == 0)
        return device.rtspPort;
    return url.port(fallback);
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
    endpointQueue.clear();
    endpointQueue.reserve(endpoints.size());
    for (auto it = endpoints.cbegin(); it != endpoints.cend(); ++it)
        endpointQueue.append({it.key(), it.value()});
    nextEndpoint = 0;
    // A registry of thousands of devices must not hold a socket for each at
    // once: past the open-file limit a socket that cannot be made would
    // count as an offline device.
    const int concurrent = qMin(maxConcurrentChecks(), int(endpointQueue.size()));
    for (int i = 0; i < concurrent; ++i)
        startNextEndpoint();
}

int StatusMonitor::maxConcurrentChecks()
{
    constexpr unsigned long kShare = 4;
    constexpr unsigned long kLeast = 8;
    constexpr unsigned long kMost = 256;
    return int(qBound(kLeast, openFileLimit() / kShare, kMost));
}

void StatusMonitor::startNextEndpoint()
{
    if (nextEndpoint >= endpointQueue.size())
        return;
    const QString endpoint = endpointQueue.at(nextEndpoint).first;
    const QStringList deviceIds = endpointQueue.at(nextEndpoint).second;
    ++nextEndpoint;
    // The last ":" separates the port, so IPv6 hosts stay whole.
    const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
    const QString host = endpoint.left(colon);
    const quint16 port = quint16(endpoint.mid(colon + 1).toUInt());

    auto *socket = new QTcpSocket(this);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);

    const auto outcome = [this, socket, deviceIds](bool online) {
        if (socket->property(kDoneProperty).toBool())
            return;
        socket->setProperty(kDoneProperty, true);
        socket->abort();
        socket->deleteLater();
        finishEndpoint(deviceIds, online);
    };
    connect(socket, &QAbstractSocket::connected, this, [outcome] { outcome(true); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [outcome] { outcome(false); });
    connect(deadline, &QTimer::timeout, this, [outcome] { outcome(false); });

    deadline->start(timings.connectTimeoutMs);
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void StatusMonitor::finishEndpoint(const QStringList &deviceIds, bool online)
{
    for (const QString &id : deviceIds)
        store->setOnline(id, online);
    if (--openEndpoints == 0) {
        busy = false;
        endpointQueue.clear();
        return;
    }
    startNextEndpoint();
}
