#include "details/DetailsReply.h"

#include <QCoreApplication>
#include <QStringList>
#include <QXmlStreamReader>

namespace DetailsReply {

namespace {

const QChar kSlash = QLatin1Char('/');
const QChar kAt = QLatin1Char('@');
// Elements nested deeper below a record element are read past, their texts
// and attributes not kept: no reply the branches read goes this deep.
constexpr int kMaxRecordDepth = 32;

// Reads the content of the record element the reader stands on.
Record readRecord(QXmlStreamReader &reader)
{
    Record record;
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        record.insert(kAt + attribute.name().toString(), attribute.value().toString());

    int depth = 1;
    QStringList path;
    QString text;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            path << reader.name().toString();
            ++depth;
            text.clear();
            if (path.size() > kMaxRecordDepth)
                continue;
            const QString prefix = path.join(kSlash) + kAt;
            for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                if (record.size() < kMaxRecordKeys)
                    record.insert(prefix + attribute.name().toString(),
                                  attribute.value().toString());
            }
        } else if (token == QXmlStreamReader::Characters) {
            text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            if (--depth == 0)
                break;
            const QString trimmed = text.trimmed();
            if (!trimmed.isEmpty() && !path.isEmpty() && path.size() <= kMaxRecordDepth) {
                const QString key = path.join(kSlash);
                if (record.size() < kMaxRecordKeys && !record.contains(key))
                    record.insert(key, trimmed);
                if (record.size() < kMaxRecordKeys && !record.contains(path.last()))
                    record.insert(path.last(), trimmed);
            }
            if (!path.isEmpty())
                path.removeLast();
            text.clear();
        }
    }
    return record;
}

} // namespace

QVector<Record> xmlRecords(const QByteArray &bytes, const QString &element, int maxRecords)
{
    QVector<Record> records;
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd() && records.size() < maxRecords) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!element.isEmpty() && reader.name() != element)
            continue;
        records << readRecord(reader);
        if (element.isEmpty())
            break;
    }
    return records;
}

QStringList xmlTexts(const QByteArray &bytes, const QStringList &names,
                     const QStringList &containers)
{
    QStringList texts;
    QXmlStreamReader reader(bytes);
    QStringList open; // local names of the open elements
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && !open.isEmpty()) {
            open.removeLast();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString name = reader.name().toString();
        bool inside = containers.isEmpty();
        for (const QString &container : containers)
            inside = inside || open.contains(container);
        if (inside && names.contains(name)) {
            // Reads to the element's end: it is not left open.
            const QString text =
                reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            if (!text.isEmpty())
                texts << text;
            continue;
        }
        open << name;
    }
    return texts;
}

QString bySuffix(const Record &record, const QString &key)
{
    const auto exact = record.constFind(key);
    if (exact != record.constEnd())
        return exact.value();
    const QString suffix = kSlash + key;
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        if (it.key().endsWith(suffix))
            return it.value();
    }
    return QString();
}

QMap<QString, QString> kvAll(const QByteArray &bytes)
{
    // Only the lines that are read are decoded, all at once: a line feed is
    // never part of a UTF-8 sequence, so this reads each line as decoding it
    // alone would.
    int end = 0;
    for (int lines = 0; lines < kMaxReplyLines && end < bytes.size(); ++lines) {
        const int feed = bytes.indexOf('\n', end);
        end = feed < 0 ? bytes.size() : feed + 1;
    }
    const QString text = QString::fromUtf8(bytes.constData(), end);
    QMap<QString, QString> values;
    for (int start = 0; start < text.size();) {
        int feed = text.indexOf(QLatin1Char('\n'), start);
        if (feed < 0)
            feed = text.size();
        const QStringRef line = text.midRef(start, feed - start).trimmed();
        start = feed + 1;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals >= 1)
            values.insert(line.left(equals).toString(), line.mid(equals + 1).trimmed().toString());
    }
    return values;
}

bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           text == QLatin1String("1");
}

QString withDate(const QString &value, const QString &date)
{
    if (date.isEmpty())
        return value;
    return QCoreApplication::translate("DeviceDetails", "%1 (от %2)").arg(value, date);
}

QString nonBlankJoined(const QStringList &parts, const QString &separator)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.trimmed().isEmpty())
            kept << part;
    }
    return kept.join(separator);
}

void add(DetailRows &rows, const QString &label, const QString &value)
{
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty() && rows.size() < kMaxSectionRows)
        rows.append({label, trimmed});
}

int toInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

qint64 toInt64(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

double toDouble(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && qIsFinite(value) ? value : 0.0;
}

} // namespace DetailsReply
