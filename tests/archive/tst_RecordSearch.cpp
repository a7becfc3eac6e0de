#include "archive/RecordSearch.h"
#include "common/RecServerFixture.h"
#include "core/WorkerThreads.h"
#include "fakes/FakeEverfocusRecorder.h"
#include "fakes/FakeHiChipCamera.h"
#include "fakes/FakeXmeyeRecorder.h"
#include "protocols/Everfocus.h"

#include <QSignalSpy>
#include <QtTest>

#include <future>
#include <mutex>

// The recording search's own rules: normalisation of the collected day,
// its lifecycle (cancel, restart, destruction while a worker runs), the
// recording-service source and the worker-thread vendors. Runs in
// Europe/Berlin, whose clock changes give 23- and 25-hour days.
class tst_RecordSearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void normalise_data();
    void normalise();
    void clockChangeDays_data();
    void clockChangeDays();

    void unsupportedInsideStart();
    void cancelRightAfterStart();
    void secondStartDropsFirst();
    void destructorCancelsWorker();
    void lateHandBackAfterShutdown();

    void serverSource();
    void hichipAdapter();
    void everfocusAdapter();
    void xmeyeAdapter();
};

namespace {

const QDate kDay(2024, 3, 15);

// "yyyy-MM-dd HH:mm:ss" local; "-" for an invalid time.
QDateTime at(const QString &text)
{
    return text == QLatin1String("-")
               ? QDateTime()
               : QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "start|end|kind" per segment.
QVector<RecordSegment> parse(const QStringList &rows)
{
    QVector<RecordSegment> segments;
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('|'));
        segments.append({at(parts.at(0)), at(parts.at(1)), parts.at(2).toInt()});
    }
    return segments;
}

QStringList print(const QVector<RecordSegment> &segments)
{
    QStringList rows;
    for (const RecordSegment &s : segments)
        rows.append(s.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('|') +
                    s.end.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('|') +
                    QString::number(s.kind));
    return rows;
}

DeviceInfo device(const QString &vendor, const QString &host = QStringLiteral("127.0.0.1"))
{
    DeviceInfo d;
    d.id = QStringLiteral("dev1");
    d.vendor = vendor;
    d.host = host;
    return d;
}

// A worker-thread stub that blocks until released and records whether it
// saw its cancel flag set when it was let go.
struct BlockingQuery {
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> sawCancel{false};
    std::atomic<int> calls{0};
    RecordSearch::WorkerDay day;

    RecordSearch::DayQuery query()
    {
        return [this](const DeviceInfo &, int, const QDate &, const std::atomic<bool> *cancel) {
            ++calls;
            released.wait();
            sawCancel = cancel->load();
            return day;
        };
    }
};

bool workersDone()
{
    return QTest::qWaitFor([] { return WorkerThreads::running() == 0; }, 10000);
}

} // namespace

void tst_RecordSearch::initTestCase()
{
    RecServerFixture::initApplication();
    qRegisterMetaType<QVector<RecordSegment>>();
}

void tst_RecordSearch::cleanup()
{
    RecordSearch::setDayQueryForTests(nullptr);
    QVERIFY(workersDone());
    WorkerThreads::resetForTest();
}

