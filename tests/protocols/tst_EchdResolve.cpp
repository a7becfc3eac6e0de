#include "common/OffThread.h"
#include "core/StreamLog.h"
#include "fakes/FakeEchdServer.h"
#include "protocols/Echd.h"
#include "protocols/EchdApi.h"

#include <QFile>
#include <QUrl>
#include <QtTest>

#include <atomic>

namespace {

constexpr int kCallMs = 30000;
// 2024-03-14 12:00:00 UTC
const QDateTime kNow(QDate(2024, 3, 14), QTime(12, 0), Qt::UTC);
const QString kUser = QStringLiteral("operator");
const QString kPassword = QStringLiteral("p@ss:w/rd");
const QString kWire = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

using Ranges = QVector<QPair<qint64, qint64>>; // seconds relative to now

qint64 fakeNow()
{
    return kNow.toMSecsSinceEpoch();
}

DeviceInfo deviceOf(const FakeEchdServer &fake, const QString &host = QStringLiteral("127.0.0.1"))
{
    DeviceInfo device;
    device.vendor = QStringLiteral("echd");
    device.host = host;
    device.httpPort = fake.port();
    device.user = kUser;
    device.password = kPassword;
    return device;
}

struct Result {
    QString url;
    QString error;
};

Result resolve(const QString &pseudo)
{
    Result result;
    runOffThread([&] { result.url = Echd::resolve(pseudo, &result.error, nullptr); }, kCallMs);
    return result;
}

QString archiveOf(const FakeEchdServer &fake, const QDateTime &from, const QDateTime &to)
{
    return Echd::archiveUrl(deviceOf(fake), 1, from, to);
}

// The requests to path that got past authentication: the client asks
// without credentials first and once more after the challenge.
QVector<FakeHttpServer::Request> asked(FakeEchdServer &fake, const QString &path)
{
    QVector<FakeHttpServer::Request> passed;
    for (const FakeHttpServer::Request &request : fake.http().requests(path)) {
        if (request.authorized)
            passed.append(request);
    }
    return passed;
}

QString logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// ЕЦХД stream addresses against a fake server with Basic authentication and
// a fixed "now": the archive interval's clamps and its playback fragment,
// one camera-list refresh and one repeat after a 404, the archive's ranges
// after a 404, which addresses count as none, where the device's
// credentials may go, the second stream's path and the recorded day.
class TestEchdResolve : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pseudoAddresses();
    void badPath();
    void intervalClamps_data();
    void intervalClamps();
    void liveNotFoundRefreshesOnce();
    void userWithoutPassword();
    void archiveNotFound_data();
    void archiveNotFound();
    void addresses_data();
    void addresses();
    void subStreamPath_data();
    void subStreamPath();
    void recordedDay();

private:
    FakeEchdServer fake;
};

void TestEchdResolve::initTestCase()
{
    StreamLog::init(false);
    Echd::Api::setClockForTest(&fakeNow);
    QVERIFY(fake.listen(FakeHttpServer::Auth::Basic, kUser, kPassword));
}

void TestEchdResolve::cleanupTestCase()
{
    Echd::Api::setClockForTest(nullptr);
}

void TestEchdResolve::pseudoAddresses()
{
    DeviceInfo device = deviceOf(fake);
    device.httpPort = 0;
    QCOMPARE(Echd::liveUrl(device, 2, true),
             QStringLiteral("echd://operator:p%40ss:w%2Frd@127.0.0.1:80/live/2"));
    QCOMPARE(Echd::liveUrl(device, 2, false),
             QStringLiteral("echd://operator:p%40ss:w%2Frd@127.0.0.1:80/live/2?stream=sub"));
    QCOMPARE(Echd::archiveUrl(device, 3, kNow.addSecs(-60), kNow),
             QStringLiteral("echd://operator:p%40ss:w%2Frd@127.0.0.1:80/archive/3?from=") +
                 QString::number(kNow.toSecsSinceEpoch() - 60) + QStringLiteral("&to=") +
                 QString::number(kNow.toSecsSinceEpoch()));
    QVERIFY(Echd::isServer(device));
    QVERIFY(Echd::isPseudo(Echd::liveUrl(device, 1, true)));
}

void TestEchdResolve::badPath()
{
    for (const QString &path : {QStringLiteral("/live"), QStringLiteral("/live/1/2"), QString()}) {
        const Result result =
            resolve(QStringLiteral("echd://127.0.0.1:%1%2").arg(fake.port()).arg(path));
        QVERIFY(result.url.isEmpty());
        QCOMPARE(result.error, QStringLiteral("ЕЦХД: неверный адрес потока"));
    }
}

