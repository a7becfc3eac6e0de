#include "ProbeFixture.h"
#include "core/ChannelRange.h"
#include "discovery/DeviceProbe.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeEverfocusRecorder.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeOnvifDevice.h"
#include "fakes/PrivateNetwork.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrl>
#include <QtTest>

using IntSet = QSet<int>;
using Names = QMap<int, QString>;
using Streams = QVector<QPair<int, QString>>;
Q_DECLARE_METATYPE(IntSet)
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(Streams)

namespace {

const QString kDahuaUser = QLatin1String(FakeDahuaDevice::kUser);
const QString kDahuaPassword = QLatin1String(FakeDahuaDevice::kPassword);
const QString kHikUser = QLatin1String(FakeHikvisionDevice::kUser);
const QString kHikPassword = QLatin1String(FakeHikvisionDevice::kPassword);
const QString kStopText = QStringLiteral("Проверки остановлены после неверного пароля, чтобы "
                                         "устройство не заблокировало учётную запись.");
// A host where nothing listens: the DVRIP connect is refused.
const QString kXmeyeText = QStringLiteral("XMeye (порт %1): XMeye: нет подключения к ");

// Requests per path: Digest devices answer the first request 401, then the
// one with credentials.
constexpr int kRequestsPerGet = 2;

// Keeps a port of a host open for the probe's scan, answering nothing.
struct OpenPort {
    QTcpServer server;
    bool listen(const QHostAddress &host, quint16 port) { return server.listen(host, port); }
};

} // namespace

// The device probe: the plan as a function of the open ports, the scan that
// feeds it, the steps against their fake devices (fields, texts, what the
// device received) and the stop after a wrong password, which only an
// automatic run makes.
class tst_DeviceProbe : public QObject {
    Q_OBJECT

private slots:
    void candidatePorts_data();
    void candidatePorts();
    void plan_data();
    void plan();
    void hostRefusingEverything_data();
    void hostRefusingEverything();
    void dahua_data();
    void dahua();
    void dahuaNotAnswering();
    void failureTexts_data();
    void failureTexts();
    void wrongPassword_data();
    void wrongPassword();
    void hikvision_data();
    void hikvision();
    void automaticRunCompletesPorts_data();
    void automaticRunCompletesPorts();
    void everfocus_data();
    void everfocus();
    void onvif_data();
    void onvif();
    void vendorAdapterSteps_data();
    void vendorAdapterSteps();

private:
    TestHosts hosts{23};
};

void tst_DeviceProbe::candidatePorts_data()
{
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<int>("servicePort");
    QTest::addColumn<QVector<int>>("ports");

    const QVector<int> fixed{80, 8080, 8899, 2020, 88, 34567, 37777, 8000, 554, 10554, 8554, 555};
    QTest::newRow("HTTP port 80, no service port") << 80 << 0 << fixed;
    QTest::newRow("HTTP and service ports among the fixed ones: once each")
        << 8000 << 554
        << (QVector<int>{8000, 80, 8080, 8899, 2020, 88, 34567, 37777, 554, 10554, 8554, 555});
    QTest::newRow("own ports first and last")
        << 8081 << 9000 << (QVector<int>{8081} + fixed + QVector<int>{9000});
    QTest::newRow("a port of 0 is skipped") << 0 << -1 << fixed;
}

void tst_DeviceProbe::candidatePorts()
{
    QFETCH(int, httpPort);
    QFETCH(int, servicePort);
    QFETCH(QVector<int>, ports);
    QCOMPARE(DeviceProbe::candidatePorts(httpPort, servicePort), ports);
}

