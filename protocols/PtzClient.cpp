#include "protocols/PtzClient.h"

#include "core/Channel.h"

#include <QHash>

namespace {

constexpr int kNeverProbed = -1;

// Channel id to 1 (PTZ found) or 0 (not found); lives until the process ends.
QHash<QString, int> &knownCache()
{
    static QHash<QString, int> cache;
    return cache;
}

} // namespace

PtzClient::PtzClient(const DeviceInfo &device, int channel, QObject *parent)
    : QObject(parent), device(device), channel(channel), cameraId(channelId(device.id, channel))
{
    if (device.vendor == QLatin1String("dahua"))
        kind = KindDahua;
    else if (device.vendor.startsWith(QLatin1String("hikvision")))
        kind = KindHikvision;
    else
        kind = KindOnvif;
}

PtzClient::~PtzClient() = default;

int PtzClient::known(const QString &cameraId)
{
    return knownCache().value(cameraId, kNeverProbed);
}

QString PtzClient::kindName() const
{
    switch (kind) {
    case KindDahua:
        return QStringLiteral("Dahua CGI");
    case KindHikvision:
        return QStringLiteral("Hikvision ISAPI");
    case KindOnvif:
        return QStringLiteral("ONVIF");
    default:
        return QString();
    }
}

void PtzClient::done(bool ok, const QString &message)
{
    probeDone = true;
    if (!ok)
        kind = KindNone;
    knownCache().insert(cameraId, ok ? 1 : 0);
    emit ready(ok, message);
}