void tst_RecordSearch::normalise_data()
{
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<QString>("warning");

    QTest::newRow("begun the day before: from midnight")
        << QStringList{"2024-03-14 23:50:00|2024-03-15 00:10:00|0"}
        << QStringList{"2024-03-15 00:00:00|2024-03-15 00:10:00|0"} << "";
    QTest::newRow("running into the next day: to midnight")
        << QStringList{"2024-03-15 23:55:00|2024-03-16 00:05:00|0"}
        << QStringList{"2024-03-15 23:55:00|2024-03-16 00:00:00|0"} << "";
    QTest::newRow("same kind 2 s apart: joined")
        << QStringList{"2024-03-15 10:00:00|2024-03-15 10:05:00|1",
                       "2024-03-15 10:05:02|2024-03-15 10:07:00|1"}
        << QStringList{"2024-03-15 10:00:00|2024-03-15 10:07:00|1"} << "";
    QTest::newRow("same kind 3 s apart: two")
        << QStringList{"2024-03-15 10:00:00|2024-03-15 10:05:00|1",
                       "2024-03-15 10:05:03|2024-03-15 10:07:00|1"}
        << QStringList{"2024-03-15 10:00:00|2024-03-15 10:05:00|1",
                       "2024-03-15 10:05:03|2024-03-15 10:07:00|1"}
        << "";
    QTest::newRow("other kinds touching: two")
        << QStringList{"2024-03-15 10:00:00|2024-03-15 10:05:00|0",
                       "2024-03-15 10:05:00|2024-03-15 10:07:00|1"}
        << QStringList{"2024-03-15 10:00:00|2024-03-15 10:05:00|0",
                       "2024-03-15 10:05:00|2024-03-15 10:07:00|1"}
        << "";
    QTest::newRow("inside another of its kind: outer unchanged")
        << QStringList{"2024-03-15 08:00:00|2024-03-15 12:00:00|2",
                       "2024-03-15 09:00:00|2024-03-15 10:00:00|2"}
        << QStringList{"2024-03-15 08:00:00|2024-03-15 12:00:00|2"} << "";
    QTest::newRow("unordered: sorted by start")
        << QStringList{"2024-03-15 14:00:00|2024-03-15 15:00:00|0",
                       "2024-03-15 01:00:00|2024-03-15 02:00:00|0"}
        << QStringList{"2024-03-15 01:00:00|2024-03-15 02:00:00|0",
                       "2024-03-15 14:00:00|2024-03-15 15:00:00|0"}
        << "";
    QTest::newRow("invalid end, ending at midnight, starting at next midnight: dropped")
        << QStringList{"2024-03-15 10:00:00|-|0", "2024-03-14 22:00:00|2024-03-15 00:00:00|0",
                       "2024-03-16 00:00:00|2024-03-16 01:00:00|0", "-|2024-03-15 05:00:00|0"}
        << QStringList{} << "";
    QTest::newRow("exactly 48 h: no warning")
        << QStringList{"2024-03-14 12:00:00|2024-03-16 12:00:00|0"}
        << QStringList{"2024-03-15 00:00:00|2024-03-16 00:00:00|0"} << "";
    QTest::newRow("48 h and 1 s: warning with the earliest such start")
        << QStringList{"2024-03-14 12:00:00|2024-03-16 12:00:01|0",
                       "2024-03-13 06:30:00|2024-03-15 08:00:00|1"}
        << QStringList{"2024-03-15 00:00:00|2024-03-15 08:00:00|1",
                       "2024-03-15 00:00:00|2024-03-16 00:00:00|0"}
        << "запись на устройстве начата 13.03.2024 06:30 (сбитые часы?) — воспроизведение "
           "может показывать не то время. Проверьте время устройства и отформатируйте карту "
           "памяти";
}

void tst_RecordSearch::normalise()
{
    QFETCH(QStringList, found);
    QFETCH(QStringList, reported);
    QFETCH(QString, warning);

    RecordSearch::setDayQueryForTests(
        [found](const DeviceInfo &, int, const QDate &, const std::atomic<bool> *) {
            return RecordSearch::WorkerDay{parse(found), QString()};
        });
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(device(QStringLiteral("echd")), 1, kDay, Archive::Device);
    QTRY_COMPARE(spy.count(), 1);
    QStringList got = print(spy.at(0).at(0).value<QVector<RecordSegment>>());
    // Equal starts of different kinds keep no defined order.
    if (got.size() == 2 && got.at(0).left(19) == got.at(1).left(19)) {
        got.sort();
        reported.sort();
    }
    QCOMPARE(got, reported);
    QCOMPARE(spy.at(0).at(1).toString(), QString());
    QCOMPARE(search.warning, warning);
}

void tst_RecordSearch::clockChangeDays_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<qint64>("seconds");

    QTest::newRow("spring: 23 h") << QDate(2024, 3, 31) << qint64(23 * 3600);
    QTest::newRow("autumn: 25 h") << QDate(2024, 10, 27) << qint64(25 * 3600);
    QTest::newRow("ordinary: 24 h") << QDate(2024, 3, 15) << qint64(24 * 3600);
}

void tst_RecordSearch::clockChangeDays()
{
    QFETCH(QDate, day);
    QFETCH(qint64, seconds);

    RecordSearch::setDayQueryForTests(
        [day](const DeviceInfo &, int, const QDate &, const std::atomic<bool> *) {
            RecordSearch::WorkerDay found;
            found.segments.append({QDateTime(day.addDays(-1), QTime(20, 0)),
                                   QDateTime(day.addDays(1), QTime(4, 0)), 0});
            return found;
        });
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(device(QStringLiteral("echd")), 1, day, Archive::Device);
    QTRY_COMPARE(spy.count(), 1);
    const auto segments = spy.at(0).at(0).value<QVector<RecordSegment>>();
    QCOMPARE(segments.size(), 1);
    QCOMPARE(segments.at(0).start, QDateTime(day, QTime(0, 0)));
    QCOMPARE(segments.at(0).end, QDateTime(day.addDays(1), QTime(0, 0)));
    QCOMPARE(segments.at(0).start.secsTo(segments.at(0).end), seconds);
}

