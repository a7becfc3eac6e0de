#include "discovery/DeviceProbe.h"

#include "core/ChannelRange.h"
#include "core/StreamLog.h"
#include "core/UrlHost.h"
#include "core/VendorProfile.h"
#include "protocols/DeviceHttp.h"
#include "protocols/Everfocus.h"
#include "protocols/XmeyeConnection.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

const QString kAuto = QStringLiteral("auto");
const QString kOnvifPrefix = QStringLiteral("onvif:");
const QString kWrongWord = QStringLiteral("неверный");
const char kCheckDone[] = "done";

// The fixed ports of the scan, after the HTTP port and before the service port.
const QVector<int> kScanPorts = {80,    8080, 8899, 2020,  88,   34567,
                                 37777, 8000, 554,  10554, 8554, 555};
const QVector<int> kOnvifPorts = {8899, 80, 8080, 2020, 88}; // after the HTTP port
const QVector<int> kRtspPorts = {554, 10554, 8554, 88};
const QVector<int> kMjpegPorts = {80, 8080, 88}; // after the HTTP port
// The RTSP port of an identified device, when its profile's is closed.
const QVector<int> kRtspFallbackPorts = {554, 10554, 8554, 555, 88};

constexpr int kHikvisionPort = 8000;
constexpr int kPortCheckMs = 1500;

void appendOnce(QStringList &plan, const QString &step)
{
    if (!plan.contains(step))
        plan.append(step);
}

bool anyOpen(const QSet<int> &open, const QVector<int> &ports)
{
    for (int port : ports) {
        if (open.contains(port))
            return true;
    }
    return false;
}

// Counts a device reports pass the registry's channel clamp; names and
// pairs beyond it go.
void clampChannels(ProbeResult &r)
{
    r.channels = qMin(r.channels, kMaxChannels);
    for (auto it = r.channelNames.begin(); it != r.channelNames.end();) {
        if (it.key() < 1 || it.key() > kMaxChannels)
            it = r.channelNames.erase(it);
        else
            ++it;
    }
    if (r.streams.size() > kMaxChannels)
        r.streams.resize(kMaxChannels);
}

} // namespace

DeviceProbe::DeviceProbe(QObject *parent) : QObject(parent) {}

DeviceProbe::~DeviceProbe()
{
    gone->store(true);
}

QVector<int> DeviceProbe::candidatePorts(int httpPort, int servicePort)
{
    QVector<int> ports{httpPort};
    ports += kScanPorts;
    if (servicePort > 0)
        ports.append(servicePort);
    QVector<int> unique;
    for (int port : ports) {
        if (port > 0 && !unique.contains(port))
            unique.append(port);
    }
    return unique;
}

QStringList DeviceProbe::plan(const QSet<int> &open, int httpPort, int servicePort)
{
    QStringList plan;
    if (open.contains(Everfocus::kPort)) {
        plan.append(QStringLiteral("everfocus"));
        plan.append(QStringLiteral("dahua"));
    }
    if (open.contains(kHikvisionPort))
        appendOnce(plan, QStringLiteral("hik"));
    const bool ownXmeyePort = servicePort > 0 && servicePort != Everfocus::kPort &&
                              servicePort != kHikvisionPort && open.contains(servicePort);
    if (open.contains(Xmeye::kPort) || ownXmeyePort)
        plan.append(QStringLiteral("xmeye"));
    if (open.contains(httpPort)) {
        appendOnce(plan, QStringLiteral("dahua"));
        appendOnce(plan, QStringLiteral("hik"));
    }
    for (int port : QVector<int>{httpPort} + kOnvifPorts) {
        if (open.contains(port))
            appendOnce(plan, kOnvifPrefix + QString::number(port));
    }
    if (plan.isEmpty())
        plan = QStringList{QStringLiteral("dahua"), QStringLiteral("hik"), QStringLiteral("xmeye"),
                           kOnvifPrefix + QString::number(httpPort)};
    if (anyOpen(open, kRtspPorts))
        plan.append(QStringLiteral("rtsp"));
    if (anyOpen(open, QVector<int>{httpPort} + kMjpegPorts))
        plan.append(QStringLiteral("mjpeg"));
    return plan;
}

