#include "ProbeFixture.h"
#include "common/SilentListener.h"
#include "core/ChannelRange.h"
#include "core/WorkerThreads.h"
#include "discovery/DeviceProbe.h"
#include "fakes/FakeEchdServer.h"
#include "fakes/FakeTrassirServer.h"
#include "fakes/FakeXmeyeRecorder.h"
#include "fakes/PrivateNetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using Names = QMap<int, QString>;
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(QVector<FakeTrassirServer::Channel>)

namespace {

const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("123456");
const QString kPasswordHash = QStringLiteral("nTBCS19C"); // worked out from the MD5 by hand
const QString kStopText = QStringLiteral("Проверки остановлены после неверного пароля, чтобы "
                                         "устройство не заблокировало учётную запись.");
constexpr int kAbandonedProbeEndsMs = 30000;

} // namespace

// The probe steps that run a vendor adapter on a worker thread (XMeye,
// TRASSIR, ЕЦХД) against their fakes: the fields they fill, XMeye's port and
// type rules, channel titles and numbering, the core channel clamp, the
// wrong-password stop, and a probe that goes while its worker still waits.
class tst_DeviceProbeAdapters : public QObject {
    Q_OBJECT

private slots:
    void init();
    void xmeye_data();
    void xmeye();
    void xmeyePort_data();
    void xmeyePort();
    void xmeyeAutomatic();
    void xmeyeFailure_data();
    void xmeyeFailure();
    void probeGoneWhileConnecting();
    void probeGoneMidExchange();
    void trassir_data();
    void trassir();
    void echd_data();
    void echd();

private:
    // The fake on a fresh loopback host, at 34567 when the namespace allows.
    bool listenXmeye(FakeXmeyeRecorder &fake, bool standardPort);

    TestHosts hosts{27};
};

void tst_DeviceProbeAdapters::init()
{
    WorkerThreads::resetForTest();
}

bool tst_DeviceProbeAdapters::listenXmeye(FakeXmeyeRecorder &fake, bool standardPort)
{
    fake.user = kUser;
    fake.passwordHash = kPasswordHash;
    return fake.listen(hosts.next(), standardPort ? 34567 : 0);
}

void tst_DeviceProbeAdapters::xmeye_data()
{
    QTest::addColumn<QJsonObject>("login");
    QTest::addColumn<QJsonObject>("system");
    QTest::addColumn<QJsonArray>("titles");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<Names>("names");

    const QJsonObject nvr{{"HardWare", "HI3536"},
                          {"DeviceModel", "NBD8004"},
                          {"SerialNo", "sn-1"},
                          {"SoftWareVersion", "V4.03"}};
    QTest::newRow("four titled channels")
        << QJsonObject{{"ChannelNum", 4}, {"DeviceType ", "NVR"}} << nvr
        << QJsonArray{"Вход", "Двор", "Склад", "Касса"} << "NVR" << 4
        << Names{{1, "Вход"}, {2, "Двор"}, {3, "Склад"}, {4, "Касса"}};
    QTest::newRow("blank titles leave their channels unnamed")
        << QJsonObject{{"ChannelNum", 3}} << nvr << QJsonArray{" Вход ", "   ", "Склад"} << "NVR"
        << 3 << Names{{1, "Вход"}, {3, "Склад"}};
    QTest::newRow("type in lower case: hvr is a DVR")
        << QJsonObject{{"ChannelNum", 8}, {"DeviceType", "hvr"}} << QJsonObject{} << QJsonArray{}
        << "DVR" << 8 << Names{};
    QTest::newRow("the model decides: XVR")
        << QJsonObject{{"ChannelNum", 4}} << QJsonObject{{"DeviceModel", "XVR5104HS"}}
        << QJsonArray{} << "DVR" << 4 << Names{};
    QTest::newRow("NVR before DVR")
        << QJsonObject{{"DeviceType", "DVR"}, {"ChannelNum", 4}}
        << QJsonObject{{"DeviceModel", "NVR-DVR"}} << QJsonArray{} << "NVR" << 4 << Names{};
    QTest::newRow("one channel, no type: a camera")
        << QJsonObject{{"ChannelNum", 1}} << QJsonObject{{"HardWare", "HI3516"}} << QJsonArray{}
        << "IPC" << 1 << Names{};
    QTest::newRow("nothing reported: one channel, a camera")
        << QJsonObject{{"ChannelNum", 0}} << QJsonObject{} << QJsonArray{} << "IPC" << 1 << Names{};
    QTest::newRow("several channels, no type: a recorder")
        << QJsonObject{} << QJsonObject{{"VideoInChannel", 2}, {"DigChannel", 2}} << QJsonArray{}
        << "NVR" << 4 << Names{};
    QTest::newRow("an absurd count is clamped")
        << QJsonObject{{"ChannelNum", 2147483647}} << QJsonObject{} << QJsonArray{} << "NVR"
        << kMaxChannels << Names{};
    QTest::newRow("VideoInChannel + DigChannel without overflow")
        << QJsonObject{} << QJsonObject{{"VideoInChannel", 2147483647}, {"DigChannel", 2147483647}}
        << QJsonArray{} << "NVR" << kMaxChannels << Names{};
}