void tst_RecordSearch::unsupportedInsideStart()
{
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(device(QStringLiteral("axis")), 1, kDay, Archive::Device);
    QCOMPARE(spy.count(), 1); // before start returned
    QCOMPARE(spy.at(0).at(1).toString(),
             QStringLiteral("Для этого типа устройства просмотр архива пока не поддерживается"));
    QVERIFY(spy.at(0).at(0).value<QVector<RecordSegment>>().isEmpty());
}

void tst_RecordSearch::cancelRightAfterStart()
{
    BlockingQuery stub;
    stub.day.segments = parse({"2024-03-15 01:00:00|2024-03-15 02:00:00|0"});
    RecordSearch::setDayQueryForTests(stub.query());
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(device(QStringLiteral("trassir_server")), 1, kDay, Archive::Device);
    search.cancel();
    QTRY_COMPARE(stub.calls.load(), 1);
    stub.release.set_value();
    QVERIFY(workersDone());
    QVERIFY(stub.sawCancel.load());
    QCoreApplication::processEvents();
    QTest::qWait(50); // a queued hand-back would have run by now
    QCOMPARE(spy.count(), 0);
}

void tst_RecordSearch::secondStartDropsFirst()
{
    BlockingQuery first;
    first.day.segments = parse({"2024-03-15 01:00:00|2024-03-15 02:00:00|0"});
    RecordSearch::setDayQueryForTests(first.query());
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(device(QStringLiteral("echd")), 1, kDay, Archive::Device);
    QTRY_COMPARE(first.calls.load(), 1);

    // The second search answers at once; the first is let go only after it.
    RecordSearch::setDayQueryForTests(
        [](const DeviceInfo &, int channel, const QDate &, const std::atomic<bool> *) {
            RecordSearch::WorkerDay day;
            day.segments = parse({"2024-03-15 05:00:00|2024-03-15 06:00:00|1"});
            day.error = QStringLiteral("второй %1").arg(channel);
            return day;
        });
    search.start(device(QStringLiteral("echd")), 2, kDay, Archive::Device);
    QTRY_COMPARE(spy.count(), 1);
    first.release.set_value();
    QVERIFY(workersDone());
    QVERIFY(first.sawCancel.load());
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(print(spy.at(0).at(0).value<QVector<RecordSegment>>()),
             QStringList{"2024-03-15 05:00:00|2024-03-15 06:00:00|1"});
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("второй 2"));
}

void tst_RecordSearch::destructorCancelsWorker()
{
    BlockingQuery stub;
    RecordSearch::setDayQueryForTests(stub.query());
    auto search = std::make_unique<RecordSearch>();
    search->start(device(QStringLiteral("hichip")), 1, kDay, Archive::Device);
    QTRY_COMPARE(stub.calls.load(), 1);
    search.reset();
    stub.release.set_value();
    QVERIFY(workersDone());
    QVERIFY(stub.sawCancel.load());
    QCoreApplication::processEvents(); // nothing may reach the deleted search
}

void tst_RecordSearch::lateHandBackAfterShutdown()
{
    // At exit the program stops the workers and waits for them; a query
    // that returns after that posts nothing.
    BlockingQuery stub;
    stub.day.segments = parse({"2024-03-15 01:00:00|2024-03-15 02:00:00|0"});
    RecordSearch::setDayQueryForTests(stub.query());
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(device(QStringLiteral("echd")), 1, kDay, Archive::Device);
    QTRY_COMPARE(stub.calls.load(), 1);
    QCOMPARE(WorkerThreads::shutdown(0), 1); // counted as a worker, still running
    stub.release.set_value();
    QVERIFY(workersDone());
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(spy.count(), 0);
}

