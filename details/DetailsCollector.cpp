#include "details/DetailsCollector.h"

#include "core/ChannelRange.h"
#include "details/DetailsReply.h"
#include "protocols/DeviceHttp.h"
#include "protocols/OnvifClient.h"

#include <QUrl>

#include <algorithm>

using DetailsReply::add;

namespace {

constexpr int kHttpTimeoutMs = 7000;
constexpr int kSoapTimeoutMs = 8000;
constexpr qint64 kClockSameSeconds = 3;
constexpr qint64 kClockWarnSeconds = 120;
constexpr qint64 kSecondsPerMinute = 60;

} // namespace

DetailsCollector::DetailsCollector(QObject *parent)
    : QObject(parent), now([] { return QDateTime::currentDateTimeUtc(); })
{
    link.get = [this](const QString &path, HttpDone done) {
        const QUrl url(
            QStringLiteral("http://%1:%2%3").arg(device.host).arg(device.httpPort).arg(path));
        DeviceHttp::get(
            this, url, device.user, device.password, kHttpTimeoutMs,
            [done](const DeviceHttp::Answer &answer) { done(answer.status, answer.body); });
    };
    // The ONVIF branch makes the client before its first request.
    link.clock = [this](std::function<void(const QByteArray &clock)> done) {
        onvifClient->syncClock(std::move(done));
    };
    link.call = [this](const QString &url, const QString &body, CallDone done) {
        onvifClient->call(url, body, true, std::move(done), QString(), QString(), kSoapTimeoutMs);
    };
}

// Network managers, pending replies and the ONVIF client are children: they
// go with the collector and no callback runs afterwards.
DetailsCollector::~DetailsCollector() = default;

void DetailsCollector::reset(const DeviceInfo &info)
{
    device = info;
    details = DeviceDetails();
    channelMap.clear();
    apiFailures.clear();
    queue.clear();
    apis.clear();
    done = false;
}

void DetailsCollector::start(const DeviceInfo &info)
{
    reset(info);
    const QString &vendor = device.vendor;
    if (vendor == QLatin1String("hikvision") || vendor == QLatin1String("hikvision_old")) {
        apis = QStringList{QStringLiteral("hik"), QStringLiteral("onvif")};
    } else if (vendor == QLatin1String("dahua") || vendor == QLatin1String("rvi")) {
        apis = QStringList{QStringLiteral("dahua"), QStringLiteral("hik"), QStringLiteral("onvif")};
    } else if (vendor == QLatin1String("trassir_server")) {
        apiFailures << tr("Для TRASSIR Server технические сведения пока не собираются. Каналы и "
                          "их названия — кнопка «Определить» в настройках устройства");
    } else {
        apis = QStringList{QStringLiteral("onvif"), QStringLiteral("dahua"), QStringLiteral("hik")};
    }
    tryNext();
}

void DetailsCollector::startDisks(const DeviceInfo &info)
{
    reset(info);
    const QString &vendor = device.vendor;
    if (vendor == QLatin1String("hikvision") || vendor == QLatin1String("hikvision_old")) {
        details.source = QStringLiteral("Hikvision ISAPI");
        hikDisks();
    } else if (vendor == QLatin1String("dahua")) {
        details.source = QStringLiteral("Dahua HTTP API");
        dahuaDisks();
    } else {
        details.ok = false;
        finish();
        return;
    }
    next();
}

void DetailsCollector::tryNext()
{
    if (apis.isEmpty()) {
        details.ok = false;
        details.error = apiFailures.join(QLatin1Char('\n'));
        finish();
        return;
    }
    const QString api = apis.takeFirst();
    if (api == QLatin1String("hik"))
        hikvision();
    else if (api == QLatin1String("dahua"))
        dahua();
    else
        onvif();
}

void DetailsCollector::get(const QString &path, HttpDone done)
{
    link.get(path, std::move(done));
}

void DetailsCollector::step(const QString &path, HttpDone done)
{
    queue.append([this, path, done] {
        get(path, [this, done](int status, const QByteArray &body) {
            done(status, body);
            next();
        });
    });
}