void tst_DeviceProbe::plan_data()
{
    QTest::addColumn<IntSet>("open");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<int>("servicePort");
    QTest::addColumn<QStringList>("plan");

    const QStringList fallback{"dahua", "hik", "xmeye", "onvif:80"};
    QTest::newRow("nothing open: every protocol, no guess") << IntSet() << 80 << 0 << fallback;
    QTest::newRow("only 554") << IntSet{554} << 80 << 0 << fallback + QStringList{"rtsp"};
    QTest::newRow("only 88: ONVIF there, both guesses")
        << IntSet{88} << 80 << 0 << QStringList{"onvif:88", "rtsp", "mjpeg"};
    QTest::newRow("EverFocus or Dahua port")
        << IntSet{37777} << 80 << 0 << QStringList{"everfocus", "dahua"};
    QTest::newRow("37777 and HTTP: Dahua once")
        << IntSet{37777, 80} << 80 << 0
        << QStringList{"everfocus", "dahua", "hik", "onvif:80", "mjpeg"};
    QTest::newRow("Hikvision first, then HTTP steps")
        << IntSet{8000, 80, 554} << 80 << 0
        << QStringList{"hik", "dahua", "onvif:80", "rtsp", "mjpeg"};
    QTest::newRow("XMeye port") << IntSet{34567} << 80 << 0 << QStringList{"xmeye"};
    QTest::newRow("XMeye at its own service port")
        << IntSet{9000} << 80 << 9000 << QStringList{"xmeye"};
    QTest::newRow("service port 37777 plans no XMeye")
        << IntSet{37777} << 80 << 37777 << QStringList{"everfocus", "dahua"};
    QTest::newRow("service port 8000 plans no XMeye")
        << IntSet{8000} << 80 << 8000 << QStringList{"hik"};
    QTest::newRow("a closed service port plans nothing") << IntSet() << 80 << 9000 << fallback;
    QTest::newRow("HTTP port among the ONVIF ports: once")
        << IntSet{8080} << 8080 << 0 << QStringList{"dahua", "hik", "onvif:8080", "mjpeg"};
    QTest::newRow("several ONVIF ports in their order")
        << IntSet{2020, 8899, 81} << 81 << 0
        << QStringList{"dahua", "hik", "onvif:81", "onvif:8899", "onvif:2020", "mjpeg"};
    QTest::newRow("RTSP on 10554 and 8554, MJPEG on 8080")
        << IntSet{10554, 8554, 8080} << 80 << 0 << QStringList{"onvif:8080", "rtsp", "mjpeg"};
}

void tst_DeviceProbe::plan()
{
    QFETCH(IntSet, open);
    QFETCH(int, httpPort);
    QFETCH(int, servicePort);
    QFETCH(QStringList, plan);
    QCOMPARE(DeviceProbe::plan(open, httpPort, servicePort), plan);
}

void tst_DeviceProbe::hostRefusingEverything_data()
{
    QTest::addColumn<bool>("unresolvable");
    QTest::newRow("every connection refused") << false;
    QTest::newRow("a name that does not resolve: every check fails at once") << true;
}

void tst_DeviceProbe::hostRefusingEverything()
{
    QFETCH(bool, unresolvable);
    const QString host = unresolvable ? QStringLiteral("device.invalid") : hosts.next().toString();
    const ProbeRun run =
        runProbe(host, 80, QStringLiteral("admin"), QStringLiteral("x"), QStringLiteral("auto"));
    QCOMPARE(run.reports, 1);
    // One plan, built once: the fallback steps, each run once, in order.
    QCOMPARE(run.progress,
             (QStringList{"Проверка портов устройства…", "Опрос Dahua API…",
                          "Опрос Hikvision ISAPI…", "Опрос XMeye (DVRIP)…", "Опрос ONVIF…"}));
    QVERIFY(!run.result.ok);
    const QStringList lines = run.result.error.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    // The connection's own failure, not a status it never had.
    for (int i : {0, 1}) {
        QVERIFY2(QRegularExpression(QStringLiteral("^(Dahua API|Hikvision ISAPI) недоступен "
                                                   "\\([^0)][^)]*\\)$"))
                     .match(lines[i])
                     .hasMatch(),
                 qPrintable(lines[i]));
    }
    QVERIFY2(lines[2].startsWith(unresolvable
                                     ? QStringLiteral("XMeye (порт 34567): XMeye: адрес "
                                                      "device.invalid не найден")
                                     : kXmeyeText.arg(34567)),
             qPrintable(lines[2]));
    QVERIFY2(lines[3].startsWith(QStringLiteral("ONVIF (порт 80): Нет ответа ONVIF (")),
             qPrintable(lines[3]));
}

