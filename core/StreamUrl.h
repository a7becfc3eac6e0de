#pragma once

#include "core/CameraInfo.h"
#include "core/DeviceInfo.h"

#include <QString>

// Live stream addresses of a channel. Pure computation on values; reentrant.

// The address of the main (main = true) or sub stream of a channel: the
// device's ONVIF pair, a vendor adapter's pseudo-address, the user's "custom"
// template or the vendor profile's path template. When the device has a user
// and the address has none, user and password go into the address's
// user-info part and the whole address is rendered fully encoded. Empty when
// no address can be built.
QString buildStreamUrl(const DeviceInfo &device, int channel, bool main);

// Builds a vendor adapter's pseudo-address for a channel. The adapters sit
// above core, so start-up installs their builders (VendorAddresses::install)
// before any address is built. Builders must be reentrant.
using PseudoAddressBuilder = QString (*)(const DeviceInfo &device, int channel, bool main);

// The builder for devices whose vendor is exactly `vendor`; null removes it.
// Thread-safe.
void installPseudoAddressBuilder(const QString &vendor, PseudoAddressBuilder builder);

// The camera's main address, or its sub address when asked for and present.
QString buildStreamUrl(const CameraInfo &camera, bool main);

// The address with its user-info password and its first "password=" query
// value replaced by "***", for dialogs and the log.
QString maskedUrl(const QString &address);
