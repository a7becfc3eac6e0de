#include "devices/CsvSplit.h"

namespace {
const QChar kQuote = QLatin1Char('"');
}

QChar csvSeparator(const QString &firstLine)
{
    const int commas = firstLine.count(QLatin1Char(','));
    const int semicolons = firstLine.count(QLatin1Char(';'));
    const int tabs = firstLine.count(QLatin1Char('\t'));
    if (tabs > commas && tabs > semicolons)
        return QLatin1Char('\t');
    return commas > semicolons ? QLatin1Char(',') : QLatin1Char(';');
}

QStringList csvSplit(const QString &line, QChar separator, bool *unclosed)
{
    QStringList fields;
    // One buffer for every field of the line, each field copied out at its
    // exact size: growing a fresh string a character at a time costs more
    // than the split itself.
    QString field;
    field.reserve(line.size());
    const auto take = [&] {
        fields.append(field.isEmpty() ? QString() : QString(field.constData(), field.size()));
        field.resize(0);
    };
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
            take();
        } else {
            field += c;
        }
    }
    take();
    if (unclosed)
        *unclosed = inQuotes;
    return fields;
}
