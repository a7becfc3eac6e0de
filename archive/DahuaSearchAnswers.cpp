#include "archive/DahuaSearchAnswers.h"

#include <QMap>
#include <QRegularExpression>

namespace {

const QString kItemTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kResult = QStringLiteral("result=");

struct Item {
    QDateTime start;
    QDateTime end;
    QString flags;
};

int kindOf(const QString &flags)
{
    static const struct {
        const char *word;
        int kind;
    } kKinds[] = {{"Manual", RecordSegment::Manual},
                  {"Alarm", RecordSegment::Alarm},
                  {"Motion", RecordSegment::Motion},
                  {"Event", RecordSegment::Motion}};
    for (const auto &entry : kKinds) {
        if (flags.contains(QLatin1String(entry.word), Qt::CaseInsensitive))
            return entry.kind;
    }
    return RecordSegment::Continuous;
}

} // namespace

bool DahuaSearch::created(const QByteArray &body, QString *object)
{
    const QString text = QString::fromUtf8(body).trimmed();
    if (!text.startsWith(kResult))
        return false;
    *object = text.mid(kResult.size()).trimmed();
    return true;
}

bool DahuaSearch::found(const QByteArray &body)
{
    return body.trimmed().startsWith("OK");
}

DahuaSearch::Page DahuaSearch::readPage(const QByteArray &body)
{
    static const QRegularExpression foundLine(QStringLiteral("found=(\\d+)"));
    static const QRegularExpression itemLine(
        QStringLiteral("items\\[(\\d+)\\]\\.(\\w+)(?:\\[\\d+\\])?=([^\\r\\n]*)"));
    const QString text = QString::fromUtf8(body);
    Page page;
    const QRegularExpressionMatch foundMatch = foundLine.match(text);
    page.found = foundMatch.hasMatch() ? foundMatch.captured(1).toInt() : 0;

    QMap<int, Item> items; // ascending item index
    QRegularExpressionMatchIterator it = itemLine.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        Item &item = items[match.captured(1).toInt()];
        const QString field = match.captured(2);
        const QString value = match.captured(3).trimmed();
        if (field == QLatin1String("StartTime"))
            item.start = QDateTime::fromString(value, kItemTime);
        else if (field == QLatin1String("EndTime"))
            item.end = QDateTime::fromString(value, kItemTime);
        else if (field == QLatin1String("Flags") || field == QLatin1String("Events"))
            item.flags += value + QLatin1Char(';');
    }
    for (const Item &item : items)
        page.segments.append({item.start, item.end, kindOf(item.flags)});
    return page;
}
