#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVector>

// One schedule of the recording service: which channels, which stream, on
// which week days and in which minute window, how to compress, and how long
// files are and are kept. The JSON form is what the service exchanges and
// what the registry keeps while the service cannot take the task.
struct RecordTask {
    QString id;
    QString name;
    bool enabled = true;
    QVector<QString> cameras; // channel ids
    bool mainStream = true;
    int days = 127;       // bit 0 Monday ... bit 6 Sunday
    int from = 0;         // window start, minutes after midnight, 0..1440
    int to = 1440;        // window end, minutes after midnight, 0..1440
    int quality = 0;      // 0 as delivered, 1 good, 2 strong (720p), 3 maximum (480p)
    int segmentMin = 30;  // minutes per file, 5..120
    int keepDays = 0;     // 0: until removed for space
    int mode = 0;         // 0 constant, 1 camera motion, 2 own detector, 3 either
    int preSec = 5;       // 0..30
    int postSec = 15;     // 1..600
    int sensitivity = 5;  // 1..10

    // All 15 keys, values as they are (no clamping on output).
    QJsonObject toJson() const;
    // Missing or unusable values take their defaults, numbers are clamped
    // into range. Never fails.
    static RecordTask fromJson(const QJsonObject &object);

    // Whether the schedule records at that moment. A window that crosses
    // midnight belongs to the day it starts on.
    bool activeAt(const QDateTime &moment) const;
    // Seconds from the moment to the end of the current window.
    int secondsLeft(const QDateTime &moment) const;
};
