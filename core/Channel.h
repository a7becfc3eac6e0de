#pragma once

#include "core/CameraInfo.h"
#include "core/DeviceInfo.h"

#include <QString>

// Channel ids and names. A channel id is the device id, "/" and the channel
// number in decimal; it is what views, drag and drop, rights, recording tasks
// and the web interface exchange. All functions are reentrant.

QString channelId(const QString &deviceId, int channel);

// Splits at the last "/". False (outputs untouched) when there is no slash,
// the slash comes first, or the tail is not a whole decimal number.
bool parseChannelId(const QString &id, QString *deviceId, int *channel);

// The user's alias, else the device-reported name, trimmed; may be empty.
QString channelTitle(const DeviceInfo &device, int channel);

// The name shown for a channel: its title, else the device name for a
// one-channel device, else "<device> — Канал <n>".
QString channelName(const DeviceInfo &device, int channel);

// The channel as viewers see it, with both stream addresses. The channel is
// not checked against the device's range.
CameraInfo makeChannel(const DeviceInfo &device, int channel);
