#pragma once

#include "core/DeviceInfo.h"

#include <QString>

// A device of the window tests on a loopback address where nothing listens:
// its tiles try, fail and retry without any peer.
inline DeviceInfo silentDevice(const QString &id, const QString &host, int channels)
{
    DeviceInfo d;
    d.id = id;
    d.name = id;
    d.host = host;
    d.port = 9;
    d.channels = channels;
    return d;
}
