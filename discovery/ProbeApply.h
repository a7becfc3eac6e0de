#pragma once

#include "core/DeviceInfo.h"
#include "discovery/ProbeResult.h"

#include <QString>

// What a probe result changes in a device record. Pure functions, reentrant.

// Merges a successful result into the device: identity, type, ports,
// channels and their names, vendor and stream addresses. Does nothing when
// the result is not ok.
void applyProbe(DeviceInfo &device, const ProbeResult &r);

// A more specific vendor profile for some ONVIF devices: "uniview",
// "tplink_nvr", or empty.
QString onvifVendorProfile(const ProbeResult &r);