void tst_DeviceProbeAdapters::xmeye()
{
    QFETCH(QJsonObject, login);
    QFETCH(QJsonObject, system);
    QFETCH(QJsonArray, titles);
    FakeXmeyeRecorder fake;
    QVERIFY(listenXmeye(fake, false));
    fake.loginFacts = login;
    fake.systemInfo = system;
    fake.titles = titles;
    const ProbeRun run =
        runProbe(fake.host(), 80, kUser, kPassword, QStringLiteral("xiongmai"), fake.port());
    QCOMPARE(run.reports, 1);
    QCOMPARE(run.progress, QStringList{"Опрос XMeye (DVRIP)…"});
    const ProbeResult &r = run.result;
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.vendorKey, QStringLiteral("xiongmai"));
    QCOMPARE(r.manufacturer, QStringLiteral("Xiongmai (XMeye)"));
    QCOMPARE(r.protocol, QStringLiteral("XMeye DVRIP"));
    QCOMPARE(r.servicePort, int(fake.port()));
    QCOMPARE(r.model, system.value("DeviceModel").toString(system.value("HardWare").toString()));
    QCOMPARE(r.serial, system.value("SerialNo").toString());
    QCOMPARE(r.firmware, system.value("SoftWareVersion").toString());
    QTEST(r.deviceType, "type");
    QTEST(r.channels, "channels");
    QTEST(r.channelNames, "names");
}

void tst_DeviceProbeAdapters::xmeyePort_data()
{
    QTest::addColumn<int>("servicePort"); // -1: the fake's own port
    QTest::addColumn<bool>("standard");   // the fake listens on 34567
    QTest::newRow("its own service port") << -1 << false;
    QTest::newRow("no service port: 34567") << 0 << true;
    QTest::newRow("37777 is EverFocus's: 34567") << 37777 << true;
    QTest::newRow("8000 is Hikvision's: 34567") << 8000 << true;
}

void tst_DeviceProbeAdapters::xmeyePort()
{
    QFETCH(int, servicePort);
    QFETCH(bool, standard);
    if (standard && !PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason()));
    FakeXmeyeRecorder fake;
    QVERIFY(listenXmeye(fake, standard));
    const int given = servicePort < 0 ? fake.port() : servicePort;
    const ProbeRun run =
        runProbe(fake.host(), 80, kUser, kPassword, QStringLiteral("xiongmai"), given);
    QVERIFY2(run.result.ok, qPrintable(run.result.error));
    QCOMPARE(run.result.servicePort, int(fake.port()));
    QCOMPARE(fake.connections(), 1);
}

void tst_DeviceProbeAdapters::xmeyeAutomatic()
{
    // As a new user adds it: automatic detection finds the open 34567.
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason()));
    FakeXmeyeRecorder fake;
    QVERIFY(listenXmeye(fake, true));
    fake.loginFacts = {{"ChannelNum", 4}, {"DeviceType ", "NVR"}};
    fake.titles = {"Вход", "Двор", "Склад", "Касса"};
    const ProbeRun run = runProbe(fake.host(), 80, kUser, kPassword, QStringLiteral("auto"));
    QCOMPARE(run.reports, 1);
    QVERIFY2(run.progress ==
                 (QStringList{"Проверка портов устройства…", "Опрос XMeye (DVRIP)…"}),
             qPrintable(run.progress.join(QStringLiteral(" | ")) + QStringLiteral(" — ") +
                        run.result.error));
    QVERIFY2(run.result.ok, qPrintable(run.result.error));
    QCOMPARE(run.result.manufacturer, QStringLiteral("Xiongmai (XMeye)"));
    QCOMPARE(run.result.servicePort, 34567);
    QCOMPARE(run.result.channelNames.size(), 4);
}

