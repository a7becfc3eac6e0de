#include "core/DragPayload.h"

#include "core/DeviceStore.h"

#include <QMimeData>
#include <QSet>
#include <QStringList>

namespace DragPayload {

namespace {

const QString kGroupPrefix = QStringLiteral("group:");
const QString kDevicePrefix = QStringLiteral("dev:");
const QString kChannelPrefix = QStringLiteral("ch:");
constexpr char kLineFeed = '\n';

const QString &prefixOf(Kind kind)
{
    switch (kind) {
    case Kind::Group:
        return kGroupPrefix;
    case Kind::Device:
        return kDevicePrefix;
    case Kind::Channel:
        break;
    }
    return kChannelPrefix;
}

void appendOnce(QVector<QString> &result, QSet<QString> &seen, const QVector<QString> &ids)
{
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            result.append(id);
        }
    }
}

} // namespace

QByteArray build(const QVector<Item> &items)
{
    QStringList lines;
    for (const Item &item : items)
        lines.append(prefixOf(item.kind) + item.id);
    return lines.join(QLatin1Char(kLineFeed)).toUtf8();
}

QVector<Item> parse(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    QVector<Item> items;
    const QStringList lines = text.split(QLatin1Char(kLineFeed), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        for (const Kind kind : {Kind::Group, Kind::Device, Kind::Channel}) {
            const QString &prefix = prefixOf(kind);
            if (line.startsWith(prefix)) {
                items.append({kind, line.mid(prefix.size())});
                break;
            }
        }
    }
    return items;
}

QVector<Item> read(const QMimeData *mime)
{
    if (!mime)
        return {};
    return parse(mime->data(QString::fromLatin1(kMimeType)));
}

QVector<QString> channelIds(const DeviceStore &store, const QVector<Item> &items)
{
    QVector<QString> result;
    QSet<QString> seen;
    for (const Item &item : items) {
        switch (item.kind) {
        case Kind::Channel:
            appendOnce(result, seen, {item.id});
            break;
        case Kind::Device:
            appendOnce(result, seen, store.channelsOfDevice(item.id));
            break;
        case Kind::Group:
            appendOnce(result, seen, store.channelsInGroup(item.id));
            break;
        }
    }
    return result;
}

} // namespace DragPayload