void tst_DeviceProbe::dahua_data()
{
    QTest::addColumn<QByteArray>("typeBody");
    QTest::addColumn<QString>("deviceClass");
    QTest::addColumn<QByteArray>("titles");
    QTest::addColumn<int>("titlesStatus");
    QTest::addColumn<QString>("collect");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<Names>("names");

    QTest::newRow("camera") << QByteArray("type=IPC-HFW2431S\r\n") << "IPC"
                            << QByteArray("table.ChannelTitle[0].Name=Вход\r\n") << 200 << "1"
                            << "IPC-HFW2431S"
                            << "IPC" << 1 << Names{{1, "Вход"}};
    QTest::newRow("titles 0 and 3: four channels, two names")
        << QByteArray("type=XVR5104\r\n") << "HCVR"
        << QByteArray("table.ChannelTitle[0].Name= Двор \r\ntable.ChannelTitle[3].Name=Склад\r\n"
                      "table.ChannelTitle[3].Name=Склад 2\r\n")
        << 200 << "0"
        << "XVR5104"
        << "DVR" << 4 << Names{{1, "Двор"}, {4, "Склад 2"}};
    QTest::newRow("no titles: the collect count; one channel is a camera")
        << QByteArray("type=SD22204\r\n") << "SD" << QByteArray() << 404 << "0"
        << "SD22204"
        << "IPC" << 1 << Names();
    QTest::newRow("lower-case nvr in the model")
        << QByteArray("type=dh-nvr4104\r\n") << "" << QByteArray() << 404 << "4"
        << "dh-nvr4104"
        << "NVR" << 4 << Names();
    QTest::newRow("unnamed many channels: a recorder")
        << QByteArray("type=X1\r\n") << "Box" << QByteArray() << 500 << "8"
        << "X1"
        << "NVR" << 8 << Names();
    QTest::newRow("hostile counts: names beyond the clamp dropped, count clamped")
        << QByteArray("type=X2\r\n") << "NVR"
        << QByteArray(
               "table.ChannelTitle[4294967296].Name=a\r\ntable.ChannelTitle[1024].Name=b\r\n")
        << 200 << "99999999999"
        << "X2"
        << "NVR" << kMaxChannels << Names();
}

void tst_DeviceProbe::dahua()
{
    QFETCH(QByteArray, typeBody);
    QFETCH(QString, deviceClass);
    QFETCH(QByteArray, titles);
    QFETCH(int, titlesStatus);
    QFETCH(QString, collect);

    FakeDahuaDevice device;
    QVERIFY(device.listen(hosts.next()));
    device.deviceType = typeBody;
    device.deviceClass = deviceClass;
    device.titles = titles;
    device.titlesStatus = titlesStatus;
    device.collect = collect;
    const ProbeRun run = runProbe(device.http().host(), device.port(), kDahuaUser, kDahuaPassword,
                                  QStringLiteral("dahua"));
    QCOMPARE(run.reports, 1);
    const ProbeResult &r = run.result;
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.vendorKey, QStringLiteral("dahua"));
    QCOMPARE(r.manufacturer, QStringLiteral("Dahua"));
    QCOMPARE(r.protocol, QStringLiteral("Dahua HTTP API"));
    QCOMPARE(r.httpPort, int(device.port()));
    QTEST(r.model, "model");
    QCOMPARE(r.serial, QStringLiteral("7J0ABC1234"));
    QCOMPARE(r.firmware, QStringLiteral("2.800.0000000.25.R"));
    QTEST(r.deviceType, "type");
    QTEST(r.channels, "channels");
    QTEST(r.channelNames, "names");
    QCOMPARE(run.progress, QStringList{"Опрос Dahua API…"});
    // Explicit mode: no scan, and the ports stay as the step set them.
    QCOMPARE(r.rtspPort, 0);
    QCOMPARE(r.servicePort, 0);
    // Credentials once per request: a challenge, then one answer.
    for (const QString &path :
         {QStringLiteral("/cgi-bin/magicBox.cgi"), QStringLiteral("/cgi-bin/configManager.cgi")}) {
        const QVector<FakeHttpServer::Request> sent = device.http().requests(path);
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent.size() % kRequestsPerGet, 0);
        for (int i = 0; i < sent.size(); i += kRequestsPerGet) {
            QVERIFY(!sent[i].authorized && sent[i].header("authorization").isEmpty());
            QVERIFY(sent[i + 1].authorized);
            QVERIFY(!sent[i + 1].target.contains('@'));
        }
    }
}

