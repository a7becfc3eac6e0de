#include "details/DiskHealth.h"

#include "archive/RecServer.h"
#include "core/DeviceStore.h"
#include "details/DetailsCollector.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtGlobal>

namespace {

constexpr int kAttentionLevel = 1;
constexpr int kFaultLevel = 2;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kSmartFailed = 1;
constexpr int kSmartMissing = -1;

DiskHealth *g_instance = nullptr; // GUI thread only

bool watchedVendor(const QString &vendor)
{
    return vendor == QLatin1String("hikvision") || vendor == QLatin1String("hikvision_old") ||
           vendor == QLatin1String("dahua");
}

bool isRecorder(const DeviceInfo &device)
{
    return device.type == QLatin1String("NVR") || device.type == QLatin1String("DVR") ||
           device.type == QLatin1String("XVR") || device.channels > 1;
}

} // namespace

QString DiskHealth::Problem::tooltip() const
{
    const QString heading =
        level >= kFaultLevel ? DiskHealth::tr("Диск неисправен") : DiskHealth::tr("Диск: внимание");
    return text.isEmpty() ? heading : heading + QLatin1Char('\n') + text;
}

DiskHealth::DiskHealth(DeviceStore *store, QObject *parent) : DiskHealth(store, parent, Timings())
{
}

DiskHealth::DiskHealth(DeviceStore *store, QObject *parent, const Timings &timings)
    : QObject(parent), store(store), timings(timings)
{
    g_instance = this;

    passTimer.setInterval(timings.passMs);
    connect(&passTimer, &QTimer::timeout, this, &DiskHealth::startRound);
    passTimer.start();
    QTimer::singleShot(timings.firstPassMs, this, &DiskHealth::startRound);
    if (store) {
        connect(store, &DeviceStore::deviceUpdated, this,
                [this](const QString &id) { deviceEdited(id); });
        connect(store, &DeviceStore::devicesChanged, this, [this] { prune(); });
    }
    if (RecServer *service = RecServer::instance())
        connect(service, &RecServer::changed, this, &DiskHealth::updateServer);
}

DiskHealth::~DiskHealth()
{
    if (g_instance == this)
        g_instance = nullptr;
}

DiskHealth *DiskHealth::instance()
{
    return g_instance;
}

DiskHealth::Problem DiskHealth::forCamera(const QString &cameraId) const
{
    const int slash = cameraId.indexOf(QLatin1Char('/'));
    const QString deviceId = slash < 0 ? cameraId : cameraId.left(slash);
    Problem result = problems.value(deviceId);

    const RecServer *service = RecServer::instance();
    if (serverProblem.level > 0 && service && service->records(cameraId)) {
        result.level = qMax(result.level, serverProblem.level);
        result.text = result.text.isEmpty() ? serverProblem.text
                                            : result.text + QLatin1Char('\n') + serverProblem.text;
    }
    return result;
}

DiskHealth::Problem DiskHealth::forDevice(const QString &deviceId) const
{
    return problems.value(deviceId);
}

// ------------------------------------------------------------ the passes

void DiskHealth::startRound()
{
    if (!store)
        return;
    for (const DeviceInfo &device : store->devices) {
        if (watchedVendor(device.vendor) && !refused.contains(device.id) &&
            !queue.contains(device.id))
            queue << device.id;
    }
    if (!current)
        checkNext();
}

void DiskHealth::checkNext()
{
    if (current || !store)
        return;
    while (!queue.isEmpty()) {
        const QString id = queue.takeFirst();
        const DeviceInfo *device = store->device(id);
        if (!device || !watchedVendor(device->vendor) || refused.contains(id) ||
            device->host.isEmpty() ||
            store->online.value(id, DeviceStore::StatusUnknown) == DeviceStore::StatusOffline)
            continue;
        auto *collector = new DetailsCollector(this);
        current = collector;
        const DeviceInfo copy = *device;
        connect(collector, &DetailsCollector::finished, this,
                [this, collector, copy](const DeviceDetails &details) {
                    judge(collector, copy, details);
                });
        collector->startDisks(copy);
        return;
    }
}

