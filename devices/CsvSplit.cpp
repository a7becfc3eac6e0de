#include "devices/CsvSplit.h"

namespace {
const QChar kQuote = QLatin1Char('"');
}

QChar csvSeparator(const QString &firstLine)
{
    return firstLine.count(QLatin1Char(',')) > firstLine.count(QLatin1Char(';')) ? QLatin1Char(',')
                                                                                 : QLatin1Char(';');
}

QStringList csvSplit(const QString &line, QChar separator)
{
    QStringList fields;
    QString field;
    bool inQuotes = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (inQuotes) {
            if (c == kQuote) {
                if (i + 1 < line.size() && line.at(i + 1) == kQuote) {
                    field += kQuote;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
        } else if (c == kQuote) {
            inQuotes = true;
        } else if (c == separator) {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.append(field);
    return fields;
}