void tst_DeviceProbe::dahuaNotAnswering()
{
    FakeDahuaDevice device;
    QVERIFY(device.listen(hosts.next()));
    device.deviceType = "Error\r\n"; // 200 without "type="
    const ProbeRun run = runProbe(device.http().host(), device.port(), kDahuaUser, kDahuaPassword,
                                  QStringLiteral("rvi"));
    QCOMPARE(run.reports, 1);
    QVERIFY(!run.result.ok);
    // Its chain for "rvi": Dahua, Hikvision, ONVIF. The device has neither of
    // the others; its login guards every path, so ONVIF's POST meets a 401.
    const QStringList lines = run.result.error.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("Dahua API недоступен (200)"));
    QCOMPARE(lines[1], QStringLiteral("Hikvision ISAPI недоступен (404)"));
    QCOMPARE(lines[2],
             QStringLiteral("ONVIF: неверный логин/пароль или пользователь ONVIF не создан"));
}

void tst_DeviceProbe::failureTexts_data()
{
    QTest::addColumn<QString>("device");    // "silent", "closed", or the status of every answer
    QTest::addColumn<QStringList>("lines"); // patterns, one per step of the chain

    const QString login = QStringLiteral("ONVIF: неверный логин/пароль или пользователь ONVIF "
                                         "не создан");
    // A cause in brackets: the connection's text, neither empty nor a number.
    const QString cause = QStringLiteral(" \\([^0-9)][^)]*\\)");
    QTest::newRow("no answer: the deadline")
        << "silent"
        << QStringList{"Dahua API недоступен \\(нет ответа за 1 с\\)",
                       "Hikvision ISAPI недоступен \\(нет ответа за 1 с\\)",
                       "Нет ответа ONVIF за 1 с"};
    QTest::newRow("refused: why") << "closed"
                                  << QStringList{"Dahua API недоступен" + cause,
                                                 "Hikvision ISAPI недоступен" + cause,
                                                 "Нет ответа ONVIF" + cause};
    // ONVIF takes an error status without a body for no answer, and says
    // what came instead.
    QTest::newRow("HTTP 404 without a body")
        << "404"
        << QStringList{"Dahua API недоступен \\(404\\)", "Hikvision ISAPI недоступен \\(404\\)",
                       "Нет ответа ONVIF" + cause};
    QTest::newRow("HTTP 401 without a body")
        << "401"
        << QStringList{"Dahua API: неверный логин/пароль", "Hikvision ISAPI: неверный логин/пароль",
                       login};
}

