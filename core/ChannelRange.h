#pragma once

#include "core/DeviceInfo.h"

// Channel counts read from outside (the registry file, tree files, imports)
// are clamped here, so that a hostile file cannot make a loop over a device's
// channels run billions of times. Range checks are done in 64 bits so that
// no sum of two ints can overflow.

constexpr int kMaxChannels = 1024;
constexpr int kMaxFirstChannel = 1024;

// channels into 1..kMaxChannels, firstChannel into 0..kMaxFirstChannel.
void clampChannelCounts(DeviceInfo &device);

// The number of the device's last channel, firstChannel + channels - 1,
// computed without overflow and saturated to the int range.
int lastChannel(const DeviceInfo &device);

// firstChannel <= channel < firstChannel + channels.
bool hasChannel(const DeviceInfo &device, int channel);
