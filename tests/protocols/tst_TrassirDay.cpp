#include "common/OffThread.h"
#include "fakes/FakeTrassirServer.h"
#include "protocols/Trassir.h"
#include "protocols/TrassirSdk.h"

#include <QJsonArray>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

constexpr int kCallMs = 60000;
constexpr qint64 kUsPerMs = 1000;
constexpr int kSecondsPerDay = 86400;
const QString kNoTimeline =
    QStringLiteral("TRASSIR: сервер не прислал шкалу записей (воспроизведение — щелчком по шкале)");
const QDate kDay(2024, 3, 14);

using Runs = QVector<QPair<int, int>>;
using Day = QVector<QPair<QDateTime, QDateTime>>;

// Pauses pass at once on this clock; a sleep may set a cancel flag after a
// number of slices.
std::atomic<qint64> g_now{1000000000000};
std::atomic<int> g_cancelAfterSlices{-1};
std::atomic<bool> *g_cancelFlag = nullptr;

qint64 fakeNow()
{
    return g_now;
}

void fakeSleep(int ms)
{
    g_now += ms * kUsPerMs;
    if (g_cancelAfterSlices > 0 && --g_cancelAfterSlices == 0)
        *g_cancelFlag = true;
}

DeviceInfo deviceOf(const FakeTrassirServer &fake)
{
    DeviceInfo device;
    device.vendor = QStringLiteral("trassir_server");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = fake.port();
    device.rtspPort = fake.videoPort();
    device.user = fake.user;
    device.password = fake.password;
    device.trustSelfSigned = true;
    return device;
}

QString dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

QDateTime at(const QDate &day, int second)
{
    return QDateTime(day, QTime(0, 0), Qt::LocalTime).addSecs(second);
}

struct Result {
    Day runs;
    QString error;
};

Result recordedDay(const FakeTrassirServer &fake, int channel, const QDate &day,
                   const std::atomic<bool> *cancel = nullptr)
{
    Result result;
    runOffThread(
        [&] {
            result.runs = Trassir::recordedDay(deviceOf(fake), channel, day, &result.error, cancel);
        },
        kCallMs);
    return result;
}

} // namespace

// The recorded day of a TRASSIR channel against a fake server: the timeline
// decoding as a table, then event scripts on a clock whose pauses pass at
// once, with the archive stream's seek and its one stop command checked on
// every path; one run on the real clock shows the keep-alive reader at work.
class TestTrassirDay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void decodeTimeline_data();
    void decodeTimeline();
    void scripts_data();
    void scripts();
    void failuresBeforeTheStream_data();
    void failuresBeforeTheStream();
    void cancelStillStops();
    void readerKeepsTheStreamOpen();
    void daylightSavingShift();
};

#define START_FAKE(name)                                                                           \
    FakeTrassirServer name;                                                                        \
    {                                                                                              \
        QString why;                                                                               \
        if (!name.start(&why))                                                                     \
            QSKIP(qPrintable(why));                                                                \
    }

void TestTrassirDay::initTestCase()
{
    Trassir::Sdk::setClockForTest(&fakeNow, &fakeSleep);
}

void TestTrassirDay::init()
{
    // A fake of an earlier test may have had this test's port, and the login
    // cache is keyed by address: setting the clock again drops the sid it
    // cached then, which this test's fake would refuse.
    Trassir::Sdk::setClockForTest(&fakeNow, &fakeSleep);
    g_cancelAfterSlices = -1;
}

void TestTrassirDay::cleanupTestCase()
{
    Trassir::Sdk::setClockForTest(nullptr, nullptr);
}

void TestTrassirDay::decodeTimeline_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Runs>("runs");
    QTest::newRow("empty") << "" << Runs{};
    QTest::newRow("f0") << "f0" << Runs{{0, 4}};
    QTest::newRow("0f8") << "0f8" << Runs{{4, 9}};
    QTest::newRow("8") << "8" << Runs{{0, 1}};
    QTest::newRow("1") << "1" << Runs{{3, 4}};
    QTest::newRow("a: two runs in a digit") << "a" << Runs{{0, 1}, {2, 3}};
    QTest::newRow("capitals") << "F0A" << Runs{{0, 4}, {8, 9}, {10, 11}};
    QTest::newRow("skipped characters keep the bits in place")
        << "f 0-g\nf" << Runs{{0, 4}, {8, 12}};
    QTest::newRow("whole day") << QString(21600, QLatin1Char('f')) << Runs{{0, kSecondsPerDay}};
    QTest::newRow("past the day, clamped")
        << QString(21601, QLatin1Char('f')) << Runs{{0, kSecondsPerDay}};
    QTest::newRow("runs after the day's last second are dropped")
        << QLatin1Char('8') + QString(21598, QLatin1Char('0')) + QStringLiteral("1f0ff")
        << Runs{{0, 1}, {kSecondsPerDay - 1, kSecondsPerDay}};
}