void TestEchdResolve::intervalClamps_data()
{
    QTest::addColumn<qint64>("from"); // seconds relative to now
    QTest::addColumn<qint64>("to");
    QTest::addColumn<qint64>("askedTo");
    QTest::newRow("as given") << qint64(-7200) << qint64(-3600) << qint64(-3600);
    QTest::newRow("end not after start: an hour")
        << qint64(-7200) << qint64(-7200) << qint64(-3600);
    QTest::newRow("end before start: an hour") << qint64(-7200) << qint64(-9000) << qint64(-3600);
    QTest::newRow("end in the future") << qint64(-600) << qint64(3600) << qint64(-2);
    QTest::newRow("an hour would reach now") << qint64(-600) << qint64(-600) << qint64(-2);
    QTest::newRow("start within two seconds of now: a minute")
        << qint64(-1) << qint64(3600) << qint64(59);
    QTest::newRow("start two seconds ago: a minute") << qint64(-2) << qint64(0) << qint64(58);
}

void TestEchdResolve::intervalClamps()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(qint64, askedTo);
    fake.cameras = {{QStringLiteral("cam-1"), 1, QString(), QString(),
                     QStringLiteral("rtsp://127.0.0.1:8554/archive/cam-1")}};
    fake.http().clearLog();
    const QDateTime start = kNow.addSecs(from);
    const Result result = resolve(archiveOf(fake, start, kNow.addSecs(to)));
    QCOMPARE(result.error, QString());
    const auto requests = asked(fake, QStringLiteral("/getarchiveurl"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].item(QStringLiteral("cameraid")), QStringLiteral("cam-1"));
    QCOMPARE(requests[0].item(QStringLiteral("fromdatetime")), start.toString(kWire));
    QCOMPARE(requests[0].item(QStringLiteral("todatetime")), kNow.addSecs(askedTo).toString(kWire));
    QCOMPARE(result.url, QStringLiteral("rtsp://operator:p%40ss:w%2Frd@127.0.0.1:8554/archive/"
                                        "cam-1#npt=0&clock=") +
                             start.toString(QStringLiteral("yyyyMMddTHHmmss")) + "Z");
}

void TestEchdResolve::liveNotFoundRefreshesOnce()
{
    fake.cameras = {{QStringLiteral("old"), 1, QString(), QStringLiteral("rtsp://127.0.0.1:8554/a"),
                     QString()}};
    fake.http().clearLog();
    // A fresh list, cached.
    QString error;
    runOffThread([&] { Echd::cameras(deviceOf(fake), &error, nullptr); }, kCallMs);

    // The server renumbered: the cached id is gone.
    fake.cameras[0].id = QStringLiteral("new");
    const Result renamed = resolve(Echd::liveUrl(deviceOf(fake), 1, true));
    QCOMPARE(renamed.error, QString());
    QCOMPARE(renamed.url, QStringLiteral("rtsp://operator:p%40ss:w%2Frd@127.0.0.1:8554/a"));
    auto requests = asked(fake, QStringLiteral("/getliveurl"));
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].item(QStringLiteral("cameraid")), QStringLiteral("old"));
    QCOMPARE(requests[1].item(QStringLiteral("cameraid")), QStringLiteral("new"));
    QCOMPARE(asked(fake, QStringLiteral("/getcameras")).size(), 2);

    // Still 404 after the refresh: one repeat, no more.
    fake.http().clearLog();
    fake.http().script(QStringLiteral("/getliveurl"), {404, 404});
    const Result gone = resolve(Echd::liveUrl(deviceOf(fake), 1, true));
    QVERIFY(gone.url.isEmpty());
    QCOMPARE(gone.error, QStringLiteral("Сервер ЕЦХД: камера не найдена (404)"));
    QCOMPARE(asked(fake, QStringLiteral("/getliveurl")).size(), 2);
    QCOMPARE(asked(fake, QStringLiteral("/getcameras")).size(), 1);
}

// A user with an empty password, as a saved registry reads it back: the API
// (through FFmpeg's HTTP client) is asked with the user's credentials, and
// the stream address gets the user with the colon, the only user
// information FFmpeg sends credentials for.
void TestEchdResolve::userWithoutPassword()
{
    FakeEchdServer open;
    QVERIFY(open.listen(FakeHttpServer::Auth::Basic, kUser, QString()));
    open.cameras = {{QStringLiteral("cam-1"), 1, QString(),
                     QStringLiteral("rtsp://127.0.0.1:8554/a"), QString()}};
    DeviceInfo device = deviceOf(open);
    device.password = QString();
    const Result result = resolve(Echd::liveUrl(device, 1, true));
    QCOMPARE(result.error, QString());
    QCOMPARE(result.url, QStringLiteral("rtsp://operator:@127.0.0.1:8554/a"));
    QVERIFY(!asked(open, QStringLiteral("/getliveurl")).isEmpty());
}