// What each step of a Dahua device's chain says when it finds no service:
// the cause, never an empty "()" or the "(0)" of a status that never came.
void tst_DeviceProbe::failureTexts()
{
    QFETCH(QString, device);
    QFETCH(QStringList, lines);

    constexpr int kDeadlineMs = 1000;
    FakeHttpServer http;
    QVERIFY(http.listen(hosts.next(), 0));
    const int status = device.toInt();
    if (device == QLatin1String("silent"))
        http.setMode(FakeHttpServer::Mode::Hang);
    if (status > 0) {
        // Every path, GET and POST alike, answers so, without a body.
        http.routePrefix("", QStringLiteral("/"), [status](const FakeHttpServer::Request &) {
            FakeHttpServer::Response response;
            response.status = status;
            return response;
        });
    }
    const QString host = http.host();
    const quint16 port = http.port();
    if (device == QLatin1String("closed"))
        http.close();
    const ProbeRun run = runProbe(host, port, kDahuaUser, kDahuaPassword, QStringLiteral("dahua"),
                                  0, 30000, false, kDeadlineMs);
    QCOMPARE(run.reports, 1);
    QVERIFY(!run.result.ok);
    const QStringList found = run.result.error.split(QLatin1Char('\n'));
    QCOMPARE(found.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(QRegularExpression(QLatin1Char('^') + lines[i] + QLatin1Char('$'))
                     .match(found[i])
                     .hasMatch(),
                 qPrintable(found[i]));
        QVERIFY2(!found[i].contains(QStringLiteral("()")) &&
                     !found[i].contains(QStringLiteral("(0)")),
                 qPrintable(found[i]));
    }
}

void tst_DeviceProbe::wrongPassword_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QStringList>("lines"); // "*": any text
    QTest::addColumn<int>("deviceRequests");

    QTest::newRow("automatic: stops after the first refusal")
        << "auto" << QStringList{"Dahua API: неверный логин/пароль", kStopText} << 2;
    QTest::newRow("chosen vendor: the chain goes on, no stop")
        << "dahua"
        << QStringList{"Dahua API: неверный логин/пароль", "Hikvision ISAPI: неверный логин/пароль",
                       "ONVIF: неверный логин/пароль или пользователь ONVIF не создан"}
        << 5;
}

void tst_DeviceProbe::wrongPassword()
{
    QFETCH(QString, vendor);
    QFETCH(QStringList, lines);
    QFETCH(int, deviceRequests);

    FakeDahuaDevice device;
    QVERIFY(device.listen(hosts.next()));
    const ProbeRun run =
        runProbe(device.http().host(), device.port(), kDahuaUser, QStringLiteral("wrong"), vendor);
    QCOMPARE(run.reports, 1);
    QVERIFY(!run.result.ok);
    QCOMPARE(run.result.error.split(QLatin1Char('\n')), lines);
    QCOMPARE(device.http().requests().size(), deviceRequests);
}

void tst_DeviceProbe::hikvision_data()
{
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<Streams>("streams");
    QTest::addColumn<Streams>("proxies");
    QTest::addColumn<int>("proxiesStatus");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<Names>("names");
    QTest::addColumn<bool>("proxyAsked");

    QTest::newRow("camera") << "IPCamera" << Streams{{101, "Camera 01"}, {102, "Camera 01"}}
                            << Streams() << 200 << "IPC" << 1 << Names{{1, "Camera 01"}} << false;
    QTest::newRow("ids 101, 102 and 201: two channels, no kind: a recorder")
        << "" << Streams{{101, ""}, {102, ""}, {201, "Дверь"}} << Streams() << 200 << "NVR" << 2
        << Names{{2, "Дверь"}} << true;
    QTest::newRow("DVR kind") << "DVR" << Streams{{101, "a"}, {401, "d"}} << Streams() << 200
                              << "DVR" << 4 << Names{{1, "a"}, {4, "d"}} << false;
    QTest::newRow("recorder: proxy names replace digits and gaps, not words")
        << "NVR" << Streams{{101, "Camera 01"}, {201, "2"}, {301, ""}}
        << Streams{{1, "Двор"}, {2, "Склад"}, {3, "Ворота"}, {5, "Крыша"}} << 200 << "NVR" << 5
        << Names{{1, "Camera 01"}, {2, "Склад"}, {3, "Ворота"}, {5, "Крыша"}} << true;
    QTest::newRow("recorder whose proxy list fails: the stream list stands")
        << "NVR" << Streams{{101, "Camera 01"}, {301, ""}} << Streams{{1, "Двор"}} << 500 << "NVR"
        << 3 << Names{{1, "Camera 01"}} << true;
    QTest::newRow("hostile ids are dropped")
        << "IPCamera" << Streams{{101, "a"}, {999999901, "b"}, {-101, "c"}} << Streams() << 200
        << "IPC" << 1 << Names{{1, "a"}} << false;
}

