#pragma once

#include "core/DeviceInfo.h"

#include <QString>
#include <QUrlQuery>

// The pseudo-addresses by which vendor adapters name their streams
// ("trassir://", "echd://", "everfocus://"): the device's user and password
// as user info, its host, the given port, path and query, rendered fully
// encoded so that any password survives the round trip.
namespace PseudoUrl {

// An empty query adds no "?" to the address.
QString build(const QString &scheme, const DeviceInfo &device, int port, const QString &path,
              const QUrlQuery &query = QUrlQuery());

} // namespace PseudoUrl
