#include "core/RecordTask.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QtGlobal>

#include <cmath>
#include <limits>

namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int kSecondsPerDay = 86400;
constexpr int kMissingSegmentMin = 15; // older files had no segment length: 15 min

// A number is used only when it is integral and fits a 32-bit int.
int intValue(const QJsonObject &object, const char *key, int fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return fallback;
    return int(number);
}

int boundedValue(const QJsonObject &object, const char *key, int fallback, int low, int high)
{
    return qBound(low, intValue(object, key, fallback), high);
}

bool boolValue(const QJsonObject &object, const char *key, bool fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

// Week-day bit of a date: bit 0 Monday ... bit 6 Sunday.
bool dayBit(int days, const QDate &date)
{
    return (days >> (date.dayOfWeek() - 1)) & 1;
}

bool wholeDay(const RecordTask &task)
{
    return task.from == task.to || (task.from == 0 && task.to >= kMinutesPerDay);
}

} // namespace

QJsonObject RecordTask::toJson() const
{
    QJsonArray cameraArray;
    for (const QString &camera : cameras)
        cameraArray.append(camera);
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("cameras"), cameraArray},
        {QStringLiteral("mainStream"), mainStream},
        {QStringLiteral("days"), days},
        {QStringLiteral("from"), from},
        {QStringLiteral("to"), to},
        {QStringLiteral("quality"), quality},
        {QStringLiteral("segmentMin"), segmentMin},
        {QStringLiteral("keepDays"), keepDays},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("preSec"), preSec},
        {QStringLiteral("postSec"), postSec},
        {QStringLiteral("sensitivity"), sensitivity},
    };
}

RecordTask RecordTask::fromJson(const QJsonObject &object)
{
    const RecordTask defaults;
    RecordTask task;
    task.id = object.value(QLatin1String("id")).toString();
    task.name = object.value(QLatin1String("name")).toString();
    task.enabled = boolValue(object, "enabled", defaults.enabled);
    const QJsonArray cameraArray = object.value(QLatin1String("cameras")).toArray();
    for (const QJsonValue &camera : cameraArray)
        task.cameras.append(camera.toString());
    task.mainStream = boolValue(object, "mainStream", defaults.mainStream);
    task.days = intValue(object, "days", defaults.days);
    task.from = boundedValue(object, "from", defaults.from, 0, kMinutesPerDay);
    task.to = boundedValue(object, "to", defaults.to, 0, kMinutesPerDay);
    task.quality = boundedValue(object, "quality", defaults.quality, 0, 3);
    task.segmentMin = boundedValue(object, "segmentMin", kMissingSegmentMin, 5, 120);
    task.keepDays = qMax(0, intValue(object, "keepDays", defaults.keepDays));
    task.mode = boundedValue(object, "mode", defaults.mode, 0, 3);
    task.preSec = boundedValue(object, "preSec", defaults.preSec, 0, 30);
    task.postSec = boundedValue(object, "postSec", defaults.postSec, 1, 600);
    task.sensitivity = boundedValue(object, "sensitivity", defaults.sensitivity, 1, 10);
    return task;
}

bool RecordTask::activeAt(const QDateTime &moment) const
{
    // An invalid moment has no week-day to look up.
    if (!enabled || cameras.isEmpty() || !moment.isValid())
        return false;
    const QTime time = moment.time();
    const int minute = time.hour() * 60 + time.minute();
    const QDate date = moment.date();
    if (wholeDay(*this))
        return dayBit(days, date);
    if (from < to)
        return dayBit(days, date) && from <= minute && minute < to;
    if (minute >= from)
        return dayBit(days, date);
    if (minute < to)
        return dayBit(days, date.addDays(-1));
    return false;
}

int RecordTask::secondsLeft(const QDateTime &moment) const
{
    const QTime time = moment.time();
    const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : 0;
    if (wholeDay(*this))
        return kSecondsPerDay - second;
    if (from < to || second < from * 60)
        return qMax(0, to * 60 - second);
    return to * 60 - second + kSecondsPerDay;
}