void tst_DeviceProbeAdapters::xmeyeFailure_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QString>("error");
    QTest::newRow("automatic: a wrong password stops the run")
        << "auto" << QStringList{"Проверка портов устройства…", "Опрос XMeye (DVRIP)…"}
        << "XMeye (порт %1): XMeye: неверный пароль\n" + kStopText;
    QTest::newRow("explicit: ONVIF after XMeye")
        << "xiongmai" << QStringList{"Опрос XMeye (DVRIP)…", "Опрос ONVIF…"}
        << "XMeye (порт %1): XMeye: неверный пароль\n";
}

void tst_DeviceProbeAdapters::xmeyeFailure()
{
    QFETCH(QString, vendor);
    QFETCH(QString, error);
    FakeXmeyeRecorder fake;
    QVERIFY(listenXmeye(fake, false));
    // The DVRIP port, named as the service port, and an HTTP port that
    // answers nothing: the automatic plan has the XMeye step first and the
    // HTTP steps after it.
    QTcpServer http;
    QVERIFY(http.listen(QHostAddress(fake.host())));
    const ProbeRun run = runProbe(fake.host(), http.serverPort(), kUser, QStringLiteral("wrong"),
                                  vendor, fake.port());
    QCOMPARE(run.reports, 1);
    QVERIFY(!run.result.ok);
    QFETCH(QStringList, progress);
    QVERIFY2(run.progress == progress,
             qPrintable(run.progress.join(QStringLiteral(" | ")) + QStringLiteral(" — ") +
                        run.result.error));
    const QString expected = error.arg(fake.port());
    if (expected.endsWith(QLatin1Char('\n')))
        QVERIFY2(run.result.error.startsWith(expected), qPrintable(run.result.error));
    else
        QCOMPARE(run.result.error, expected);
    QCOMPARE(fake.messages(1000).size(), 1); // one refused login, no retry
}

void tst_DeviceProbeAdapters::probeGoneWhileConnecting()
{
    SilentListener silent("127.0.27.250");
    QVERIFY(silent.ok);
    QCOMPARE(WorkerThreads::running(), 0);
    int reports = 0;
    auto *probe = new DeviceProbe;
    probe->servicePort = silent.port;
    connect(probe, &DeviceProbe::finished, this, [&reports] { ++reports; });
    probe->start(QStringLiteral("127.0.27.250"), 80, kUser, kPassword, QStringLiteral("xiongmai"));
    QCOMPARE(WorkerThreads::running(), 1);
    delete probe;
    // The worker gives up its connect by itself and its hand-back finds no probe.
    QTRY_COMPARE_WITH_TIMEOUT(WorkerThreads::running(), 0, kAbandonedProbeEndsMs);
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);
}

// A recorder trickling its login answer: a probe that goes ends the DVRIP
// exchange at once, not at the exchange's 10 s deadline, so that its worker
// gives its place back for the next device.
void tst_DeviceProbeAdapters::probeGoneMidExchange()
{
    constexpr int kWellBeforeTheDeadlineMs = 6000;
    FakeXmeyeRecorder fake;
    QVERIFY(listenXmeye(fake, false));
    fake.fault = FakeXmeyeRecorder::Fault::SlowDrip;
    fake.faultOn = 1000;
    fake.padReplyTo = 1024 * 1024;
    fake.dripMs = 200;
    auto *probe = new DeviceProbe;
    probe->servicePort = fake.port();
    probe->start(fake.host(), 80, kUser, kPassword, QStringLiteral("xiongmai"));
    QTRY_VERIFY_WITH_TIMEOUT(!fake.messages(1000).isEmpty(), kAbandonedProbeEndsMs);
    QElapsedTimer since;
    since.start();
    delete probe;
    QTRY_COMPARE_WITH_TIMEOUT(WorkerThreads::running(), 0, kAbandonedProbeEndsMs);
    QVERIFY2(since.elapsed() < kWellBeforeTheDeadlineMs,
             qPrintable(QString::number(since.elapsed())));
}

void tst_DeviceProbeAdapters::trassir_data()
{
    QTest::addColumn<QVector<FakeTrassirServer::Channel>>("channels");
    QTest::addColumn<bool>("trust");
    QTest::addColumn<Names>("names");
    QTest::addColumn<QString>("error"); // a prefix
    QTest::newRow("named channels, one nameless")
        << QVector<FakeTrassirServer::Channel>{{"g-1", "Въезд"}, {"g-2", ""}, {"g-3", "Касса"}}
        << true << Names{{1, "Въезд"}, {3, "Касса"}} << "";
    QTest::newRow("no channels for the user: the run ends")
        << QVector<FakeTrassirServer::Channel>{} << true << Names{}
        << "TRASSIR: у пользователя нет доступных каналов";
    QTest::newRow("the certificate flag reaches the adapter")
        << QVector<FakeTrassirServer::Channel>{{"g-1", "Въезд"}} << false << Names{}
        << "TRASSIR SDK недоступен (";
}