void tst_DeviceProbe::hikvision()
{
    QFETCH(QString, deviceType);
    QFETCH(Streams, streams);
    QFETCH(Streams, proxies);
    QFETCH(int, proxiesStatus);
    QFETCH(bool, proxyAsked);

    FakeHikvisionDevice device;
    QVERIFY(device.listen(hosts.next()));
    device.deviceType = deviceType;
    device.streams = streams;
    device.proxies = proxies;
    device.proxiesStatus = proxiesStatus;
    const ProbeRun run = runProbe(device.http().host(), device.port(), kHikUser, kHikPassword,
                                  QStringLiteral("hikvision_old"));
    QCOMPARE(run.reports, 1);
    const ProbeResult &r = run.result;
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.vendorKey, QStringLiteral("hikvision"));
    QCOMPARE(r.manufacturer, QStringLiteral("Hikvision"));
    QCOMPARE(r.protocol, QStringLiteral("Hikvision ISAPI"));
    QCOMPARE(r.model, QStringLiteral("DS-2CD2143G0-I"));
    QCOMPARE(r.serial, QStringLiteral("DS-2CD2143G0-I20200101AAWRD12345678"));
    QCOMPARE(r.firmware, QStringLiteral("V5.6.3"));
    QCOMPARE(r.httpPort, int(device.port()));
    QTEST(r.deviceType, "type");
    QTEST(r.channels, "channels");
    QTEST(r.channelNames, "names");
    QCOMPARE(
        !device.http().requests(QStringLiteral("/ISAPI/ContentMgmt/InputProxy/channels")).isEmpty(),
        proxyAsked);
}

void tst_DeviceProbe::automaticRunCompletesPorts_data()
{
    QTest::addColumn<QVector<int>>("otherOpen");
    QTest::addColumn<int>("rtspPort");
    QTest::addColumn<int>("servicePort");
    QTest::addColumn<bool>("needsNamespace");

    QTest::newRow("no RTSP port open: none learned") << QVector<int>() << 0 << 0 << false;
    QTest::newRow("the profile's RTSP port closed: the first open one")
        << QVector<int>{8554, 10554} << 10554 << 0 << false;
    QTest::newRow("the profile's RTSP and service ports open")
        << QVector<int>{554, 8000, 10554} << 554 << 8000 << true;
}

void tst_DeviceProbe::automaticRunCompletesPorts()
{
    QFETCH(QVector<int>, otherOpen);
    QFETCH(bool, needsNamespace);
    if (needsNamespace && !PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason()));

    const QHostAddress host = hosts.next();
    FakeHikvisionDevice device;
    QVERIFY(device.listen(host));
    std::vector<std::unique_ptr<OpenPort>> open;
    for (int port : otherOpen) {
        open.push_back(std::make_unique<OpenPort>());
        QVERIFY(open.back()->listen(host, quint16(port)));
    }
    const ProbeRun run =
        runProbe(host.toString(), device.port(), kHikUser, kHikPassword, QStringLiteral("auto"));
    QCOMPARE(run.reports, 1);
    QVERIFY2(run.result.ok, qPrintable(run.result.error));
    QCOMPARE(run.result.vendorKey, QStringLiteral("hikvision"));
    QTEST(run.result.rtspPort, "rtspPort");
    QTEST(run.result.servicePort, "servicePort");
}

