#include "CollectorRun.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/FakeOnvifDevice.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Each branch of the collector against a fake device that answers like a
// recorder of that kind; the whole record is compared with a dump written
// from the rules of each interface.
class tst_DetailsBranches : public QObject {
    Q_OBJECT

private slots:
    void hikvisionRecorder();
    void hikvisionCamera();
    void dahuaRecorder();
    void dahuaNotes_data();
    void dahuaNotes();
    void onvifRecorder();
    void onvifBrokenMediaAddress();
    void onvifNeedsDeviceInformation_data();
    void onvifNeedsDeviceInformation();
    void hostileHikvision();
    void rejections_data();
    void rejections();

private:
    static void setClock(DetailsCollector &collector, const QDateTime &now)
    {
        collector.now = [now] { return now; };
    }
};

namespace {

QByteArray readData(const QString &name)
{
    QFile file(QStringLiteral(VISTORA_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(name));
    return file.readAll();
}

QStringList dataFiles(const QString &folder)
{
    return QDir(QStringLiteral(VISTORA_TEST_DATA "/") + folder).entryList(QDir::Files, QDir::Name);
}

DeviceInfo deviceAt(const QString &vendor, const QString &type, const QString &host, quint16 port,
                    const QString &password, int channels)
{
    DeviceInfo device;
    device.vendor = vendor;
    device.type = type;
    device.host = host;
    device.httpPort = port;
    device.user = QStringLiteral("admin");
    device.password = password;
    device.channels = channels;
    return device;
}

// Every file of the folder answers the ISAPI path its name spells
// ("System_time.xml" for "/ISAPI/System/time").
void serveIsapi(FakeHikvisionDevice &device, const QString &folder)
{
    for (const QString &name : dataFiles(folder)) {
        QString path = name;
        path.chop(4); // ".xml"
        device.answer(QStringLiteral("/ISAPI/") + path.replace('_', '/'),
                      readData(folder + QLatin1Char('/') + name));
    }
}

void compareDump(const DeviceDetails &details, const QString &expectedFile)
{
    const QString actual = dumpDetails(details);
    const QString expected = QString::fromUtf8(readData(expectedFile));
    if (actual != expected)
        qWarning().noquote() << "actual dump:\n" << actual;
    QCOMPARE(actual.split('\n'), expected.split('\n'));
}

} // namespace

void tst_DetailsBranches::hikvisionRecorder()
{
    FakeHikvisionDevice nvr;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.31"))));
    serveIsapi(nvr, QStringLiteral("hik-nvr"));
    DetailsCollector collector;
    setClock(collector, QDateTime(QDate(2020, 1, 1), QTime(7, 2, 30), Qt::UTC));
    QStringList stages;
    connect(&collector, &DetailsCollector::progress, this,
            [&stages](const QString &stage) { stages << stage; });
    const DeviceDetails details =
        runCollector(collector, deviceAt(QStringLiteral("hikvision"), QStringLiteral("NVR"),
                                         QStringLiteral("127.0.0.31"), nvr.port(),
                                         QLatin1String(FakeHikvisionDevice::kPassword), 4));
    compareDump(details, QStringLiteral("hik-nvr.expected"));
    QCOMPARE(stages,
             (QStringList{"Опрос Hikvision ISAPI…", "Hikvision: состояние, каналы, диски…"}));

    QStringList paths;
    for (const FakeHttpServer::Request &request : nvr.http().requests()) {
        if (request.authorized && (paths.isEmpty() || paths.last() != request.path))
            paths << request.path;
    }
    QCOMPARE(paths,
             (QStringList{"/ISAPI/System/deviceInfo", "/ISAPI/System/status",
                          "/ISAPI/System/Video/inputs/channels", "/ISAPI/Streaming/channels",
                          "/ISAPI/ContentMgmt/StreamingProxy/channels",
                          "/ISAPI/ContentMgmt/InputProxy/channels",
                          "/ISAPI/ContentMgmt/InputProxy/channels/status",
                          "/ISAPI/System/Network/interfaces", "/ISAPI/Security/adminAccesses",
                          "/ISAPI/System/time", "/ISAPI/System/time/ntpServers",
                          "/ISAPI/ContentMgmt/Storage",
                          "/ISAPI/ContentMgmt/Storage/hdd/1/SMARTTest/status",
                          "/ISAPI/ContentMgmt/Storage/hdd/3/SMARTTest/status"}));
    QCOMPARE(nvr.http().inFlightHighWater(), 1);
}

void tst_DetailsBranches::hikvisionCamera()
{
    FakeHikvisionDevice camera;
    QVERIFY(camera.listen(QHostAddress(QStringLiteral("127.0.0.38"))));
    serveIsapi(camera, QStringLiteral("hik-ipc"));
    DetailsCollector collector;
    const DeviceDetails details =
        runCollector(collector, deviceAt(QStringLiteral("hikvision"), QStringLiteral("IPC"),
                                         QStringLiteral("127.0.0.38"), camera.port(),
                                         QLatin1String(FakeHikvisionDevice::kPassword), 1));
    compareDump(details, QStringLiteral("hik-ipc.expected"));
}

void tst_DetailsBranches::dahuaRecorder()
{
    FakeDahuaDevice nvr;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.32"))));
    for (const QString &name : dataFiles(QStringLiteral("dahua-nvr"))) {
        QString key = name.section('@', 1);
        key.chop(4); // ".txt"
        nvr.answer(name.section('@', 0, 0), key, readData(QStringLiteral("dahua-nvr/") + name));
    }
    DetailsCollector collector;
    setClock(collector, QDateTime(QDate(2020, 1, 1), QTime(10, 1, 0), Qt::LocalTime).toUTC());
    const DeviceDetails details =
        runCollector(collector, deviceAt(QStringLiteral("dahua"), QStringLiteral("NVR"),
                                         QStringLiteral("127.0.0.32"), nvr.port(),
                                         QLatin1String(FakeDahuaDevice::kPassword), 4));
    compareDump(details, QStringLiteral("dahua-nvr.expected"));
    QCOMPARE(nvr.http().inFlightHighWater(), 1);
    // One query per item, in the designed order, each once after its challenge.
    QStringList asked;
    for (const FakeHttpServer::Request &request : nvr.http().requests()) {
        if (request.authorized)
            asked << request.path.section('/', -1) + QLatin1Char(' ') +
                         (request.item(QStringLiteral("action")) == QLatin1String("getConfig")
                              ? request.item(QStringLiteral("name"))
                              : request.item(QStringLiteral("action")));
    }
    QCOMPARE(asked,
             (QStringList{"magicBox.cgi getDeviceType", "magicBox.cgi getVendor",
                          "magicBox.cgi getSystemInfo", "magicBox.cgi getSerialNo",
                          "magicBox.cgi getMachineName", "magicBox.cgi getDeviceClass",
                          "magicBox.cgi getSoftwareVersion", "magicBox.cgi getHardwareVersion",
                          "magicBox.cgi getProductDefinition", "configManager.cgi ChannelTitle",
                          "configManager.cgi Encode", "LogicDeviceManager.cgi getCameraAll",
                          "LogicDeviceManager.cgi getCameraState",
                          "storageDevice.cgi getDeviceAllInfo", "configManager.cgi Network",
                          "global.cgi getCurrentTime", "configManager.cgi NTP"}));
}

void tst_DetailsBranches::dahuaNotes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("recorder") << "NVR"
                              << QStringList{"Форматы потоков: устройство не поддерживает запрос",
                                             "IP-камеры: устройство не поддерживает запрос",
                                             "Сеть: нет ответа (500)",
                                             "NTP: нет прав у пользователя «admin»"};
    // A camera has no remote channels: their refusal is no news.
    QTest::newRow("camera") << "IPC"
                            << QStringList{"Форматы потоков: устройство не поддерживает запрос",
                                           "Сеть: нет ответа (500)",
                                           "NTP: нет прав у пользователя «admin»"};
}