void tst_DeviceProbeAdapters::trassir()
{
    QFETCH(QVector<FakeTrassirServer::Channel>, channels);
    QFETCH(bool, trust);
    QFETCH(QString, error);
    FakeTrassirServer server;
    QString why;
    if (!server.start(&why))
        QSKIP(qPrintable(why));
    server.user = kUser;
    server.password = kPassword;
    server.channels = channels;
    const ProbeRun run = runProbe(QStringLiteral("127.0.0.1"), server.port(), kUser, kPassword,
                                  QStringLiteral("trassir_server"), 0, 60000, trust);
    QCOMPARE(run.reports, 1);
    QCOMPARE(run.progress, QStringList{"Опрос TRASSIR SDK…"});
    const ProbeResult &r = run.result;
    if (!error.isEmpty()) {
        QVERIFY(!r.ok);
        QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
        QVERIFY(!r.error.contains(QLatin1Char('\n'))); // no fallback step
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.vendorKey, QStringLiteral("trassir_server"));
    QCOMPARE(r.manufacturer, QStringLiteral("TRASSIR (DSSL)"));
    QCOMPARE(r.model, QStringLiteral("TRASSIR Server"));
    QCOMPARE(r.protocol, QStringLiteral("TRASSIR SDK"));
    QCOMPARE(r.deviceType, QStringLiteral("NVR"));
    QCOMPARE(r.channels, channels.size());
    QTEST(r.channelNames, "names");
}

void tst_DeviceProbeAdapters::echd_data()
{
    QTest::addColumn<QVector<int>>("numbers"); // -1: no channel number
    QTest::addColumn<int>("channels");
    QTest::addColumn<Names>("names");
    QTest::addColumn<QString>("error");
    QTest::newRow("own numbers 1, 2, 5")
        << QVector<int>{1, 2, 5} << 5 << Names{{1, "cam 0"}, {2, "cam 1"}, {5, "cam 2"}} << "";
    QTest::newRow("a repeated number: by position")
        << QVector<int>{1, 1, 2} << 3 << Names{{1, "cam 0"}, {2, "cam 1"}, {3, "cam 2"}} << "";
    QTest::newRow("channel 0: by position")
        << QVector<int>{0, 2} << 2 << Names{{1, "cam 0"}, {2, "cam 1"}} << "";
    QTest::newRow("no numbers: by position")
        << QVector<int>{-1, -1} << 2 << Names{{1, "cam 0"}, {2, "cam 1"}} << "";
    QTest::newRow("channel 100000 is clamped")
        << QVector<int>{1, 100000} << kMaxChannels << Names{{1, "cam 0"}} << "";
    QTest::newRow("no cameras: the run ends")
        << QVector<int>{} << 0 << Names{} << "ЕЦХД API: сервер не вернул ни одной камеры";
}

void tst_DeviceProbeAdapters::echd()
{
    QFETCH(QVector<int>, numbers);
    QFETCH(QString, error);
    FakeEchdServer server;
    for (int i = 0; i < numbers.size(); ++i) {
        FakeEchdServer::Camera camera;
        camera.id = QStringLiteral("id-%1").arg(i);
        if (numbers[i] >= 0)
            camera.channel = numbers[i];
        camera.name = QStringLiteral("cam %1").arg(i);
        server.cameras.append(camera);
    }
    QVERIFY(server.listen(FakeHttpServer::Auth::Digest, kUser, kPassword));
    const ProbeRun run = runProbe(QStringLiteral("127.0.0.1"), server.port(), kUser, kPassword,
                                  QStringLiteral("echd"));
    QCOMPARE(run.reports, 1);
    QCOMPARE(run.progress, QStringList{"Опрос API ЕЦХД (getcameras)…"});
    const ProbeResult &r = run.result;
    if (!error.isEmpty()) {
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error);
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.vendorKey, QStringLiteral("echd"));
    QCOMPARE(r.manufacturer, QStringLiteral("Сервер ЕЦХД"));
    QCOMPARE(r.model, QStringLiteral("API ЕЦХД, камер: %1").arg(numbers.size()));
    QCOMPARE(r.protocol, QStringLiteral("API ЕЦХД (getcameras)"));
    QCOMPARE(r.deviceType, QStringLiteral("NVR"));
    QTEST(r.channels, "channels");
    QTEST(r.channelNames, "names");
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_DeviceProbeAdapters, QCoreApplication)
#include "tst_DeviceProbeAdapters.moc"