QString DetailsCollector::deviceServiceUrl() const
{
    return QStringLiteral("http://%1:%2/onvif/device_service")
        .arg(device.host)
        .arg(device.httpPort);
}

void DetailsCollector::soap(const QString &url, const QString &body, SoapDone done)
{
    queue.append([this, url, body, done] {
        link.call(url.isEmpty() ? deviceServiceUrl() : url, body,
                  [this, done](bool ok, const QByteArray &reply, const QString &) {
                      done(ok, reply);
                      next();
                  });
    });
}

void DetailsCollector::task(std::function<void()> item)
{
    queue.append(std::move(item));
}

void DetailsCollector::next()
{
    if (queue.isEmpty()) {
        details.ok = true;
        finish();
        return;
    }
    const std::function<void()> item = queue.takeFirst();
    item();
}

void DetailsCollector::noteFail(const QString &label, int status)
{
    switch (status) {
    case 200:
        return;
    case 400:
    case 404:
    case 501:
        details.notes << tr("%1: устройство не поддерживает запрос").arg(label);
        return;
    case 401:
    case 403:
        details.notes << tr("%1: нет прав у пользователя «%2»").arg(label, device.user);
        return;
    case 0:
        details.notes << tr("%1: нет ответа (%2)").arg(label, tr("тайм-аут"));
        return;
    default:
        details.notes << tr("%1: нет ответа (%2)").arg(label).arg(status);
    }
}

void DetailsCollector::noteUnreadable(const QString &label)
{
    details.notes << tr("%1: ответ устройства не разобран").arg(label);
}

void DetailsCollector::checkClock(const QDateTime &deviceTime)
{
    if (!deviceTime.isValid())
        return;
    const qint64 ahead = now().secsTo(deviceTime);
    const qint64 amount = qAbs(ahead);
    QString text;
    if (amount < kClockSameSeconds) {
        text = tr("совпадает");
    } else {
        const QString size = amount >= kClockWarnSeconds
                                 ? tr("%1 мин").arg(amount / kSecondsPerMinute)
                                 : tr("%1 с").arg(amount);
        text = ahead > 0 ? tr("спешит на %1").arg(size) : tr("отстаёт на %1").arg(size);
    }
    add(details.time, tr("Сравнение с часами ПК"), text);
    if (amount >= kClockWarnSeconds)
        details.warnings << tr("Часы устройства %1 — проверьте NTP и часовой пояс").arg(text);
}

ChannelDetail &DetailsCollector::chan(int number)
{
    const auto found = channelMap.find(number);
    if (found != channelMap.end())
        return found.value();
    // The configured channels always get their entry; of the others a
    // device makes at most kMaxChannels, however many its answers list.
    if (number < 0 || (channelMap.size() >= kMaxChannels && !hasChannel(device, number))) {
        discarded = ChannelDetail();
        return discarded;
    }
    ChannelDetail &entry = channelMap[number];
    entry.number = number;
    return entry;
}

void DetailsCollector::finish()
{
    if (done)
        return;
    done = true;
    for (int i = 0; i < device.channels; ++i)
        chan(device.firstChannel + i);

    QStringList offline;
    for (const ChannelDetail &channel : qAsConst(channelMap)) {
        details.channels << channel;
        if (channel.online == 0)
            offline << QString::number(channel.number);
    }
    if (!offline.isEmpty())
        details.warnings.prepend(
            tr("Нет связи с каналами: %1").arg(offline.join(QStringLiteral(", "))));

    bool anyInstalled = false;
    for (const DiskDetail &disk : qAsConst(details.disks)) {
        anyInstalled = anyInstalled || disk.installed;
        if (!disk.fault)
            continue;
        const QString state = disk.detail.isEmpty()
                                  ? disk.status
                                  : disk.status + QStringLiteral(" \u00b7 ") + disk.detail;
        details.faults << tr("Диск «%1»: %2").arg(disk.name, state);
    }
    if (details.disksQueried && !anyInstalled && device.type != QLatin1String("IPC"))
        details.faults << tr("Жёсткие диски не обнаружены — архив не записывается");
    emit finished(details);
}
