#include "ProbeFixture.h"
#include "core/WorkerThreads.h"
#include "discovery/DeviceProbe.h"
#include "discovery/StreamGuess.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeMjpegCamera.h"
#include "fakes/PrivateNetwork.h"
#include "fakes/RtspTestServer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

using IntSet = QSet<int>;
Q_DECLARE_METATYPE(IntSet)

namespace {

const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("p@ss:w/rd");
constexpr int kGenericPaths = 24;
constexpr int kVendorTemplates = 30;
constexpr int kMjpegPaths = 7;
constexpr int kGuessPort = 8554;
// A guess whose probe is gone ends after the try in progress (4 s at most);
// all 24 tries would take minutes.
constexpr int kAbandonedGuessEndsMs = 12000;

// Counts the calls queued to the application object: the hand-backs of
// worker threads.
class HandBackCounter : public QObject {
    Q_OBJECT

public:
    int count = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

} // namespace

// The probe's stream guess: the addresses it tries (tables), the search that
// stops at the first that plays or at a refused login, and live runs against
// the RTSP test peer and an MJPEG camera.
class tst_StreamGuess : public QObject {
    Q_OBJECT

private slots:
    void rtspTries_data();
    void rtspTries();
    void mjpegAddresses();
    void search_data();
    void search();
    void genericPathGivesCustom();
    void wrongPasswordStopsAfterOneTry_data();
    void wrongPasswordStopsAfterOneTry();
    void mjpegResultCarriesNoCredentials();
    void abandonedGuessPostsNothing();

private:
    bool startRtsp(RtspTestServer &rtsp, const QHostAddress &host);

    TestHosts hosts{24};
};

void tst_StreamGuess::rtspTries_data()
{
    QTest::addColumn<IntSet>("open");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("firstKey");
    QTest::addColumn<QString>("firstUrl");

    QTest::newRow("nothing open") << IntSet() << 0 << QString() << QString();
    QTest::newRow("only 88: the one template on 88, no generic port")
        << IntSet{88} << 1 << "foscam"
        << "rtsp://admin:p%40ss:w%2Frd@127.0.24.1:88/videoMain";
    QTest::newRow("554: every template, then the generic paths")
        << IntSet{554} << kVendorTemplates + kGenericPaths << "hikvision"
        << "rtsp://admin:p%40ss:w%2Frd@127.0.24.1:554/Streaming/Channels/101";
    QTest::newRow("8554: generic paths only")
        << IntSet{8554} << kGenericPaths << ""
        << "rtsp://admin:p%40ss:w%2Frd@127.0.24.1:8554/ch0_0.h264";
    QTest::newRow("10554: its template, then generic paths")
        << IntSet{10554} << 1 + kGenericPaths << "vstarcam"
        << "rtsp://admin:p%40ss:w%2Frd@127.0.24.1:10554/tcp/av0_0";
    QTest::newRow("all three generic ports")
        << IntSet{554, 8554, 10554} << kVendorTemplates + 3 * kGenericPaths << "hikvision"
        << "rtsp://admin:p%40ss:w%2Frd@127.0.24.1:554/Streaming/Channels/101";
}

void tst_StreamGuess::rtspTries()
{
    QFETCH(IntSet, open);
    QFETCH(int, count);
    const QVector<StreamGuess::Try> tries =
        StreamGuess::rtspTries(QStringLiteral("127.0.24.1"), kUser, kPassword, open);
    QCOMPARE(tries.size(), count);
    if (tries.isEmpty())
        return;
    QTEST(tries.first().vendorKey, "firstKey");
    QTEST(tries.first().url, "firstUrl");
    // Templates only for generic paths, and never with credentials; the last
    // path of a port is "/".
    for (const StreamGuess::Try &t : tries) {
        QCOMPARE(t.mainTemplate.isEmpty(), !t.vendorKey.isEmpty());
        QVERIFY(!t.mainTemplate.contains(QLatin1Char('@')) && !t.subTemplate.contains('@'));
    }
    if (open.contains(8554)) {
        const auto onvif1 =
            std::find_if(tries.cbegin(), tries.cend(), [](const StreamGuess::Try &t) {
                return t.mainTemplate == QLatin1String("rtsp://127.0.24.1:8554/onvif1");
            });
        QVERIFY(onvif1 != tries.cend());
        QCOMPARE(onvif1->subTemplate, QStringLiteral("rtsp://127.0.24.1:8554/onvif2"));
    }
    QCOMPARE(tries.last().mainTemplate.endsWith(QLatin1String(":8554/")) ||
                 tries.last().mainTemplate.endsWith(QLatin1String(":10554/")) ||
                 tries.last().mainTemplate.endsWith(QLatin1String(":554/")) ||
                 tries.last().mainTemplate.isEmpty(),
             true);
}

void tst_StreamGuess::mjpegAddresses()
{
    const QStringList addresses = StreamGuess::mjpegAddresses(QStringLiteral("127.0.24.1"), 8081,
                                                              IntSet{80, 8081, 8080, 88, 554});
    QCOMPARE(addresses.size(), 4 * kMjpegPaths);
    QCOMPARE(addresses.first(), QStringLiteral("http://127.0.24.1:8081/cgi/mjpg/mjpg.cgi"));
    QCOMPARE(addresses.at(kMjpegPaths), QStringLiteral("http://127.0.24.1:80/cgi/mjpg/mjpg.cgi"));
    QCOMPARE(addresses.last(), QStringLiteral("http://127.0.24.1:88/mjpg/video.mjpg"));
    // The HTTP port among the fixed ones is tried once.
    QCOMPARE(StreamGuess::mjpegAddresses(QStringLiteral("h"), 80, IntSet{80}).size(), kMjpegPaths);
    // No user: the addresses stay without user information.
    QCOMPARE(
        StreamGuess::withCredentials(QStringLiteral("http://h:80/video.cgi"), QString(), kPassword),
        QStringLiteral("http://h:80/video.cgi"));
    QCOMPARE(
        StreamGuess::withCredentials(QStringLiteral("http://h:80/video.cgi"), kUser, kPassword),
        QStringLiteral("http://admin:p%40ss:w%2Frd@h:80/video.cgi"));
    // A user without a password keeps the colon: FFmpeg sends no credentials
    // for a user name alone.
    QCOMPARE(
        StreamGuess::withCredentials(QStringLiteral("http://h:80/video.cgi"), kUser, QString()),
        QStringLiteral("http://admin:@h:80/video.cgi"));
}

void tst_StreamGuess::search_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("stopAfter"); // checks before stop says so; -1 never
    QTest::addColumn<int>("found");
    QTest::addColumn<bool>("unauthorized");
    QTest::addColumn<int>("checks");

