#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

// Reads a tab-separated fixture: one row per line, "#" lines are comments.
// Empty columns are kept, so a row always has as many fields as it was
// written with.
inline QVector<QStringList> readTsv(const QString &path)
{
    QVector<QStringList> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        rows.append(line.split(QLatin1Char('\t')));
    }
    return rows;
}
