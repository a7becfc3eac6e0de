#include "core/RecordTask.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// 2026-12-14 is a Monday.
QDateTime at(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
}

constexpr int kMonday = 14;
constexpr int kTuesday = 15;

RecordTask window(int from, int to, int days = 127)
{
    RecordTask task;
    task.cameras = {QStringLiteral("dev/1")};
    task.from = from;
    task.to = to;
    task.days = days;
    return task;
}

} // namespace

class TestRecordTask : public QObject {
    Q_OBJECT
private slots:
    void newTaskDefaults();
    void emptyObjectDefaults();
    void clamps_data();
    void clamps();
    void wrongTypes();
    void roundTrip();
    void jsonHasExactlyFifteenKeys();
    void activeAt_data();
    void activeAt();
    void neverActiveWithoutCamerasOrDisabled();
    void secondsLeft_data();
    void secondsLeft();
};

void TestRecordTask::newTaskDefaults()
{
    const RecordTask task;
    QVERIFY(task.enabled);
    QVERIFY(task.mainStream);
    QCOMPARE(task.days, 127);
    QCOMPARE(task.from, 0);
    QCOMPARE(task.to, 1440);
    QCOMPARE(task.segmentMin, 30);
    QCOMPARE(task.preSec, 5);
    QCOMPARE(task.postSec, 15);
    QCOMPARE(task.sensitivity, 5);
}

void TestRecordTask::emptyObjectDefaults()
{
    const RecordTask task = RecordTask::fromJson(QJsonObject());
    QVERIFY(task.id.isEmpty());
    QVERIFY(task.name.isEmpty());
    QVERIFY(task.enabled);
    QVERIFY(task.cameras.isEmpty());
    QVERIFY(task.mainStream);
    QCOMPARE(task.days, 127);
    QCOMPARE(task.from, 0);
    QCOMPARE(task.to, 1440);
    QCOMPARE(task.quality, 0);
    QCOMPARE(task.segmentMin, 15); // a file without the key: 15, unlike a new task
    QCOMPARE(task.keepDays, 0);
    QCOMPARE(task.mode, 0);
    QCOMPARE(task.preSec, 5);
    QCOMPARE(task.postSec, 15);
    QCOMPARE(task.sensitivity, 5);
}

void TestRecordTask::clamps_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("from below") << "from" << -30.0 << 0;
    QTest::newRow("to above") << "to" << 2000.0 << 1440;
    QTest::newRow("quality above") << "quality" << 7.0 << 3;
    QTest::newRow("segment below") << "segmentMin" << 1.0 << 5;
    QTest::newRow("segment above") << "segmentMin" << 500.0 << 120;
    QTest::newRow("keepDays negative") << "keepDays" << -1.0 << 0;
    QTest::newRow("keepDays no upper bound") << "keepDays" << 100000.0 << 100000;
    QTest::newRow("mode above") << "mode" << 4.0 << 3;
    QTest::newRow("preSec above") << "preSec" << 31.0 << 30;
    QTest::newRow("postSec zero") << "postSec" << 0.0 << 1;
    QTest::newRow("postSec above") << "postSec" << 601.0 << 600;
    QTest::newRow("sensitivity zero") << "sensitivity" << 0.0 << 1;
    QTest::newRow("sensitivity above") << "sensitivity" << 99.0 << 10;
    QTest::newRow("fraction: default") << "segmentMin" << 2.5 << 15;
    QTest::newRow("beyond int: default") << "postSec" << 3e10 << 15;
    QTest::newRow("days unclamped") << "days" << 1000.0 << 1000;
}

void TestRecordTask::clamps()
{
    QFETCH(QString, key);
    QFETCH(double, value);
    QFETCH(int, expected);
    const QJsonObject json = RecordTask::fromJson({{key, value}}).toJson();
    QCOMPARE(json.value(key).toInt(), expected);
}

void TestRecordTask::wrongTypes()
{
    const RecordTask task = RecordTask::fromJson({
        {QStringLiteral("id"), 5},
        {QStringLiteral("enabled"), QStringLiteral("false")},
        {QStringLiteral("mainStream"), 0},
        {QStringLiteral("preSec"), QStringLiteral("20")},
        {QStringLiteral("cameras"), QJsonArray{QStringLiteral("a/1"), 7, QStringLiteral("b/2")}},
    });
    QVERIFY(task.id.isEmpty());
    QVERIFY(task.enabled);
    QVERIFY(task.mainStream);
    QCOMPARE(task.preSec, 5);
    QCOMPARE(task.cameras, (QVector<QString>{QStringLiteral("a/1"), QString(), QStringLiteral("b/2")}));
}