    QTest::newRow("the first that plays")
        << QStringList{"Ошибка: Server returned 404 Not Found", "Видео не найдено",
                       "OK: H.264 640x360, 25 к/с, без звука", "OK: later"}
        << -1 << 2 << false << 3;
    QTest::newRow("401 stops at once")
        << QStringList{"Ошибка: Server returned 401 Unauthorized (authorization failed)", "OK"}
        << -1 << -1 << true << 1;
    QTest::newRow("unauthorized in any letter case")
        << QStringList{"Ошибка: 404", "Ошибка: UNAUTHORIZED", "OK"} << -1 << -1 << true << 2;
    QTest::newRow("nothing plays")
        << QStringList{"Ошибка: a", "Ошибка: b"} << -1 << -1 << false << 2;
    QTest::newRow("ok must lead, in capitals")
        << QStringList{"ok: x", "Ошибка: OK"} << -1 << -1 << false << 2;
    QTest::newRow("stopped between tries")
        << QStringList{"Ошибка: a", "OK"} << 1 << -1 << false << 1;
}

void tst_StreamGuess::search()
{
    QFETCH(QStringList, answers);
    QFETCH(int, stopAfter);
    QFETCH(int, found);
    QFETCH(bool, unauthorized);
    QFETCH(int, checks);

    QStringList urls;
    for (int i = 0; i < answers.size(); ++i)
        urls.append(QString::number(i));
    int made = 0;
    const StreamGuess::Outcome outcome = StreamGuess::search(
        urls, [&] { return stopAfter >= 0 && made >= stopAfter; },
        [&](const QString &url) {
            ++made;
            return answers.at(url.toInt());
        });
    QCOMPARE(outcome.found, found);
    QCOMPARE(outcome.unauthorized, unauthorized);
    QCOMPARE(made, checks);
    if (found >= 0)
        QCOMPARE(outcome.probeText, answers.at(found));
}

bool tst_StreamGuess::startRtsp(RtspTestServer &rtsp, const QHostAddress &host)
{
    rtsp.setAddress(host.toString());
    rtsp.setPort(kGuessPort);
    QString why;
    if (!rtsp.start(&why)) {
        qWarning("RTSP test peer: %s", qPrintable(why));
        return false;
    }
    return true;
}