void tst_DeviceProbe::everfocus_data()
{
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QString>("realm");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("channels");

    QTest::newRow("realm with channels") << QByteArray("0123456789abcdef0123456789ABCDEF")
                                         << "ECOR264-16X1" << true << "ECOR264-16X1" << 16;
    QTest::newRow("eight channels, blanks and a line break around the id")
        << QByteArray("  0123456789abcdef0123456789ABCDEF\r\n") << "EPARA264-8X" << true
        << "EPARA264-8X" << 8;
    QTest::newRow("trailing zero bytes") << QByteArray("0123456789abcdef0123456789abcdef\0\0", 34)
                                         << "ELUX-4x2" << true << "ELUX-4x2" << 4;
    QTest::newRow("realm without a channel group: 16")
        << QByteArray("0123456789abcdef0123456789ABCDEF") << "DVR" << true << "DVR" << 16;
    QTest::newRow("more than 32 channels: 16") << QByteArray("0123456789abcdef0123456789ABCDEF")
                                               << "ECOR-64X1" << true << "ECOR-64X1" << 16;
    QTest::newRow("no realm") << QByteArray("0123456789abcdef0123456789ABCDEF") << "" << true
                              << "Paragon264" << 16;
    QTest::newRow("31 digits: not EverFocus")
        << QByteArray("0123456789abcdef0123456789ABCDE") << "ECOR264-16X1" << false << "" << 0;
}

void tst_DeviceProbe::everfocus()
{
    QFETCH(QByteArray, session);
    QFETCH(QString, realm);
    QFETCH(bool, ok);

    FakeEverfocusRecorder device;
    QVERIFY(device.listen(hosts.next()));
    device.session = session;
    device.realm = realm;
    // Explicit mode scans nothing: the service port is where it asks.
    const ProbeRun run = runProbe(device.http().host(), 1, QStringLiteral("admin"),
                                  QStringLiteral("pw"), QStringLiteral("everfocus"), device.port());
    QCOMPARE(run.reports, 1);
    const ProbeResult &r = run.result;
    QCOMPARE(r.ok, ok);
    // Neither request carries credentials.
    for (const FakeHttpServer::Request &request : device.http().requests())
        QVERIFY(request.header("authorization").isEmpty());
    if (!ok) {
        // Its chain goes on to Dahua (nothing listens on port 1) and ONVIF.
        const QStringList lines = r.error.split(QLatin1Char('\n'));
        QVERIFY2(lines.size() == 3, qPrintable(r.error));
        QCOMPARE(lines[0],
                 QStringLiteral("EverFocus Live.cgi не ответил (порт %1)").arg(device.port()));
        QVERIFY2(lines[1].startsWith(QStringLiteral("Dahua API недоступен (")) &&
                     !lines[1].contains(QStringLiteral("(0)")),
                 qPrintable(lines[1]));
        QCOMPARE(run.progress,
                 (QStringList{"Опрос EverFocus (Live.cgi)…", "Опрос Dahua API…", "Опрос ONVIF…"}));
        return;
    }
    QCOMPARE(r.vendorKey, QStringLiteral("everfocus"));
    QCOMPARE(r.manufacturer, QStringLiteral("EverFocus"));
    QCOMPARE(r.protocol, QStringLiteral("EverFocus Live.cgi"));
    QCOMPARE(r.deviceType, QStringLiteral("DVR"));
    QCOMPARE(r.servicePort, int(device.port()));
    QTEST(r.model, "model");
    QTEST(r.channels, "channels");
}

void tst_DeviceProbe::onvif_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<int>("pairs");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("error"); // %1: the port
    QTest::addColumn<int>("streamPort"); // in the stream addresses; 0: none given
    QTest::addColumn<int>("rtspPort");

    QTest::newRow("camera, vendor onvif, its own RTSP port")
        << "onvif" << 1 << false << "IPC" << QString() << 31554 << 31554;
    QTest::newRow("four sources, another vendor's key, the default port")
        << "uniview" << 4 << false << "NVR" << QString() << 0 << 554;
    QTest::newRow("automatic: the address's port, not a scanned one")
        << "auto" << 2 << false << "NVR" << QString() << 7554 << 7554;
    QTest::newRow("explicit failure: the query's text alone")
        << "custom" << 1 << true << ""
        << "ONVIF: неверный логин/пароль или пользователь ONVIF не создан (Sender not Authorized)"
        << 0 << 0;
}