void TestEchdResolve::archiveNotFound_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("rangesFail");
    QTest::addColumn<qint64>("retryTo"); // 0: no retry
    QTest::addColumn<QString>("error");
    const int seconds = int(FakeEchdServer::Unit::Seconds);
    const int ms = int(FakeEchdServer::Unit::Milliseconds);
    const int us = int(FakeEchdServer::Unit::Microseconds);
    QTest::newRow("covered, cut to the latest end")
        << Ranges{{-9000, -7000}, {-7300, -6000}, {-5000, -4500}} << seconds << false
        << qint64(-4500) << "";
    QTest::newRow("covered in ms") << Ranges{{-7300, -6000}} << ms << false << qint64(-6000) << "";
    QTest::newRow("covered in µs") << Ranges{{-7300, -6000}} << us << false << qint64(-6000) << "";
    QTest::newRow("recorded past the end: end kept")
        << Ranges{{-7300, 0}} << seconds << false << qint64(-3600) << "";
    QTest::newRow("not covered") << Ranges{{-6000, -5000}} << seconds << false << qint64(0)
                                 << "Нет записи с этого момента";
    QTest::newRow("starts exactly at the end of a range")
        << Ranges{{-8000, -7200}} << seconds << false << qint64(0) << "Нет записи с этого момента";
    QTest::newRow("no ranges answer: repeated as it was")
        << Ranges{} << seconds << true << qint64(-3600) << "";
}

// The archive request for [now - 2 h, now - 1 h] is answered 404 once.
void TestEchdResolve::archiveNotFound()
{
    QFETCH(Ranges, ranges);
    QFETCH(int, unit);
    QFETCH(bool, rangesFail);
    QFETCH(qint64, retryTo);
    QFETCH(QString, error);
    fake.cameras = {{QStringLiteral("cam-1"), 1, QString(), QString(),
                     QStringLiteral("rtsp://127.0.0.1:8554/rec")}};
    fake.ranges.clear();
    for (const auto &range : ranges)
        fake.ranges.append(
            {kNow.toSecsSinceEpoch() + range.first, kNow.toSecsSinceEpoch() + range.second});
    fake.unit = FakeEchdServer::Unit(unit);
    fake.http().clearLog();
    fake.http().script(QStringLiteral("/getarchiveurl"), {404});
    if (rangesFail)
        fake.http().script(QStringLiteral("/getarchiveranges"), {500});

    const Result result = resolve(archiveOf(fake, kNow.addSecs(-7200), kNow.addSecs(-3600)));
    QCOMPARE(result.error, error);
    const auto requests = asked(fake, QStringLiteral("/getarchiveurl"));
    QCOMPARE(requests.size(), retryTo ? 2 : 1);
    QCOMPARE(asked(fake, QStringLiteral("/getcameras")).size(), 1); // the refresh
    if (retryTo) {
        QCOMPARE(requests[1].item(QStringLiteral("todatetime")),
                 kNow.addSecs(retryTo).toString(kWire));
        QVERIFY(result.url.endsWith(QStringLiteral("#npt=0&clock=20240314T100000Z")));
    } else {
        QVERIFY(result.url.isEmpty());
    }
}

void TestEchdResolve::addresses_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");
    const QString creds = QStringLiteral("operator:p%40ss:w%2Frd@");
    const QString noLive = QStringLiteral("Сервер ЕЦХД не выдал адрес потока");
    const QString noArchive = QStringLiteral("Сервер ЕЦХД не выдал адрес архива за этот период");
    QTest::newRow("same host: credentials added") << false << "rtspurl"
                                                  << "rtsp://127.0.0.1:8554/x"
                                                  << "rtsp://" + creds + "127.0.0.1:8554/x"
                                                  << "";
    QTest::newRow("url member") << false << "url"
                                << "rtsp://127.0.0.1:8554/x"
                                << "rtsp://" + creds + "127.0.0.1:8554/x"
                                << "";
    QTest::newRow("foreign host: as given") << false << "rtspurl"
                                            << "rtsp://127.0.0.2:8554/x?a=%41"
                                            << "rtsp://127.0.0.2:8554/x?a=%41"
                                            << "";
    QTest::newRow("own user info kept") << false << "rtspurl"
                                        << "rtsp://viewer:pw@127.0.0.1/x"
                                        << "rtsp://viewer:pw@127.0.0.1/x"
                                        << "";
    QTest::newRow("http address") << false << "rtspurl"
                                  << "http://127.0.0.1:8080/m.mjpg"
                                  << "http://" + creds + "127.0.0.1:8080/m.mjpg"
                                  << "";
    QTest::newRow("rtsps address") << false << "rtspurl"
                                   << "rtsps://127.0.0.2/x"
                                   << "rtsps://127.0.0.2/x"
                                   << "";
    QTest::newRow("bare path") << false << "rtspurl"
                               << "/live/x"
                               << "" << noLive;
    QTest::newRow("no host") << false << "rtspurl"
                             << "rtsp:///live/x"
                             << "" << noLive;
    QTest::newRow("file address") << false << "rtspurl"
                                  << "file:///etc/hosts"
                                  << "" << noLive;
    QTest::newRow("other scheme") << false << "url"
                                  << "ftp://127.0.0.1/x"
                                  << "" << noLive;
    QTest::newRow("no address") << false << "other"
                                << "rtsp://127.0.0.1/x"
                                << "" << noLive;
    QTest::newRow("archive, no address") << true << "other"
                                         << "rtsp://127.0.0.1/x"
                                         << "" << noArchive;
    QTest::newRow("archive, bare path") << true << "rtspurl"
                                        << "archive/x"
                                        << "" << noArchive;
}

