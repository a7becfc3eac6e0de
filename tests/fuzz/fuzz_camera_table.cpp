// Camera tables as an import reads them: CSV in UTF-8, UTF-16 or
// Windows-1251, or Excel 2003 XML. Whatever the file, every row has its place
// in the file, cells come trimmed, skipped rows are named, and the devices
// built from the rows are custom devices with a host, ports and channels in
// range, an address on that host without credentials in it, and names for
// the channels they have.

#include "fuzz/Fuzz.h"

#include "core/ChannelRange.h"
#include "devices/EchdImport.h"

#include <QFile>
#include <QUrl>

namespace {

QString hostOf(const QString &address)
{
    QString url = address;
    url.replace(QStringLiteral("{ch}"), QStringLiteral("1"));
    return QUrl(url, QUrl::TolerantMode).host(QUrl::FullyDecoded);
}

void checkDevice(const DeviceInfo &d, const QString &group)
{
    const QString detail = QStringLiteral("%1 %2 [%3] group [%4]").arg(d.name, d.host, d.customMain, group);
    FUZZ_ASSERT(d.vendor == QLatin1String("custom"), detail);
    FUZZ_ASSERT(!d.host.isEmpty(), detail);
    FUZZ_ASSERT(d.port >= 0 && d.port <= 65535 && d.rtspPort == d.port, detail);
    FUZZ_ASSERT(d.channels >= 1 && d.channels <= kMaxChannels, detail);
    FUZZ_ASSERT(d.firstChannel >= 0 && d.firstChannel <= kMaxFirstChannel, detail);
    // Several channels only come from a templated address.
    FUZZ_ASSERT(d.channels == 1 || d.customMain.contains(QLatin1String("{ch}")), detail);
    FUZZ_ASSERT(d.type == (d.channels > 1 ? QLatin1String("NVR") : QLatin1String("IPC")), detail);
    FUZZ_ASSERT(d.customMain.startsWith(QLatin1String("rtsp://")) ||
                    d.customMain.startsWith(QLatin1String("rtsps://")) ||
                    d.customMain.startsWith(QLatin1String("http://")) ||
                    d.customMain.startsWith(QLatin1String("https://")),
                detail);
    // The credentials stay in their own fields, never in the address.
    const int authority = d.customMain.indexOf(QLatin1String("://")) + 3;
    int end = authority;
    while (end < d.customMain.size() && !QStringLiteral("/?#").contains(d.customMain.at(end)))
        ++end;
    FUZZ_ASSERT(!d.customMain.mid(authority, end - authority).contains(QLatin1Char('@')), detail);
    FUZZ_ASSERT(d.customSub.isEmpty() || d.customSub.startsWith(d.customMain), detail);
    FUZZ_ASSERT(!d.name.isEmpty(), detail);
    for (auto it = d.channelAliases.cbegin(); it != d.channelAliases.cend(); ++it)
        FUZZ_ASSERT(hasChannel(d, it.key()) && !it.value().isEmpty(),
                    QStringLiteral("alias of channel %1 on %2").arg(it.key()).arg(detail));
    // The address names the device's host. (A host that only Qt's tolerant
    // reading accepted, such as one with an invisible character in it, may
    // not parse again: such a device simply never connects.)
    const QString host = hostOf(d.customMain);
    FUZZ_ASSERT(host.isEmpty() || host.compare(d.host, Qt::CaseInsensitive) == 0, detail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    EchdImport::looksLike(bytes.left(4096));

    // The reader leaves no file behind: each input overwrites the last one's.
    static const QString path = Fuzz::scratchDir() + QStringLiteral("/table");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            Fuzz::fail(__FILE__, __LINE__, "open", path);
        file.write(bytes);
    }
    QString readError;
    const EchdImport::Table table = EchdImport::readTable(path, &readError);
    const QVector<QStringList> &rows = table.rows;
    FUZZ_ASSERT(
        table.lines.size() == rows.size(),
        QStringLiteral("%1 line numbers for %2 rows").arg(table.lines.size()).arg(rows.size()));
    for (int i = 0; i < table.lines.size(); ++i)
        FUZZ_ASSERT(table.lines.at(i) >= 1 && (i == 0 || table.lines.at(i) > table.lines.at(i - 1)),
                    QStringLiteral("row %1 on line %2").arg(i).arg(table.lines.at(i)));
    for (const QStringList &row : rows) {
        FUZZ_ASSERT(row.size() <= 1025, QStringLiteral("a row of %1 cells").arg(row.size()));
        for (const QString &cell : row)
            FUZZ_ASSERT(cell == cell.trimmed(), QStringLiteral("[%1]").arg(cell));
    }

    QString error;
    const EchdImport::Result result = EchdImport::build(rows, &error);
    FUZZ_ASSERT(error.isEmpty() || (result.devices.isEmpty() && result.cameras == 0), error);
    FUZZ_ASSERT(result.groups.size() == result.devices.size(),
                QStringLiteral("%1 groups for %2 devices").arg(result.groups.size()).arg(result.devices.size()));
    FUZZ_ASSERT(result.cameras + result.skipped <= rows.size(),
                QStringLiteral("%1 cameras and %2 skipped of %3 rows")
                    .arg(result.cameras).arg(result.skipped).arg(rows.size()));
    FUZZ_ASSERT(result.devices.size() <= result.cameras, QStringLiteral("more devices than cameras"));
    FUZZ_ASSERT(result.skippedRows.size() == result.skipped,
                QStringLiteral("%1 skipped rows named for %2")
                    .arg(result.skippedRows.size())
                    .arg(result.skipped));
    for (int row : result.skippedRows)
        FUZZ_ASSERT(row >= 0 && row < rows.size(), QStringLiteral("skipped row %1").arg(row));
    for (int i = 0; i < result.devices.size(); ++i)
        checkDevice(result.devices.at(i), result.groups.at(i));
    return 0;
}