void DiskHealth::judge(DetailsCollector *collector, const DeviceInfo &device,
                       const DeviceDetails &details)
{
    collector->deleteLater();
    // Idle from here on, even before the collector is gone: a short pause
    // must not find the finished query still running.
    if (current == collector)
        current.clear();
    const auto next = [this] {
        QTimer::singleShot(timings.nextDeviceMs, this, &DiskHealth::checkNext);
    };

    // A device removed while it was asked leaves nothing behind: its prune
    // has already run.
    if (!store || !store->device(device.id)) {
        next();
        return;
    }

    Problem problem;
    if (details.disksStatus == kUnauthorized || details.disksStatus == kForbidden) {
        refused.insert(device.id);
    } else if (!details.disksQueried) {
        next();
        return;
    } else {
        QStringList lines;
        bool present = false;
        for (const DiskDetail &disk : details.disks) {
            present = present || disk.installed;
            if (!disk.fault)
                continue;
            QString line = tr("Диск «%1»: %2").arg(disk.name, disk.status);
            if (!disk.detail.isEmpty())
                line += QStringLiteral(" \u00b7 ") + disk.detail;
            lines << line;
            const QString status = disk.status.toLower();
            const bool formatting =
                status.contains(tr("отформатирован")) || status.contains(tr("форматир"));
            problem.level = qMax(problem.level, formatting ? kAttentionLevel : kFaultLevel);
        }
        if (isRecorder(device) && !present) {
            lines << tr("Жёсткие диски не обнаружены — архив не записывается");
            problem.level = qMax(problem.level, kAttentionLevel);
        }
        problem.text = lines.join(QLatin1Char('\n'));
    }
    setProblem(device.id, problem);
    next();
}

void DiskHealth::setProblem(const QString &deviceId, const Problem &problem)
{
    const Problem before = problems.value(deviceId);
    if (problem.level < kAttentionLevel)
        problems.remove(deviceId);
    else
        problems.insert(deviceId, problem);
    const Problem after = problems.value(deviceId);
    if (after.level != before.level || after.text != before.text)
        emit changed();
}

// ------------------------------------------------------------ registry edits

void DiskHealth::deviceEdited(const QString &deviceId)
{
    refused.remove(deviceId);
    if (!queue.contains(deviceId))
        queue << deviceId;
    if (!current)
        QTimer::singleShot(timings.recheckMs, this, &DiskHealth::checkNext);
}

void DiskHealth::prune()
{
    bool removed = false;
    for (auto it = problems.begin(); it != problems.end();) {
        if (store->device(it.key())) {
            ++it;
        } else {
            it = problems.erase(it);
            removed = true;
        }
    }
    if (removed)
        emit changed();
}

// ------------------------------------------------------------ service volumes

void DiskHealth::updateServer()
{
    Problem problem;
    QStringList lines;
    const RecServer *service = RecServer::instance();
    if (service && service->state == RecServer::Running) {
        const QJsonArray volumes = service->status.value(QStringLiteral("volumes")).toArray();
        for (const QJsonValue &value : volumes) {
            const QJsonObject volume = value.toObject();
            const QString path = volume.value(QStringLiteral("path")).toString();
            const QString state = volume.value(QStringLiteral("state")).toString();
            if (volume.value(QStringLiteral("smart")).toInt(kSmartMissing) == kSmartFailed) {
                lines << tr("Сервер записи, диск %1: %2")
                             .arg(path, volume.value(QStringLiteral("smartText")).toString());
                problem.level = kFaultLevel;
            } else if (volume.value(QStringLiteral("enabled")).toBool(false) &&
                       state != QLatin1String("ok") && !state.isEmpty()) {
                lines << tr("Сервер записи, диск %1: %2")
                             .arg(path, volume.value(QStringLiteral("error")).toString());
                problem.level = qMax(problem.level, kAttentionLevel);
            }
        }
    }
    problem.text = lines.join(QLatin1Char('\n'));
    if (problem.level == serverProblem.level && problem.text == serverProblem.text)
        return;
    serverProblem = problem;
    emit changed();
}