void TestEchdResolve::addresses()
{
    QFETCH(bool, archive);
    QFETCH(QString, key);
    QFETCH(QString, given);
    QFETCH(QString, url);
    QFETCH(QString, error);
    fake.cameras = {{QStringLiteral("cam-1"), 1, QString(), given, given}};
    fake.addressKey = key;
    const QString pseudo = archive ? archiveOf(fake, kNow.addSecs(-600), kNow.addSecs(-60))
                                   : Echd::liveUrl(deviceOf(fake), 1, true);
    const Result result = resolve(pseudo);
    fake.addressKey = QStringLiteral("rtspurl");
    QCOMPARE(result.error, error);
    if (archive && !url.isEmpty())
        url += QStringLiteral("#npt=0&clock=20240314T115000Z");
    QCOMPARE(result.url, url);
    // A foreign host is named in the log, without the password.
    if (given.contains(QLatin1String("127.0.0.2"))) {
        const QString log = logText();
        QVERIFY2(log.contains(QStringLiteral("на узле 127.0.0.2, а не на узле API 127.0.0.1")),
                 qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("w/rd")) && !log.contains(QStringLiteral("w%2Frd")));
    }
}

void TestEchdResolve::subStreamPath_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("sub");
    QTest::addColumn<QString>("path");
    QTest::newRow("live path") << "rtsp://127.0.0.2/live/abc" << true << "/live/abc/1";
    QTest::newRow("trailing slash") << "rtsp://127.0.0.2/live/abc/" << true << "/live/abc/1";
    QTest::newRow("already a stream") << "rtsp://127.0.0.2/live/abc/0" << true << "/live/abc/0";
    QTest::newRow("other path") << "rtsp://127.0.0.2/stream/abc" << true << "/stream/abc";
    QTest::newRow("encoded name") << "rtsp://127.0.0.2/live/a%20b" << true << "/live/a%20b/1";
    QTest::newRow("main stream") << "rtsp://127.0.0.2/live/abc" << false << "/live/abc";
}

void TestEchdResolve::subStreamPath()
{
    QFETCH(QString, given);
    QFETCH(bool, sub);
    QFETCH(QString, path);
    fake.cameras = {{QStringLiteral("cam-1"), 1, QString(), given, QString()}};
    const Result result = resolve(Echd::liveUrl(deviceOf(fake), 1, !sub));
    QCOMPARE(result.error, QString());
    QCOMPARE(QUrl(result.url).path(QUrl::FullyEncoded), path);
}

void TestEchdResolve::recordedDay()
{
    fake.cameras = {{QStringLiteral("cam-1"), 1, QString(), QString(), QString()}};
    const QDate day(2024, 3, 14);
    const QDateTime midnight(day, QTime(0, 0), Qt::LocalTime);
    fake.ranges = {
        {midnight.addSecs(7200).toSecsSinceEpoch(), midnight.addSecs(9000).toSecsSinceEpoch()},
        {midnight.addSecs(-3600).toSecsSinceEpoch(), midnight.addSecs(600).toSecsSinceEpoch()}};
    fake.unit = FakeEchdServer::Unit::Milliseconds;
    QString error;
    QVector<QPair<QDateTime, QDateTime>> runs;
    runOffThread([&] { runs = Echd::recordedDay(deviceOf(fake), 1, day, &error, nullptr); },
                 kCallMs);
    QCOMPARE(error, QString());
    QCOMPARE(runs, (QVector<QPair<QDateTime, QDateTime>>{
                       {midnight, midnight.addSecs(600)},
                       {midnight.addSecs(7200), midnight.addSecs(9000)}}));

    // A channel the server lacks.
    runOffThread([&] { runs = Echd::recordedDay(deviceOf(fake), 5, day, &error, nullptr); },
                 kCallMs);
    QVERIFY(runs.isEmpty());
    QCOMPARE(error, QStringLiteral("ЕЦХД API: на сервере нет канала 5"));
}

QTEST_GUILESS_MAIN(TestEchdResolve)
#include "tst_EchdResolve.moc"