void TestTrassirDay::decodeTimeline()
{
    QFETCH(QString, text);
    QFETCH(Runs, runs);
    QCOMPARE(Trassir::decodeTimeline(text), runs);
}

void TestTrassirDay::scripts_data()
{
    QTest::addColumn<QVector<QJsonArray>>("polls");
    QTest::addColumn<bool>("bare");
    QTest::addColumn<Day>("runs");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("eventRequests");

    const QString day = dayText(kDay);
    const QString other = dayText(kDay.addDays(-1));
    const QJsonObject listed = FakeTrassirServer::calendarEvent({other, day});
    const QJsonObject notListed = FakeTrassirServer::calendarEvent({other});
    const QJsonObject timeline = FakeTrassirServer::timelineEvent(day, QStringLiteral("f00f8"));
    const Day runs{{at(kDay, 0), at(kDay, 4)}, {at(kDay, 12), at(kDay, 17)}};

    QTest::newRow("timeline at once")
        << QVector<QJsonArray>{{listed, timeline}} << false << runs << QString() << 1;
    QTest::newRow("bare array") << QVector<QJsonArray>{{listed, timeline}} << true << runs
                                << QString() << 1;
    QTest::newRow("other day's timeline ignored")
        << QVector<QJsonArray>{{FakeTrassirServer::timelineEvent(other, QStringLiteral("ff"))},
                               {},
                               {timeline}}
        << false << runs << QString() << 3;
    QTest::newRow("empty day timeline")
        << QVector<QJsonArray>{{listed},
                               {FakeTrassirServer::timelineEvent(day, QStringLiteral("000"))}}
        << false << Day{} << QString() << 2;
    QTest::newRow("calendar without the day")
        << QVector<QJsonArray>{{notListed}} << false << Day{} << QString() << 2;
    QTest::newRow("empty calendar") << QVector<QJsonArray>{{FakeTrassirServer::calendarEvent({})}}
                                    << false << Day{} << QString() << 2;
    // A later calendar that lists the day keeps the polls going.
    QTest::newRow("calendar corrected")
        << QVector<QJsonArray>{{notListed}, {listed}, {}, {timeline}} << false << runs << QString()
        << 4;
    QTest::newRow("calendar lists the day, no timeline")
        << QVector<QJsonArray>{{listed}} << false << Day{} << kNoTimeline << 10;
    QTest::newRow("no events at all")
        << QVector<QJsonArray>{} << false << Day{} << kNoTimeline << 10;
}

void TestTrassirDay::scripts()
{
    QFETCH(QVector<QJsonArray>, polls);
    QFETCH(bool, bare);
    QFETCH(Day, runs);
    QFETCH(QString, error);
    QFETCH(int, eventRequests);
    START_FAKE(fake);
    fake.events = polls;
    fake.bareEvents = bare;

    const Result result = recordedDay(fake, 1, kDay);
    QCOMPARE(result.runs, runs);
    QCOMPARE(result.error, error);
    QCOMPARE(fake.sdk().requests(QStringLiteral("/archive_events")).size(), eventRequests);
    QCOMPARE(fake.commands(), (QStringList{QStringLiteral("seek"), QStringLiteral("stop")}));

    const auto video = fake.sdk().requests(QStringLiteral("/get_video"));
    QCOMPARE(video.size(), 1);
    QCOMPARE(video[0].query, QStringLiteral("channel=guid-1&container=mjpeg&stream=archive_main"
                                            "&framerate=60000&quality=10&sid=sid-1"));
    const auto commands = fake.sdk().requests(QStringLiteral("/archive_command"));
    QCOMPARE(commands[0].item(QStringLiteral("timestamp")),
             QString::number(at(kDay, 0).toSecsSinceEpoch()));
    QCOMPARE(commands[0].item(QStringLiteral("direction")), QStringLiteral("1"));
    QCOMPARE(commands[0].item(QStringLiteral("token")), QStringLiteral("day-token"));
    QCOMPARE(commands[1].item(QStringLiteral("token")), QStringLiteral("day-token"));
}