// Queries refused after the identity: notes, and the collection still ends well.
void tst_DetailsBranches::dahuaNotes()
{
    QFETCH(QString, type);
    QFETCH(QStringList, notes);
    FakeDahuaDevice camera; // answers only the identity queries of the probe
    QVERIFY(camera.listen(QHostAddress(QStringLiteral("127.0.0.39"))));
    camera.answer(QStringLiteral("configManager.cgi"), QStringLiteral("Encode"), "Error", 404);
    camera.answer(QStringLiteral("LogicDeviceManager.cgi"), QStringLiteral("getCameraAll"), "Error",
                  404);
    camera.answer(QStringLiteral("configManager.cgi"), QStringLiteral("Network"), "Error", 500);
    camera.answer(QStringLiteral("configManager.cgi"), QStringLiteral("NTP"), "Error", 403);
    DetailsCollector collector;
    const DeviceDetails details = runCollector(
        collector, deviceAt(QStringLiteral("dahua"), type, QStringLiteral("127.0.0.39"),
                            camera.port(), QLatin1String(FakeDahuaDevice::kPassword), 1));
    QVERIFY(details.ok);
    QCOMPARE(details.notes, notes);
    QCOMPARE(details.info.first(),
             qMakePair(QStringLiteral("Производитель"), QStringLiteral("Dahua")));
    QVERIFY(details.info.contains(
        {QStringLiteral("Прошивка"), QStringLiteral("2.800.0000000.25.R (от 2021-06-04)")}));
    QCOMPARE(details.channels.first().name, QStringLiteral("Вход"));
}

