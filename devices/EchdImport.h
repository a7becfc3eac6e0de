#pragma once

#include "core/DeviceInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// Camera tables (ЕЦХД request tables and the like) in CSV (UTF-8, UTF-16 or
// Windows-1251, see TextEncoding) or Excel 2003 XML, turned into devices of
// the "custom" vendor. Cameras whose links differ only in the channel number
// and share scheme, host, port and login fold into one multi-channel device
// with "{ch}" in its address template. Pure functions on the GUI thread or
// any other; nothing here touches the registry.
namespace EchdImport {

// The rows of a file, each a list of trimmed cells (rows may differ in
// length), and where each stood in it.
struct Table {
    QVector<QStringList> rows;
    QVector<int> lines; // per row: its line (text) or sheet row (XML), from 1
};

struct Result {
    QVector<DeviceInfo> devices; // in the order first met; ids empty
    QStringList groups;          // one group text per device (may be empty)
    int cameras = 0;             // accepted camera rows
    int skipped = 0;             // non-blank rows without a usable stream link
    QVector<int> skippedRows;    // their indexes in the rows, in order
};

// Whether the first bytes of a file look like a camera table.
bool looksLike(const QByteArray &head);

// The table of the file. When error is not null it says why the file could
// not be read (it cannot be opened, is no text in a known encoding, or is
// broken XML); the rows read before an XML error are returned with it.
Table readTable(const QString &path, QString *error);

// The devices of the rows. Empty, with an error text when error is not null,
// when none of the first ten rows is a header with a stream link column.
Result build(const QVector<QStringList> &rows, QString *error);

} // namespace EchdImport
