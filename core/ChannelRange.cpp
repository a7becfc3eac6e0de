#include "core/ChannelRange.h"

#include <QtGlobal>

#include <limits>

void clampChannelCounts(DeviceInfo &device)
{
    device.channels = qBound(1, device.channels, kMaxChannels);
    device.firstChannel = qBound(0, device.firstChannel, kMaxFirstChannel);
}

int lastChannel(const DeviceInfo &device)
{
    const qint64 last = qint64(device.firstChannel) + device.channels - 1;
    return int(qBound<qint64>(std::numeric_limits<int>::min(), last,
                              std::numeric_limits<int>::max()));
}

bool hasChannel(const DeviceInfo &device, int channel)
{
    return channel >= device.firstChannel &&
           qint64(channel) < qint64(device.firstChannel) + device.channels;
}