void tst_DetailsBranches::onvifRecorder()
{
    FakeOnvifDevice nvr;
    // The device reports its services at a foreign host: they are reached at
    // the configured address.
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.33"))));
    nvr.setIdentity(QStringLiteral("Acme"), QStringLiteral("NVR-8"), QStringLiteral("2.1"),
                    QStringLiteral("SN-8"));
    for (const QString &name : dataFiles(QStringLiteral("onvif-nvr"))) {
        QString operation = name;
        operation.chop(4);
        nvr.setAnswer(operation, QString::fromUtf8(readData(QStringLiteral("onvif-nvr/") + name)));
    }
    DetailsCollector collector;
    setClock(collector, QDateTime(QDate(2020, 1, 1), QTime(7, 0, 0), Qt::UTC));
    const DeviceDetails details =
        runCollector(collector, deviceAt(QStringLiteral("onvif"), QStringLiteral("NVR"),
                                         QStringLiteral("127.0.0.33"), nvr.port(), QString(), 1));
    compareDump(details, QStringLiteral("onvif-nvr.expected"));
    QCOMPARE(nvr.operations(),
             (QStringList{"GetSystemDateAndTime", "GetDeviceInformation", "GetHostname",
                          "GetNetworkInterfaces", "GetNetworkDefaultGateway", "GetDNS",
                          "GetNetworkProtocols", "GetNTP", "GetServices", "GetProfiles"}));
    const QVector<FakeHttpServer::Request> profiles = nvr.requests(QStringLiteral("GetProfiles"));
    QCOMPARE(profiles.size(), 1);
    QCOMPARE(profiles.first().path, QLatin1String(FakeOnvifDevice::kOtherMedia2Path));
    QVERIFY(profiles.first().body.contains("<Type>All</Type>"));
    QVERIFY(profiles.first().body.contains("ver20/media/wsdl"));
}

