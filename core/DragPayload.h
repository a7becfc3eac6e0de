#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class DeviceStore;
class QMimeData;

// The one format in which groups, devices and channels travel by drag and
// drop from the device tree to any widget ("application/x-vistora-items"):
// UTF-8 text, one "group:", "dev:" or "ch:" line per item in selection order,
// joined by single line feeds. The tree writes it and reads it for its own
// moves; the video grid reads it for the channels to place. Pure functions
// on values, except channelIds, which asks the registry (GUI thread).
namespace DragPayload {

inline constexpr char kMimeType[] = "application/x-vistora-items";

enum class Kind { Group, Device, Channel };

struct Item {
    Kind kind = Kind::Channel;
    QString id; // group id, device id or channel id
};

// The lines of the items in the order given; no line feed after the last.
QByteArray build(const QVector<Item> &items);

// The items named by the bytes: decoded as UTF-8 up to the first NUL byte,
// split at line feeds, empty parts skipped; lines with no known prefix
// (matched case-sensitively) are ignored. Order kept, nothing de-duplicated.
QVector<Item> parse(const QByteArray &bytes);

// parse of the payload under kMimeType; empty when there is none.
QVector<Item> read(const QMimeData *mime);

// The channel ids a reader that wants channels gets from the items: a
// channel line gives its id, a device every channel of it and a group every
// channel of it and its subgroups that the current viewer may see. Each id
// once, in the order of first appearance.
QVector<QString> channelIds(const DeviceStore &store, const QVector<Item> &items);

} // namespace DragPayload
