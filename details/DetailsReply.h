#pragma once

#include "details/DeviceDetails.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <limits>

// The readers of device replies and the row appender that every branch of
// the details collector shares: one XML reader for ISAPI and ONVIF, one
// key=value reader for the Dahua CGI. Pure functions; reentrant.
namespace DetailsReply {

using Record = QHash<QString, QString>;

// One record per element of that local name (the root alone when name is
// empty). Leaf texts, trimmed and non-empty, are kept under their path below
// the record element ("Video/videoCodecType") and under their bare name, the
// first occurrence winning; attributes under "@name" (of the record element)
// or "path@name". Same-name elements nested in a record stay in it. Broken
// XML yields the records read up to the fault. Reading stops after
// maxRecords records, and a record takes at most kMaxRecordKeys keys.
QVector<Record> xmlRecords(const QByteArray &bytes, const QString &element,
                           int maxRecords = std::numeric_limits<int>::max());

// The trimmed texts of every element named one of names, in document order,
// inside an element named one of containers (anywhere when containers is
// empty); empty texts are skipped.
QStringList xmlTexts(const QByteArray &bytes, const QStringList &names,
                     const QStringList &containers = QStringList());

// The value under key itself (even an empty one), else under a key that ends
// in "/" + key; empty when none.
QString bySuffix(const Record &record, const QString &key);

// How much of one reply the readers take, so that a huge answer costs no
// more than a device's real one: key=value lines (a 128-channel recorder's
// encoder table is about this long) and the keys of one XML record.
constexpr int kMaxReplyLines = 32768;
constexpr int kMaxRecordKeys = 4096;

// The key=value lines of a reply by key: the key is the text before the
// first "=" (which must not come first), the value trimmed; a later line
// replaces an earlier one. Lines past kMaxReplyLines are not read.
QMap<QString, QString> kvAll(const QByteArray &bytes);

// "true" in any letter case, or exactly "1".
bool isTrue(const QString &text);

// "value (от date)", or the value alone when date is empty.
QString withDate(const QString &value, const QString &date);

// The parts holding a non-blank character, joined with separator.
QString nonBlankJoined(const QStringList &parts, const QString &separator);

// Appends (label, value trimmed) unless the trimmed value is empty or the
// rows already hold kMaxSectionRows.
void add(DetailRows &rows, const QString &label, const QString &value);

// A reply number: 0 when the text is not a whole number in int's range.
int toInt(const QString &text);
qint64 toInt64(const QString &text);
double toDouble(const QString &text);

} // namespace DetailsReply