void DeviceProbe::start(const QString &host, int httpPort, const QString &user,
                        const QString &password, const QString &vendor)
{
    this->host = host;
    this->httpPort = httpPort;
    this->user = user;
    this->password = password;
    this->vendor = vendor;
    // A password typed for a device not yet saved reaches the log as well.
    StreamLog::addSecret(password);
    result = ProbeResult();
    steps.clear();
    errors.clear();
    openPorts.clear();
    onvifPort = 0;
    running = true;

    automatic = vendor.isEmpty() || vendor == kAuto;
    if (automatic) {
        scanPorts();
        return;
    }
    if (vendor == QLatin1String("xiongmai"))
        tryXmeye();
    else if (vendor == QLatin1String("trassir_server"))
        tryTrassir();
    else if (vendor == QLatin1String("echd"))
        tryEchd();
    else if (vendor == QLatin1String("everfocus"))
        tryEverfocus();
    else if (vendor == QLatin1String("hikvision") || vendor == QLatin1String("hikvision_old"))
        tryHikvision();
    else if (vendor == QLatin1String("dahua") || vendor == QLatin1String("rvi"))
        tryDahua();
    else
        tryOnvif();
}

void DeviceProbe::scanPorts()
{
    emit progress(tr("Проверка портов устройства…"));
    const QVector<int> ports = candidatePorts(httpPort, servicePort);
    // Every check is counted before the first starts: one that fails at once
    // cannot bring the count to zero while others are still to come.
    pendingChecks = ports.size();
    for (int port : ports) {
        auto *socket = new QTcpSocket(this);
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        const auto report = [this, socket, port](bool open) {
            if (socket->property(kCheckDone).toBool())
                return;
            socket->setProperty(kCheckDone, true);
            if (open)
                openPorts.insert(port);
            socket->abort();
            socket->deleteLater();
            if (--pendingChecks == 0) {
                steps = plan(openPorts, httpPort, servicePort);
                nextStep();
            }
        };
        connect(socket, &QTcpSocket::connected, this, [report] { report(true); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [report] { report(false); });
        connect(timer, &QTimer::timeout, this, [report] { report(false); });
        socket->connectToHost(host, quint16(port));
        timer->start(kPortCheckMs);
    }
}

void DeviceProbe::nextStep()
{
    if (!errors.isEmpty() && errors.last().contains(kWrongWord, Qt::CaseInsensitive) &&
        !steps.isEmpty()) {
        steps.clear();
        errors.append(tr("Проверки остановлены после неверного пароля, чтобы устройство не "
                         "заблокировало учётную запись."));
    }
    if (steps.isEmpty()) {
        result.ok = false;
        result.error = errors.isEmpty() ? tr("Устройство не ответило ни по одному протоколу")
                                        : errors.join(QLatin1Char('\n'));
        done();
        return;
    }
    startStep(steps.takeFirst());
}

void DeviceProbe::startStep(const QString &name)
{
    if (name.startsWith(kOnvifPrefix)) {
        onvifPort = name.mid(kOnvifPrefix.size()).toInt();
        tryOnvif();
    } else if (name == QLatin1String("everfocus")) {
        tryEverfocus();
    } else if (name == QLatin1String("dahua")) {
        tryDahua();
    } else if (name == QLatin1String("hik")) {
        tryHikvision();
    } else if (name == QLatin1String("xmeye")) {
        tryXmeye();
    } else if (name == QLatin1String("rtsp")) {
        tryRtspGuess();
    } else if (name == QLatin1String("mjpeg")) {
        tryHttpMjpeg();
    }
}

void DeviceProbe::failStep(const QString &text, Step fallback)
{
    errors.append(text);
    if (automatic)
        nextStep();
    else
        (this->*fallback)();
}

void DeviceProbe::endWithErrors()
{
    result.ok = false;
    result.error = errors.join(QLatin1Char('\n'));
    done();
}

void DeviceProbe::done()
{
    if (!running)
        return;
    running = false;
    if (!result.ok && result.error.isEmpty())
        result.error = errors.join(QLatin1Char('\n'));
    if (result.ok && automatic)
        completePorts();
    clampChannels(result);
    emit finished(result);
}

void DeviceProbe::completePorts()
{
    const VendorProfile &profile = VendorProfile::byKey(result.vendorKey);
    // An ONVIF device named its stream address, port included: no port the
    // scan found open knows better.
    const bool named = result.vendorKey == QLatin1String("onvif") && result.rtspPort > 0;
    if (!named && profile.rtspPort > 0 && isOpen(profile.rtspPort)) {
        result.rtspPort = profile.rtspPort;
    } else if (!named) {
        for (int port : kRtspFallbackPorts) {
            if (isOpen(port)) {
                result.rtspPort = port;
                break;
            }
        }
    }
    if (result.servicePort == 0 && profile.port > 0 && isOpen(profile.port))
        result.servicePort = profile.port;
}

void DeviceProbe::get(const QString &path,
                      std::function<void(const DeviceHttp::Answer &answer)> done)
{
    QUrl url(QStringLiteral("http://device") + path, QUrl::TolerantMode);
    UrlHost::set(url, host);
    url.setPort(httpPort);
    DeviceHttp::get(this, url, user, password, requestTimeoutMs, std::move(done));
}
