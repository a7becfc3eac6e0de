#pragma once

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

// The recording service's pool of volumes as the settings window shows and
// edits it: the table rows and hint from the service's status, and the
// "volumes" array of its configuration that every change sends whole.
// Pure functions of their arguments; reentrant.
class VolumePool {
public:
    static constexpr int kColumns = 7;
    enum Column { Folder, State, Total, Free, Records, Reserve, Smart };
    static constexpr int kDefaultReserveGb = 10;

    // One table row: text, tool tip (empty: none) and whether the text is
    // drawn in the danger colour, per column.
    struct Row {
        QString texts[kColumns];
        QString tips[kColumns];
        bool danger[kColumns] = {};
    };

    // Bytes in binary units: "—" for none, then ГБ (one decimal below 10,
    // whole up to 1000) and ТБ with two decimals.
    static QString sizeText(double bytes);
    static Row row(const QJsonObject &status, bool emptyPool);
    // What the service writes per day and for how long the space lasts, and
    // the notice about an empty pool while the service runs.
    static QString hintText(const QJsonObject &status, bool emptyPool, bool running);

    // A new pool entry: enabled, with the default reserve.
    static QJsonObject entry(const QString &path);
    // volumes, or for an empty pool the service's default folder as its one
    // entry, so that adding a disk keeps the default folder in the pool.
    static QJsonArray withDefault(const QJsonArray &volumes, const QJsonObject &config);
    // The index of the entry for that folder, or -1. Compared cleaned (no
    // "." or ".." parts, no doubled or trailing separators); letter case
    // counts, as folder names differ by case here.
    static int indexOf(const QJsonArray &volumes, const QString &path);
};
