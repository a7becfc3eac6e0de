#pragma once

#include <QDateTime>
#include <QMetaType>

// One recorded interval of a channel's day, as every archive source reports
// it. A plain value, copied freely.
struct RecordSegment {
    enum Kind { Continuous = 0, Motion = 1, Alarm = 2, Manual = 3 };

    QDateTime start; // local time
    QDateTime end;   // local time
    int kind = Continuous;
};

Q_DECLARE_METATYPE(RecordSegment)