void TestRecordTask::roundTrip()
{
    RecordTask task;
    task.id = QStringLiteral("0badf00d-1234");
    task.name = QStringLiteral("Ночь");
    task.enabled = false;
    task.cameras = {QStringLiteral("dev/1"), QStringLiteral("dev/2")};
    task.mainStream = false;
    task.days = 0b0011111;
    task.from = 1200;
    task.to = 480;
    task.quality = 2;
    task.segmentMin = 60;
    task.keepDays = 14;
    task.mode = 3;
    task.preSec = 30;
    task.postSec = 600;
    task.sensitivity = 10;
    const RecordTask back = RecordTask::fromJson(task.toJson());
    QCOMPARE(back.toJson(), task.toJson());
    QCOMPARE(back.cameras, task.cameras);
}

void TestRecordTask::jsonHasExactlyFifteenKeys()
{
    const QStringList keys = RecordTask().toJson().keys();
    QStringList expected = {"id",   "name",    "enabled",    "cameras",  "mainStream",
                            "days", "from",    "to",         "quality",  "segmentMin",
                            "keepDays", "mode", "preSec",    "postSec",  "sensitivity"};
    expected.sort();
    QCOMPARE(keys, expected); // QJsonObject keys come sorted
    QCOMPARE(RecordTask().toJson().value(QStringLiteral("segmentMin")).toInt(), 30);
}

void TestRecordTask::activeAt_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("days");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<bool>("active");
    const int mondayOnly = 1;
    // Across midnight: the morning belongs to the previous day's window.
    QTest::newRow("night, Monday 21:00") << 1200 << 480 << mondayOnly << at(kMonday, 21, 0) << true;
    QTest::newRow("night, Tuesday 07:59") << 1200 << 480 << mondayOnly << at(kTuesday, 7, 59) << true;
    QTest::newRow("night, Monday 07:59") << 1200 << 480 << mondayOnly << at(kMonday, 7, 59) << false;
    QTest::newRow("night, Tuesday 08:00") << 1200 << 480 << mondayOnly << at(kTuesday, 8, 0) << false;
    QTest::newRow("night, Tuesday 21:00") << 1200 << 480 << mondayOnly << at(kTuesday, 21, 0) << false;
    QTest::newRow("night, gap") << 1200 << 480 << 127 << at(kMonday, 12, 0) << false;
    QTest::newRow("day, start") << 480 << 1200 << 127 << at(kMonday, 8, 0) << true;
    QTest::newRow("day, last minute") << 480 << 1200 << 127 << at(kMonday, 19, 59, 59) << true;
    QTest::newRow("day, end excluded") << 480 << 1200 << 127 << at(kMonday, 20, 0) << false;
    QTest::newRow("day, wrong weekday") << 480 << 1200 << 2 << at(kMonday, 12, 0) << false;
    QTest::newRow("whole day 0-1440") << 0 << 1440 << 127 << at(kMonday, 23, 59) << true;
    QTest::newRow("whole day from = to") << 600 << 600 << 127 << at(kMonday, 3, 0) << true;
    QTest::newRow("whole day, Sunday bit") << 0 << 1440 << 64 << at(20, 12, 0) << true;
    QTest::newRow("whole day, day not set") << 600 << 600 << 64 << at(kMonday, 12, 0) << false;
    // An invalid moment has no week-day: no window holds it.
    QTest::newRow("invalid moment, whole day, every bit")
        << 0 << 1440 << -1 << QDateTime() << false;
    QTest::newRow("invalid moment, night, every bit") << 1200 << 480 << -1 << QDateTime() << false;
    QTest::newRow("invalid moment, night") << 1200 << 480 << 127 << QDateTime() << false;
}

void TestRecordTask::activeAt()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, days);
    QFETCH(QDateTime, moment);
    QFETCH(bool, active);
    QCOMPARE(window(from, to, days).activeAt(moment), active);
}

void TestRecordTask::neverActiveWithoutCamerasOrDisabled()
{
    RecordTask task = window(0, 1440);
    task.cameras.clear();
    QVERIFY(!task.activeAt(at(kMonday, 12, 0)));
    task = window(0, 1440);
    task.enabled = false;
    QVERIFY(!task.activeAt(at(kMonday, 12, 0)));
}

void TestRecordTask::secondsLeft_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<int>("seconds");
    QTest::newRow("day window, before it") << 480 << 1200 << at(kMonday, 7, 0) << 46800;
    QTest::newRow("day window, after it") << 480 << 1200 << at(kMonday, 21, 0) << 0;
    QTest::newRow("whole day") << 0 << 1440 << at(kMonday, 23, 59, 30) << 30;
    QTest::newRow("whole day from = to") << 600 << 600 << at(kMonday, 23, 59, 30) << 30;
    QTest::newRow("night, after midnight") << 1200 << 480 << at(kTuesday, 7, 0) << 3600;
    QTest::newRow("night, in the gap") << 1200 << 480 << at(kMonday, 12, 0) << 0;
    QTest::newRow("night, evening: end is tomorrow")
        << 1200 << 480 << at(kMonday, 21, 0) << 11 * 3600;
}

void TestRecordTask::secondsLeft()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QDateTime, moment);
    QFETCH(int, seconds);
    QCOMPARE(window(from, to).secondsLeft(moment), seconds);
}

QTEST_APPLESS_MAIN(TestRecordTask)
#include "tst_RecordTask.moc"
