#pragma once

#include "core/DeviceInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// Camera tables (ЕЦХД request tables and the like) in CSV, UTF-8 or
// Windows-1251, or Excel 2003 XML, turned into devices of the "custom"
// vendor. Cameras whose links differ only in the channel number and share
// scheme, host, port and login fold into one multi-channel device with "{ch}"
// in its address template. Pure functions on the GUI thread or any other;
// nothing here touches the registry.
namespace EchdImport {

struct Result {
    QVector<DeviceInfo> devices; // in the order first met; ids empty
    QStringList groups;          // one group text per device (may be empty)
    int cameras = 0;             // accepted camera rows
    int skipped = 0;             // non-blank rows without a usable stream link
};

// Whether the first bytes of a file look like a camera table.
bool looksLike(const QByteArray &head);

// The rows of the file, each a list of trimmed cells (rows may differ in
// length). On failure no rows and, when error is not null, a text saying why;
// rows read before an XML error are returned without one.
QVector<QStringList> readTable(const QString &path, QString *error);

// The devices of the rows. Empty, with an error text when error is not null,
// when none of the first ten rows is a header with a stream link column.
Result build(const QVector<QStringList> &rows, QString *error);

} // namespace EchdImport