void tst_RecordSearch::serverSource()
{
    const DeviceInfo nvr = device(QStringLiteral("axis")); // any vendor: the service records it
    {
        RecordSearch search;
        QSignalSpy spy(&search, &RecordSearch::finished);
        search.start(nvr, 2, kDay, Archive::Server);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("Служба записи: нет связи"));
    }

    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.addProgram();
    RecServer &client = f.makeClient();
    {
        client.state = RecServer::NotResponding;
        RecordSearch search;
        QSignalSpy spy(&search, &RecordSearch::finished);
        search.start(nvr, 2, kDay, Archive::Server);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(),
                 QStringLiteral("Служба записи: ") + client.stateText());
    }
    QTRY_COMPARE_WITH_TIMEOUT(client.state, int(RecServer::Running), 10000);
    f.service.setDay(QStringLiteral("dev1/2"), kDay,
                     QJsonObject{{"segments", QJsonArray{QJsonObject{{"s", "2024-03-15T10:00:00"},
                                                                     {"e", "2024-03-15T10:30:00"},
                                                                     {"k", "c"}},
                                                         QJsonObject{{"s", "2024-03-15T10:30:01"},
                                                                     {"e", "2024-03-15T11:00:00"},
                                                                     {"k", "c"}}}}});
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(nvr, 2, kDay, Archive::Server);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(print(spy.at(0).at(0).value<QVector<RecordSegment>>()),
             QStringList{"2024-03-15 10:00:00|2024-03-15 11:00:00|0"});
    QCOMPARE(spy.at(0).at(1).toString(), QString());

    // A restart drops the answer of the search before it.
    search.start(nvr, 2, kDay, Archive::Server);
    search.start(nvr, 3, kDay, Archive::Server);
    QTRY_COMPARE(spy.count(), 2);
    QVERIFY(spy.at(1).at(0).value<QVector<RecordSegment>>().isEmpty());
    QTRY_COMPARE(f.service.requestCount(QStringLiteral("/api/day")), 3);
    QTest::qWait(100);
    QCOMPARE(spy.count(), 2);
}

void tst_RecordSearch::hichipAdapter()
{
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    // The previous day's folder holds the recording that ran over midnight.
    camera.addFile(QStringLiteral("/sd/20240314/record000/"),
                   QStringLiteral("P240314_235000_001000.264"));
    camera.addFile(QStringLiteral("/sd/20240315/record000/"),
                   QStringLiteral("A240315_101500_102000.264"));
    camera.addFile(QStringLiteral("/sd/20240315/record000/"),
                   QStringLiteral("P240315_080000_081000.264"));
    DeviceInfo hichip = camera.device();
    hichip.vendor = QStringLiteral("hichip");
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(hichip, 1, kDay, Archive::Device);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(print(spy.at(0).at(0).value<QVector<RecordSegment>>()),
             (QStringList{"2024-03-15 00:00:00|2024-03-15 00:10:00|0",
                          "2024-03-15 08:00:00|2024-03-15 08:10:00|0",
                          "2024-03-15 10:15:00|2024-03-15 10:20:00|2"}));
    QCOMPARE(spy.at(0).at(1).toString(), QString());
}

void tst_RecordSearch::everfocusAdapter()
{
    FakeEverfocusRecorder recorder;
    QString why;
    QVERIFY2(recorder.prepareClip(&why), qPrintable(why));
    recorder.fps = 1; // a probe needs only the first frame
    QVERIFY(recorder.listen());
    const qint64 dayStart = Everfocus::toDvr(QDateTime(kDay, QTime(0, 0), Qt::LocalTime));
    recorder.clock = dayStart + 36 * 3600;
    recorder.recorded = {{dayStart + 7 * 3600, dayStart + 9 * 3600}};
    DeviceInfo everfocus = device(QStringLiteral("everfocus"));
    everfocus.port = recorder.port();
    everfocus.user = QStringLiteral("admin");
    everfocus.password = QStringLiteral("pw");
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(everfocus, 1, kDay, Archive::Device);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 60000);
    QCOMPARE(print(spy.at(0).at(0).value<QVector<RecordSegment>>()),
             QStringList{"2024-03-15 07:00:00|2024-03-15 09:00:00|0"});
    QCOMPARE(spy.at(0).at(1).toString(), QString());
}

void tst_RecordSearch::xmeyeAdapter()
{
    FakeXmeyeRecorder recorder;
    recorder.user = QStringLiteral("admin");
    recorder.passwordHash = QStringLiteral("nTBCS19C"); // of "123456"
    QVERIFY(recorder.listen());
    recorder.files = {{QStringLiteral("/idea0/a.h264"), QStringLiteral("2024-03-15 08:00:00"),
                       QStringLiteral("2024-03-15 08:10:00")},
                      {QStringLiteral("/idea0/b.h264"), QStringLiteral("2024-03-15 09:00:00"),
                       QStringLiteral("2024-03-15 09:05:00")}};
    DeviceInfo xmeye = device(QStringLiteral("xiongmai"));
    xmeye.port = recorder.port();
    xmeye.user = QStringLiteral("admin");
    xmeye.password = QStringLiteral("123456");
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(xmeye, 1, kDay, Archive::Device);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(print(spy.at(0).at(0).value<QVector<RecordSegment>>()),
             (QStringList{"2024-03-15 08:00:00|2024-03-15 08:10:00|0",
                          "2024-03-15 09:00:00|2024-03-15 09:05:00|0"}));
    QCOMPARE(spy.at(0).at(1).toString(), QString());
}

QTEST_GUILESS_MAIN(tst_RecordSearch)
#include "tst_RecordSearch.moc"