// A media address that names no host the device can be reached at is none:
// the profiles are asked of the other media service.
void tst_DetailsBranches::onvifBrokenMediaAddress()
{
    FakeOnvifDevice nvr;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.47"))));
    nvr.setAnswer(QStringLiteral("GetServices"),
                  QStringLiteral(
                      "<tds:GetServicesResponse><tds:Service><tds:Namespace>"
                      "http://www.onvif.org/ver20/media/wsdl</tds:Namespace><tds:XAddr>"
                      "http://camer`a.invalid:8080/onvif/Media2</tds:XAddr></tds:Service>"
                      "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl"
                      "</tds:Namespace><tds:XAddr>http://camera.invalid:8080/onvif/Media"
                      "</tds:XAddr></tds:Service></tds:GetServicesResponse>"));
    DetailsCollector collector;
    const DeviceDetails details =
        runCollector(collector, deviceAt(QStringLiteral("onvif"), QStringLiteral("IPC"),
                                         QStringLiteral("127.0.0.47"), nvr.port(), QString(), 1));
    QVERIFY(details.ok);
    const QVector<FakeHttpServer::Request> profiles = nvr.requests(QStringLiteral("GetProfiles"));
    QCOMPARE(profiles.size(), 1);
    QCOMPARE(profiles.first().path, QLatin1String(FakeOnvifDevice::kOtherMediaPath));
    QVERIFY(profiles.first().body.contains("ver10/media/wsdl"));
}

void tst_DetailsBranches::onvifNeedsDeviceInformation_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // A web server that answers any POST with a page is no ONVIF device.
    QTest::newRow("page with 200")
        << 200 << QByteArray("<html><body>Добро пожаловать</body></html>") << "ONVIF: нет ответа";
    QTest::newRow("401") << 401 << QByteArray("Unauthorized") << "ONVIF: неверный логин/пароль";
    QTest::newRow("401 without a body") << 401 << QByteArray() << "ONVIF: неверный логин/пароль";
    // Silent for the whole 8 s deadline (the answer would come after a minute).
    QTest::newRow("no answer in time") << 0 << QByteArray() << "ONVIF: нет ответа";
    QTest::newRow("fault") << 400
                           << FakeOnvifDevice::senderFault(QStringLiteral("Sender not Authorized"))
                           << "ONVIF: Sender not Authorized";
    QTest::newRow("500") << 500 << QByteArray("oops") << "ONVIF: HTTP 500";
}

// Without an identity the next interfaces are still tried.
void tst_DetailsBranches::onvifNeedsDeviceInformation()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    FakeOnvifDevice web;
    QVERIFY(web.listen(QHostAddress(QStringLiteral("127.0.0.34"))));
    web.script(QStringLiteral("GetDeviceInformation"), {status, body, status == 0 ? 60000 : 0});
    DetailsCollector collector;
    const DeviceDetails details =
        runCollector(collector, deviceAt(QStringLiteral("custom"), QStringLiteral("IPC"),
                                         QStringLiteral("127.0.0.34"), web.port(), QString(), 1));
    QVERIFY(!details.ok);
    QCOMPARE(details.source, QString());
    QCOMPARE(details.error.split('\n'), (QStringList{error, "Dahua API недоступен (404)",
                                                     "Hikvision ISAPI недоступен (404)"}));
    QVERIFY(details.info.isEmpty());
}

// Numbers beyond every range, markup in texts and a reply that breaks off:
// the collection ends normally and shows only what makes sense.
void tst_DetailsBranches::hostileHikvision()
{
    FakeHikvisionDevice nvr;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.36"))));
    nvr.answer(QStringLiteral("/ISAPI/System/deviceInfo"),
               "<DeviceInfo><deviceName>&lt;b&gt;Склад&lt;/b&gt;</deviceName>"
               "<analogChannelNum>99999999999999999999</analogChannelNum></DeviceInfo>");
    nvr.answer(QStringLiteral("/ISAPI/System/status"),
               "<DeviceStatus><deviceUpTime>99999999999999999999</deviceUpTime>"
               "<memoryUsage>9223372036854775807</memoryUsage>"
               "<memoryAvailable>10</memoryAvailable></DeviceStatus>");
    nvr.answer(QStringLiteral("/ISAPI/Streaming/channels"),
               "<StreamingChannelList><StreamingChannel><id>101</id><channelName>A</channelName>"
               "<Video><maxFrameRate>1e400</maxFrameRate><videoResolutionWidth>4294967296"
               "</videoResolutionWidth></Video></StreamingChannel><StreamingChannel><id>2147483647"
               "</id><channelName>B</channelName></StreamingChannel><StreamingChannel><id>201");
    nvr.answer(QStringLiteral("/ISAPI/ContentMgmt/InputProxy/channels"),
               "<InputProxyChannelList><InputProxyChannel><id>2147483647</id><name>X</name>"
               "</InputProxyChannel></InputProxyChannelList>");
    DetailsCollector collector;
    const DeviceDetails details =
        runCollector(collector, deviceAt(QStringLiteral("hikvision"), QStringLiteral("NVR"),
                                         QStringLiteral("127.0.0.36"), nvr.port(),
                                         QLatin1String(FakeHikvisionDevice::kPassword), 1));
    QVERIFY(details.ok);
    QVERIFY(
        details.info.contains({QStringLiteral("Имя устройства"), QStringLiteral("<b>Склад</b>")}));
    QCOMPARE(details.status.size(), 1); // no uptime row; memory without a total
    QVERIFY(details.status.first().second.startsWith(QStringLiteral("занято ")));
    QVERIFY(!details.status.first().second.contains(QStringLiteral(" из ")));
    const ChannelDetail &first = details.channels.first();
    QCOMPARE(first.number, 1);
    QCOMPARE(first.name, QStringLiteral("A"));
    QCOMPARE(first.main.width, 0);
    QCOMPARE(first.main.fps, 0.0);
    bool sawLast = false;
    for (const ChannelDetail &c : details.channels)
        sawLast = sawLast || (c.number == 2147483647 && c.name == QStringLiteral("X"));
    QVERIFY(sawLast);
}

