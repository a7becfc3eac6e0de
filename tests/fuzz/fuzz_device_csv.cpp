// Device list CSV files from other tools or edited by hand. Each row reads
// as a device of a known vendor with ports and channels in range, and what
// the reader made of a file survives the writer and a second read unchanged,
// its group paths included.

#include "fuzz/Fuzz.h"

#include "core/ChannelRange.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "core/VendorProfile.h"
#include "devices/DeviceCsv.h"

#include <QStringList>

namespace {

struct Row {
    DeviceInfo device;
    QString group;
};

// The writer keeps a file line-based: a line break in a field becomes a
// blank.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.trimmed();
}

QString describe(const DeviceInfo &d, const QString &group)
{
    return QStringList{d.name, d.host, d.vendor, d.type, QString::number(d.port),
                       QString::number(d.rtspPort), QString::number(d.httpPort), d.user,
                       QString::number(d.channels), group}
        .join(QLatin1Char('|'));
}

QVector<Row> readRows(const DeviceCsv &csv, DeviceStore *store)
{
    QVector<Row> rows;
    for (int i = 0; i < csv.rowCount(); ++i) {
        FUZZ_ASSERT(csv.lineOf(i) > (i == 0 ? 0 : csv.lineOf(i - 1)),
                    QStringLiteral("row %1 on line %2").arg(i).arg(csv.lineOf(i)));
        // The import reports such rows instead of adding them.
        if (csv.isUnreadable(i)) {
            FUZZ_ASSERT(!csv.isBlank(i), QStringLiteral("blank row %1 unreadable").arg(i));
            continue;
        }
        const QString host = csv.host(i);
        FUZZ_ASSERT(host == host.trimmed(), host);
        QString groupPath;
        QString sealed;
        Row row;
        row.device = csv.device(i, &groupPath, &sealed);
        const DeviceInfo &d = row.device;
        FUZZ_ASSERT(d.host == host, d.host);
        FUZZ_ASSERT(VendorProfile::byKey(d.vendor).key == d.vendor, d.vendor);
        FUZZ_ASSERT(d.port >= 1 && d.port <= 65535 && d.rtspPort >= 1 && d.rtspPort <= 65535 &&
                        d.httpPort >= 1 && d.httpPort <= 65535,
                    describe(d, groupPath));
        FUZZ_ASSERT(d.channels >= 1 && d.channels <= kMaxChannels, describe(d, groupPath));
        FUZZ_ASSERT(!d.type.isEmpty() && !d.user.isEmpty(), describe(d, groupPath));
        if (host.isEmpty())
            continue;
        const QString groupId = DeviceCsv::groupForPath(store, groupPath);
        FUZZ_ASSERT(groupId.isEmpty() || store->group(groupId), groupId);
        row.device.group = groupId;
        row.group = groupId.isEmpty() ? QString() : store->groupPath(groupId);
        store->addDevice(row.device);
        row.device = store->devices.last(); // a device without a name takes its host's
        rows.append(row);
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    // Passwords read by earlier inputs would pile up in the log's masking
    // list for the whole run, slowing every input and tripping the leak check.
    StreamLog::resetForTest();
    const DeviceCsv csv(Fuzz::bytes(data, size));
    FUZZ_ASSERT(!csv.isEmpty() || csv.rowCount() == 0, QStringLiteral("rows in an empty file"));
    const QString sealed = csv.firstSealed();
    FUZZ_ASSERT(sealed.isEmpty() || Crypto::isSealed(sealed), sealed);

    DeviceStore store;
    const QVector<Row> first = readRows(csv, &store);

    DeviceStore again;
    const DeviceCsv written(DeviceCsv::write(store, nullptr));
    const QVector<Row> second = readRows(written, &again);
    FUZZ_ASSERT(second.size() == first.size(),
                QStringLiteral("%1 rows, then %2").arg(first.size()).arg(second.size()));
    for (int i = 0; i < first.size(); ++i) {
        DeviceInfo expected = first.at(i).device;
        expected.name = oneLine(expected.name);
        expected.user = oneLine(expected.user);
        expected.host = oneLine(expected.host);
        expected.type = oneLine(expected.type);
        const QString a = describe(expected, oneLine(first.at(i).group));
        const QString b = describe(second.at(i).device, second.at(i).group);
        FUZZ_ASSERT(a == b, QStringLiteral("read:    %1\nre-read: %2").arg(a, b));
    }
    return 0;
}