void TestTrassirDay::failuresBeforeTheStream_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("token");
    QTest::addColumn<QString>("error");
    QTest::newRow("channel not on the server")
        << 2 << true << "TRASSIR: канала 2 нет на сервере (каналов: 1)";
    QTest::newRow("no archive token") << 1 << false << "TRASSIR: нет доступа к архиву канала";
}

// Nothing was opened, so nothing is stopped.
void TestTrassirDay::failuresBeforeTheStream()
{
    QFETCH(int, channel);
    QFETCH(bool, token);
    QFETCH(QString, error);
    START_FAKE(fake);
    if (!token)
        fake.tokens.remove(QStringLiteral("mjpeg"));
    const Result result = recordedDay(fake, channel, kDay);
    QVERIFY(result.runs.isEmpty());
    QCOMPARE(result.error, error);
    QVERIFY(fake.commands().isEmpty());
    QVERIFY(fake.sdk().requests(QStringLiteral("/archive_events")).isEmpty());
}

void TestTrassirDay::cancelStillStops()
{
    START_FAKE(fake);
    fake.events = {{FakeTrassirServer::calendarEvent({dayText(kDay)})}};
    std::atomic<bool> cancel{false};
    g_cancelFlag = &cancel;
    g_cancelAfterSlices = 8 + 10 * 2 + 3; // in the third poll's pause
    const Result result = recordedDay(fake, 1, kDay, &cancel);
    QVERIFY(result.runs.isEmpty());
    QCOMPARE(fake.sdk().requests(QStringLiteral("/archive_events")).size(), 2);
    // The stop command does not carry the flag: it still reaches the server.
    QCOMPARE(fake.commands(), (QStringList{QStringLiteral("seek"), QStringLiteral("stop")}));
}

// On the real clock: the reader opens the token's stream on the video port
// and is stopped and joined although the stream never ends. The server
// takes the port of one that was logged in to on the fake clock, whose
// login time lies days ahead of the real clock: that session must not
// hold the login back.
void TestTrassirDay::readerKeepsTheStreamOpen()
{
    quint16 port = 0;
    {
        START_FAKE(before);
        before.events = {{FakeTrassirServer::timelineEvent(dayText(kDay), QStringLiteral("8"))}};
        QCOMPARE(recordedDay(before, 1, kDay).runs.size(), 1);
        port = before.port();
    }
    Trassir::Sdk::setClockForTest(nullptr, nullptr);
    FakeTrassirServer fake;
    QString why;
    const bool started = fake.start(&why, port);
    if (!started)
        Trassir::Sdk::setClockForTest(&fakeNow, &fakeSleep);
    if (!started)
        QSKIP(qPrintable(why));
    fake.events = {{FakeTrassirServer::timelineEvent(dayText(kDay), QStringLiteral("8"))}};
    // A held-back login shows as a cancelled call rather than a hung test.
    std::atomic<bool> cancel{false};
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, [&cancel] { cancel = true; });
    giveUp.start(kCallMs / 2);
    const Result result = recordedDay(fake, 1, kDay, &cancel);
    Trassir::Sdk::setClockForTest(&fakeNow, &fakeSleep);
    QCOMPARE(result.runs, (Day{{at(kDay, 0), at(kDay, 1)}}));
    const auto opened = fake.video().requests();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].path, QStringLiteral("/day-token"));
    QVERIFY(opened[0].header("user-agent") != "ORV.CAM Viewer"); // no option but the time-out
    QCOMPARE(fake.commands(), (QStringList{QStringLiteral("seek"), QStringLiteral("stop")}));
}

// Runs are seconds elapsed since local midnight: after the spring change
// the wall clock is an hour ahead of them.
void TestTrassirDay::daylightSavingShift()
{
    const QDate change(2024, 3, 31);
    const QDateTime midnight(change, QTime(0, 0), Qt::LocalTime);
    if (midnight.offsetFromUtc() == midnight.addDays(1).offsetFromUtc())
        QSKIP("the local time zone has no clock change on 2024-03-31");
    START_FAKE(fake);
    // One recorded second at 3 h elapsed (10,800 s: digit 2700, bit 8).
    fake.events = {{FakeTrassirServer::timelineEvent(
        dayText(change), QString(2700, QLatin1Char('0')) + QLatin1Char('8'))}};
    const Result result = recordedDay(fake, 1, change);
    QCOMPARE(result.runs.size(), 1);
    QCOMPARE(result.runs[0].first, midnight.addSecs(10800));
    QCOMPARE(result.runs[0].first.time(), QTime(4, 0));
}

QTEST_GUILESS_MAIN(TestTrassirDay)
#include "tst_TrassirDay.moc"