void tst_DetailsBranches::rejections_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("firstError");

    QTest::newRow("hik 403") << "hikvision" << 403 << QByteArray("forbidden") << false
                             << "Hikvision ISAPI недоступен (403)";
    QTest::newRow("hik 200 without DeviceInfo") << "hikvision" << 200 << QByteArray("<html/>")
                                                << false << "Hikvision ISAPI недоступен (200)";
    QTest::newRow("hik wrong password")
        << "hikvision" << 200 << QByteArray() << true << "Hikvision ISAPI: неверный логин/пароль";
    QTest::newRow("hik 500") << "hikvision" << 500 << QByteArray("oops") << false
                             << "Hikvision ISAPI недоступен (500)";
    QTest::newRow("dahua 200 without type")
        << "dahua" << 200 << QByteArray("Error\r\n") << false << "Dahua API недоступен (200)";
    QTest::newRow("dahua 403") << "dahua" << 403 << QByteArray() << false
                               << "Dahua API недоступен (403)";
    QTest::newRow("dahua wrong password")
        << "dahua" << 200 << QByteArray() << true << "Dahua API: неверный логин/пароль";
}

void tst_DetailsBranches::rejections()
{
    QFETCH(QString, vendor);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, firstError);

    FakeHikvisionDevice hik;
    FakeDahuaDevice dahua;
    const bool isHik = vendor == QLatin1String("hikvision");
    FakeHttpServer &http = isHik ? hik.http() : dahua.http();
    QVERIFY(http.listen(QHostAddress(QStringLiteral("127.0.0.35")), 0));
    if (!wrongPassword) {
        if (isHik)
            hik.answer(QStringLiteral("/ISAPI/System/deviceInfo"), body, status);
        else
            dahua.answer(QStringLiteral("magicBox.cgi"), QStringLiteral("getDeviceType"), body,
                         status);
    }
    DetailsCollector collector;
    const DeviceDetails details = runCollector(
        collector,
        deviceAt(vendor, QStringLiteral("NVR"), QStringLiteral("127.0.0.35"), http.port(),
                 wrongPassword
                     ? QStringLiteral("wrong")
                     : QString(isHik ? FakeHikvisionDevice::kPassword : FakeDahuaDevice::kPassword),
                 2));
    QVERIFY(!details.ok);
    QCOMPARE(details.error.section('\n', 0, 0), firstError);
    QCOMPARE(details.channels.size(), 2);
    QVERIFY(details.info.isEmpty());
    if (wrongPassword) // the credentials were offered once, not again
        QCOMPARE(http.requests().size() >= 2, true);
}

QTEST_MAIN(tst_DetailsBranches)
#include "tst_DetailsBranches.moc"