void tst_StreamGuess::genericPathGivesCustom()
{
    const QHostAddress host = hosts.next();
    RtspTestServer rtsp;
    rtsp.addMount(QStringLiteral("/onvif1"), QStringLiteral("/h264"));
    rtsp.addMount(QStringLiteral("/onvif2"), QStringLiteral("/h264"));
    if (!startRtsp(rtsp, host))
        QSKIP("the RTSP test peer does not run here");

    const ProbeRun run = runProbe(host.toString(), 80, kUser, kPassword, QStringLiteral("auto"));
    QCOMPARE(run.reports, 1);
    const ProbeResult &r = run.result;
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(run.progress.last(), QStringLiteral("Подбор адреса видеопотока…"));
    QCOMPARE(r.vendorKey, QStringLiteral("custom"));
    QCOMPARE(r.manufacturer, QStringLiteral("Камера RTSP"));
    QCOMPARE(r.protocol, QStringLiteral("подбор адреса RTSP"));
    QCOMPARE(r.mainUrl, QStringLiteral("rtsp://%1:8554/onvif1").arg(host.toString()));
    QCOMPARE(r.subUrl, QStringLiteral("rtsp://%1:8554/onvif2").arg(host.toString()));
    QCOMPARE(r.rtspPort, kGuessPort);
    QVERIFY2(r.model.startsWith(QLatin1String("H.264 640x360")), qPrintable(r.model));
    QCOMPARE(r.deviceType, QStringLiteral("IPC"));
    QCOMPARE(r.channels, 1);
}

void tst_StreamGuess::wrongPasswordStopsAfterOneTry_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("wrong password: one try, then the login text") << "wrong" << false;
    QTest::newRow("right password: the protected path plays")
        << QString(RtspTestServer::kPassword) << true;
}

void tst_StreamGuess::wrongPasswordStopsAfterOneTry()
{
    QFETCH(QString, password);
    QFETCH(bool, ok);
    const QHostAddress host = hosts.next();
    RtspTestServer rtsp;
    // The first generic path asks for a login; the second would play.
    rtsp.addMount(QStringLiteral("/ch0_0.h264"), QStringLiteral("/auth"));
    rtsp.addMount(QStringLiteral("/h264_stream"), QStringLiteral("/h264"));
    if (!startRtsp(rtsp, host))
        QSKIP("the RTSP test peer does not run here");

    const ProbeRun run = runProbe(host.toString(), 80, QLatin1String(RtspTestServer::kUser),
                                  password, QStringLiteral("auto"));
    QCOMPARE(run.reports, 1);
    QCOMPARE(run.result.ok, ok);
    if (ok) {
        QCOMPARE(run.result.mainUrl,
                 QStringLiteral("rtsp://%1:8554/ch0_0.h264").arg(host.toString()));
        return;
    }
    QCOMPARE(run.result.error.split(QLatin1Char('\n')).last(),
             QStringLiteral("RTSP: неверный логин или пароль"));
}

void tst_StreamGuess::mjpegResultCarriesNoCredentials()
{
    const QHostAddress host = hosts.next();
    FakeMjpegCamera camera;
    QVERIFY(camera.listen());
    QVERIFY(camera.listenLive(host, 0));
    QVERIFY(camera.liveMjpeg(QStringLiteral("/video.cgi"), 10, 320, 240));
    const int port = QUrl(camera.liveUrl(QString())).port();

    const ProbeRun run = runProbe(host.toString(), port, kUser, kPassword, QStringLiteral("auto"));
    QCOMPARE(run.reports, 1);
    const ProbeResult &r = run.result;
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(run.progress.last(), QStringLiteral("Подбор адреса MJPEG (HTTP)…"));
    QCOMPARE(r.vendorKey, QStringLiteral("custom"));
    QCOMPARE(r.manufacturer, QStringLiteral("Камера MJPEG"));
    QCOMPARE(r.protocol, QStringLiteral("подбор адреса MJPEG по HTTP"));
    QCOMPARE(r.mainUrl, camera.liveUrl(QStringLiteral("/video.cgi")));
    QCOMPARE(r.httpPort, port);
    QCOMPARE(r.rtspPort, port);
    QVERIFY2(r.model.startsWith(QLatin1String("MJPEG 320x240")), qPrintable(r.model));
    QCOMPARE(camera.liveConnections(QStringLiteral("/video.cgi")), 1);
}

void tst_StreamGuess::abandonedGuessPostsNothing()
{
    const QHostAddress host = hosts.next();
    // An RTSP port that takes the request and never answers: each try lasts
    // its whole time-out.
    FakeHttpServer silent;
    silent.setMode(FakeHttpServer::Mode::Hang);
    QVERIFY(silent.listen(host, kGuessPort));

    auto *probe = new DeviceProbe;
    QSignalSpy progress(probe, &DeviceProbe::progress);
    probe->start(host.toString(), 80, kUser, kPassword, QStringLiteral("auto"));
    QTRY_VERIFY_WITH_TIMEOUT(!silent.requests().isEmpty(), 30000);
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Подбор адреса видеопотока…"));
    QCOMPARE(WorkerThreads::running(), 1);

    HandBackCounter handBacks;
    QCoreApplication::instance()->installEventFilter(&handBacks);
    delete probe;
    QTRY_COMPARE_WITH_TIMEOUT(WorkerThreads::running(), 0, kAbandonedGuessEndsMs);
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&handBacks);
    QCOMPARE(handBacks.count, 0);
    QCOMPARE(silent.requests().size(), 1); // no second try
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_StreamGuess, QCoreApplication)
#include "tst_StreamGuess.moc"