void tst_DeviceProbe::onvif()
{
    QFETCH(QString, vendor);
    QFETCH(int, pairs);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, error);
    QFETCH(int, streamPort);

    FakeOnvifDevice device;
    QVERIFY(device.listen(hosts.next()));
    device.setCredentials(QStringLiteral("onvif"), QStringLiteral("pw"));
    device.setIdentity(QStringLiteral("Acme"), QStringLiteral("NVR-4"), QStringLiteral("3.1"),
                       QStringLiteral("A1"));
    QVector<FakeOnvifDevice::Profile> profiles;
    for (int i = 1; i <= pairs; ++i)
        profiles.append(
            {QStringLiteral("P%1").arg(i), QStringLiteral("V%1").arg(i), 1920, 1080,
             QStringLiteral("rtsp://camera.invalid%1/ch%2")
                 .arg(streamPort > 0 ? QStringLiteral(":%1").arg(streamPort) : QString())
                 .arg(i)});
    device.setProfiles(profiles);
    const ProbeRun run =
        runProbe(device.host(), device.port(), QStringLiteral("onvif"),
                 wrongPassword ? QStringLiteral("bad") : QStringLiteral("pw"), vendor);
    QCOMPARE(run.reports, 1);
    const ProbeResult &r = run.result;
    if (!error.isEmpty()) {
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error);
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.vendorKey, QStringLiteral("onvif"));
    QCOMPARE(r.protocol, QStringLiteral("ONVIF"));
    QCOMPARE(r.httpPort, int(device.port()));
    // The device service's port is the device's service port (the devices
    // table's "Порт"), not the profile's 80.
    QCOMPARE(r.servicePort, int(device.port()));
    QCOMPARE(r.manufacturer, QStringLiteral("Acme"));
    QCOMPARE(r.model, QStringLiteral("NVR-4"));
    QCOMPARE(r.channels, pairs);
    QCOMPARE(r.streams.size(), pairs);
    QCOMPARE(QUrl(r.streams.first().main).host(), device.host());
    QTEST(r.deviceType, "type");
    QTEST(r.rtspPort, "rtspPort");
    if (vendor == QLatin1String("auto")) {
        // The HTTP steps went before and failed with the device's 404. On a
        // loaded machine the scan's check of the device's port may time out,
        // and the chain that follows asks XMeye as well.
        QStringList progress = run.progress;
        progress.removeOne(QStringLiteral("Опрос XMeye (DVRIP)…"));
        QCOMPARE(progress, (QStringList{"Проверка портов устройства…", "Опрос Dahua API…",
                                            "Опрос Hikvision ISAPI…", "Опрос ONVIF…"}));
    }
}

void tst_DeviceProbe::vendorAdapterSteps_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<int>("servicePort");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QString>("error");

    QTest::newRow("XMeye, then ONVIF")
        << "xiongmai" << 0 << QStringList{"Опрос XMeye (DVRIP)…", "Опрос ONVIF…"}
        << kXmeyeText.arg(34567);
    QTest::newRow("XMeye at its own service port")
        << "xiongmai" << 9000 << QStringList{"Опрос XMeye (DVRIP)…", "Опрос ONVIF…"}
        << kXmeyeText.arg(9000);
    QTest::newRow("a service port of 37777 is not XMeye's")
        << "xiongmai" << 37777 << QStringList{"Опрос XMeye (DVRIP)…", "Опрос ONVIF…"}
        << kXmeyeText.arg(34567);
}

void tst_DeviceProbe::vendorAdapterSteps()
{
    QFETCH(QString, vendor);
    QFETCH(int, servicePort);
    QFETCH(QStringList, progress);
    QFETCH(QString, error);
    const ProbeRun run = runProbe(hosts.next().toString(), 80, QStringLiteral("admin"),
                                  QStringLiteral("pw"), vendor, servicePort);
    QCOMPARE(run.reports, 1);
    QVERIFY(!run.result.ok);
    QCOMPARE(run.progress, progress);
    QVERIFY2(run.result.error.startsWith(error), qPrintable(run.result.error));
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_DeviceProbe, QCoreApplication)
#include "tst_DeviceProbe.moc"
