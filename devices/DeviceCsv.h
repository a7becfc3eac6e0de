#pragma once

#include "core/Crypto.h"
#include "core/DeviceInfo.h"

#include <QByteArray>
#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

class DeviceStore;

// The device list CSV exchanged with other tools: name, host, vendor, type,
// the three ports, user, sealed password, channel count and group path. The
// writer makes UTF-8 with a byte-order mark, ";" and CR LF; the reader also
// takes "," files, UTF-16 and Windows-1251 text, files without a header
// (columns by position, position 8 a plain password) and files written by
// hand, and keeps each row's line number for the report. Values only; the
// registry is read, and changed only by groupForPath. GUI thread.
class DeviceCsv {
public:
    // The whole file. Passwords are sealed under key when given, else the
    // password column stays empty. A device whose group is gone is written
    // at the top level.
    static QByteArray write(const DeviceStore &store, const Crypto::PassKey *key);

    // Reads the lines of a file, its separator and its header. The text is
    // UTF-8, UTF-16 or Windows-1251 (TextEncoding); other bytes give no rows.
    explicit DeviceCsv(const QByteArray &bytes);

    // False when the bytes are no text in an encoding the reader knows.
    bool isText() const { return m_text; }
    // True when the file holds no line but blanks (or is no text).
    bool isEmpty() const { return m_separator.isNull(); }
    int rowCount() const { return m_rows.size(); }
    // The row's line in the file, counted from 1.
    int lineOf(int row) const { return m_rows.at(row).line; }
    // Every field of the row is blank (";;;" lines that spreadsheets write).
    bool isBlank(int row) const;
    // The row is not blank but gives no device: it has no host, or an
    // unclosed quote took in the fields after it.
    bool isUnreadable(int row) const;
    // The first "password_enc" value that is sealed; empty when none is.
    QString firstSealed() const;
    // The row's host; an empty one means the row is ignored.
    QString host(int row) const;
    // The row as a new device with the defaults for what is empty, missing or
    // out of range; its plain password (files without a header), its group
    // path and its sealed password ("password_enc", files with a header).
    DeviceInfo device(int row, QString *groupPath, QString *sealedPassword) const;

    // The vendor profile key a vendor cell names: the first profile whose key
    // equals it or whose title begins with it, ignoring case; else "dahua".
    static QString vendorKey(const QString &text);

    // The group of a "/"-separated path, created below the top level as
    // needed (the last of several equal names wins); empty for no path.
    static QString groupForPath(DeviceStore *store, const QString &path);

private:
    struct Row {
        QStringList fields;
        int line = 0;
        bool unclosed = false; // a quote left open swallowed the rest of the line
    };

    QString cell(int row, const QString &column) const;

    bool m_text = true;
    QChar m_separator;
    QHash<QString, int> m_columns; // column name -> position
    bool m_header = false;
    int m_columnCount = 0; // fields a whole row has: the header's, or the writer's
    QVector<Row> m_rows;
};
