#include "core/Channel.h"

#include "core/StreamUrl.h"

#include <QCoreApplication>

QString channelId(const QString &deviceId, int channel)
{
    return deviceId + QLatin1Char('/') + QString::number(channel);
}

bool parseChannelId(const QString &id, QString *deviceId, int *channel)
{
    const int slash = id.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return false;
    bool ok = false;
    const int number = id.mid(slash + 1).toInt(&ok, 10);
    if (!ok)
        return false;
    *deviceId = id.left(slash);
    *channel = number;
    return true;
}

QString channelTitle(const DeviceInfo &device, int channel)
{
    const QString alias = device.channelAliases.value(channel).trimmed();
    if (!alias.isEmpty())
        return alias;
    return device.channelNames.value(channel).trimmed();
}

QString channelName(const DeviceInfo &device, int channel)
{
    const QString title = channelTitle(device, channel);
    if (!title.isEmpty())
        return title;
    if (device.channels <= 1)
        return device.name;
    // One substitution: a "%2" in the device name must stay as typed.
    return QCoreApplication::translate("", "%1 — Канал %2")
        .arg(device.name, QString::number(channel));
}

CameraInfo makeChannel(const DeviceInfo &device, int channel)
{
    CameraInfo camera;
    camera.id = channelId(device.id, channel);
    camera.deviceId = device.id;
    camera.channel = channel;
    camera.name = channelName(device, channel);
    camera.mainUrl = buildStreamUrl(device, channel, true);
    camera.subUrl = buildStreamUrl(device, channel, false);
    if (camera.subUrl == camera.mainUrl)
        camera.subUrl.clear();
    camera.tcp = device.tcp;
    return camera;
}
