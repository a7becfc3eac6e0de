#include "CollectorRun.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/FakeHttpServer.h"

#include <QtTest>

// The collector's engine: the order of interfaces, one request at a time,
// failures as status 0, notes, the clock comparison and the completion of
// the record.
class tst_DetailsCollector : public QObject {
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void trassirSendsNothing();
    void dropsGiveStatusZero();
    void silentQueryTimesOutAndQueueGoesOn();
    void refusedCredentialsAskedOnce();
    void endlessAnswerIsNoAnswer();
    void laterInterfaceWins();
    void notes_data();
    void notes();
    void clock_data();
    void clock();
    void finishListsChannelsAndFaults();
    void finishOnlyOnce();
    void disksOnly_data();
    void disksOnly();
};

namespace {

DeviceInfo deviceOf(const QString &vendor, const FakeHttpServer &http, int channels = 1)
{
    DeviceInfo device;
    device.vendor = vendor;
    device.type = QStringLiteral("NVR");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = http.port();
    device.user = QStringLiteral("admin");
    device.password = QStringLiteral("secret");
    device.channels = channels;
    return device;
}

// The interfaces a device was asked through, in order.
QStringList apisAsked(const FakeHttpServer &http)
{
    QStringList apis;
    for (const FakeHttpServer::Request &request : http.requests()) {
        const QString api = request.path.startsWith(QLatin1String("/ISAPI"))     ? "hik"
                            : request.path.startsWith(QLatin1String("/cgi-bin")) ? "dahua"
                            : request.path.startsWith(QLatin1String("/onvif"))   ? "onvif"
                                                                                 : request.path;
        if (apis.isEmpty() || apis.last() != api)
            apis << api;
    }
    return apis;
}

} // namespace

void tst_DetailsCollector::order_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("hikvision") << "hikvision" << QStringList{"hik", "onvif"};
    QTest::newRow("hikvision_old") << "hikvision_old" << QStringList{"hik", "onvif"};
    QTest::newRow("dahua") << "dahua" << QStringList{"dahua", "hik", "onvif"};
    QTest::newRow("rvi") << "rvi" << QStringList{"dahua", "hik", "onvif"};
    QTest::newRow("uniview") << "uniview" << QStringList{"onvif", "dahua", "hik"};
    QTest::newRow("custom") << "custom" << QStringList{"onvif", "dahua", "hik"};
    QTest::newRow("empty key") << "" << QStringList{"onvif", "dahua", "hik"};
}

void tst_DetailsCollector::order()
{
    QFETCH(QString, vendor);
    QFETCH(QStringList, expected);
    FakeHttpServer http; // answers 404 to everything
    QVERIFY(http.listen());
    DetailsCollector collector;
    int count = 0;
    const DeviceDetails details = runCollector(collector, deviceOf(vendor, http), &count);
    QCOMPARE(count, 1);
    QCOMPARE(apisAsked(http), expected);
    QVERIFY(!details.ok);
    QCOMPARE(details.error.split('\n').size(), expected.size());
    QCOMPARE(http.inFlightHighWater(), 1);
}

void tst_DetailsCollector::trassirSendsNothing()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    DetailsCollector collector;
    int count = 0;
    DeviceDetails result;
    connect(&collector, &DetailsCollector::finished, this, [&](const DeviceDetails &d) {
        result = d;
        ++count;
    });
    collector.start(deviceOf(QStringLiteral("trassir_server"), http, 3));
    QCOMPARE(count, 1); // before start returned
    QTest::qWait(50);
    QCOMPARE(count, 1);
    QVERIFY(!result.ok);
    QCOMPARE(result.error,
             QStringLiteral("Для TRASSIR Server технические сведения пока не собираются. Каналы и "
                            "их названия — кнопка «Определить» в настройках устройства"));
    QCOMPARE(result.channels.size(), 3);
    QCOMPARE(result.channels.at(2).number, 3);
    QCOMPARE(result.channels.at(2).online, -1);
    QVERIFY(http.requests().isEmpty());
}

void tst_DetailsCollector::dropsGiveStatusZero()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.setMode(FakeHttpServer::Mode::Drop);
    DetailsCollector collector;
    int count = 0;
    const DeviceDetails details =
        runCollector(collector, deviceOf(QStringLiteral("dahua"), http), &count);
    QCOMPARE(count, 1);
    const QStringList lines = details.error.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("Dahua API недоступен (нет ответа)"));
    QCOMPARE(lines.at(1), QStringLiteral("Hikvision ISAPI недоступен (нет ответа)"));
    QVERIFY(lines.at(2).startsWith(QLatin1String("ONVIF: ")));
}

void tst_DetailsCollector::silentQueryTimesOutAndQueueGoesOn()
{
    FakeHikvisionDevice camera;
    QVERIFY(camera.listen(QHostAddress::LocalHost));
    camera.answer(QStringLiteral("/ISAPI/System/status"),
                  "<DeviceStatus><deviceUpTime>3725</deviceUpTime></DeviceStatus>");
    camera.http().script(QStringLiteral("/ISAPI/System/status"), {FakeHttpServer::kHang});
    camera.answer(QStringLiteral("/ISAPI/System/Network/interfaces"), "no", 500);
    camera.timeStatus = 404; // a camera without the time page
    DeviceInfo device = deviceOf(QStringLiteral("hikvision"), camera.http());
    device.password = QLatin1String(FakeHikvisionDevice::kPassword);
    device.type = QStringLiteral("IPC");
    DetailsCollector collector;
    const DeviceDetails details = runCollector(collector, device);
    QVERIFY(details.ok);
    QVERIFY(details.status.isEmpty()); // the silent query gave status 0
    // Later items still ran: the interfaces' 500 and the missing time pages.
    QCOMPARE(details.notes,
             (QStringList{"Сеть: нет ответа (500)", "Время: устройство не поддерживает запрос",
                          "NTP: устройство не поддерживает запрос",
                          "Диски: устройство не поддерживает запрос"}));
}

void tst_DetailsCollector::refusedCredentialsAskedOnce()
{
    FakeHikvisionDevice camera;
    QVERIFY(camera.listen(QHostAddress::LocalHost));
    DeviceInfo device = deviceOf(QStringLiteral("hikvision"), camera.http());
    device.password = QStringLiteral("wrong");
    DetailsCollector collector;
    const DeviceDetails details = runCollector(collector, device);
    QCOMPARE(details.error.section('\n', 0, 0),
             QStringLiteral("Hikvision ISAPI: неверный логин/пароль"));
    // One plain request, one with the credentials, no loop.
    QCOMPARE(camera.http().requests(QStringLiteral("/ISAPI/System/deviceInfo")).size(), 2);
}

void tst_DetailsCollector::endlessAnswerIsNoAnswer()
{
    FakeHikvisionDevice camera;
    QVERIFY(camera.listen(QHostAddress::LocalHost));
    camera.http().endless(QStringLiteral("/ISAPI/System/deviceInfo"));
    DeviceInfo device = deviceOf(QStringLiteral("hikvision"), camera.http());
    device.password = QLatin1String(FakeHikvisionDevice::kPassword);
    DetailsCollector collector;
    int count = 0;
    const DeviceDetails details = runCollector(collector, device, &count);
    QCOMPARE(count, 1);
    QCOMPARE(details.error.section('\n', 0, 0),
             QStringLiteral("Hikvision ISAPI недоступен (нет ответа)"));
}

void tst_DetailsCollector::laterInterfaceWins()
{
    FakeHikvisionDevice camera;
    QVERIFY(camera.listen(QHostAddress::LocalHost));
    DeviceInfo device = deviceOf(QStringLiteral("dahua"), camera.http());
    device.password = QLatin1String(FakeHikvisionDevice::kPassword);
    DetailsCollector collector;
    const DeviceDetails details = runCollector(collector, device);
    QVERIFY(details.ok);
    QCOMPARE(details.error, QString());
    QCOMPARE(details.source, QStringLiteral("Hikvision ISAPI"));
    QVERIFY(!dumpDetails(details).contains(QLatin1String("Dahua")));
}

void tst_DetailsCollector::notes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("note");
    QTest::newRow("200") << 200 << "";
    QTest::newRow("0") << 0 << "Сеть: нет ответа (тайм-аут)";
    QTest::newRow("500") << 500 << "Сеть: нет ответа (500)";
    QTest::newRow("403") << 403 << "Сеть: нет прав у пользователя «admin»";
    QTest::newRow("401") << 401 << "Сеть: нет прав у пользователя «admin»";
    QTest::newRow("404") << 404 << "Сеть: устройство не поддерживает запрос";
    QTest::newRow("400") << 400 << "Сеть: устройство не поддерживает запрос";
    QTest::newRow("501") << 501 << "Сеть: устройство не поддерживает запрос";
}

void tst_DetailsCollector::notes()
{
    QFETCH(int, status);
    QFETCH(QString, note);
    DetailsCollector collector;
    collector.device.user = QStringLiteral("admin");
    collector.noteFail(QStringLiteral("Сеть"), status);
    QCOMPARE(collector.details.notes, note.isEmpty() ? QStringList() : QStringList{note});
}

void tst_DetailsCollector::clock_data()
{
    QTest::addColumn<int>("ahead");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("warning");
    QTest::newRow("2 s") << 2 << "совпадает" << false;
    QTest::newRow("-2 s") << -2 << "совпадает" << false;
    QTest::newRow("3 s behind") << -3 << "отстаёт на 3 с" << false;
    QTest::newRow("119 s ahead") << 119 << "спешит на 119 с" << false;
    QTest::newRow("120 s ahead") << 120 << "спешит на 2 мин" << true;
    QTest::newRow("150 s ahead") << 150 << "спешит на 2 мин" << true;
    QTest::newRow("hour less a second behind") << -3599 << "отстаёт на 59 мин" << true;
}

void tst_DetailsCollector::clock()
{
    QFETCH(int, ahead);
    QFETCH(QString, text);
    QFETCH(bool, warning);
    const QDateTime now(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    DetailsCollector collector;
    collector.now = [now] { return now; };
    collector.checkClock(QDateTime());
    QVERIFY(collector.details.time.isEmpty());
    // A device time in local time counts as an instant too.
    collector.checkClock(now.addSecs(ahead).toLocalTime());
    QCOMPARE(collector.details.time, (DetailRows{{"Сравнение с часами ПК", text}}));
    QCOMPARE(collector.details.warnings,
             warning ? QStringList{QStringLiteral("Часы устройства %1 — проверьте NTP и часовой "
                                                  "пояс")
                                       .arg(text)}
                     : QStringList());
}

void tst_DetailsCollector::finishListsChannelsAndFaults()
{
    DetailsCollector collector;
    collector.device.type = QStringLiteral("NVR");
    collector.device.channels = 4;
    collector.device.firstChannel = 1;
    collector.chan(6).online = 1;
    collector.chan(3).online = 0;
    collector.chan(1).online = 0;
    collector.details.warnings << QStringLiteral("часы");
    DiskDetail bad;
    bad.name = QStringLiteral("HDD 1");
    bad.status = QStringLiteral("ОШИБКА");
    bad.fault = true;
    DiskDetail smart = bad;
    smart.name = QStringLiteral("HDD 2");
    smart.detail = QStringLiteral("SMART: диск неисправен");
    collector.details.disks << bad << smart;
    collector.details.disksQueried = true;
    DeviceDetails result;
    connect(&collector, &DetailsCollector::finished, this,
            [&result](const DeviceDetails &d) { result = d; });
    collector.finish();
    QVector<int> numbers;
    for (const ChannelDetail &c : result.channels)
        numbers << c.number;
    QCOMPARE(numbers, (QVector<int>{1, 2, 3, 4, 6}));
    QCOMPARE(result.channels.at(1).online, -1);
    QCOMPARE(result.warnings, (QStringList{"Нет связи с каналами: 1, 3", "часы"}));
    QCOMPARE(result.faults, (QStringList{"Диск «HDD 1»: ОШИБКА",
                                         "Диск «HDD 2»: ОШИБКА · SMART: диск неисправен"}));

    // Queried and nothing installed: a fault for a recorder, not for a camera.
    for (const QString &type : {QStringLiteral("NVR"), QStringLiteral("IPC")}) {
        DetailsCollector empty;
        empty.device.type = type;
        DiskDetail slot;
        slot.installed = false;
        slot.status = QStringLiteral("Не установлен");
        empty.details.disks << slot;
        empty.details.disksQueried = true;
        DeviceDetails emptyResult;
        connect(&empty, &DetailsCollector::finished, this,
                [&emptyResult](const DeviceDetails &d) { emptyResult = d; });
        empty.finish();
        QCOMPARE(emptyResult.faults,
                 type == QLatin1String("NVR")
                     ? QStringList{"Жёсткие диски не обнаружены — архив не записывается"}
                     : QStringList());
    }
}

void tst_DetailsCollector::finishOnlyOnce()
{
    DetailsCollector collector;
    int count = 0;
    connect(&collector, &DetailsCollector::finished, this, [&count] { ++count; });
    collector.finish();
    collector.finish();
    QCOMPARE(count, 1);
}

void tst_DetailsCollector::disksOnly_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("source");
    QTest::newRow("rvi") << "rvi" << false << "";
    QTest::newRow("onvif") << "onvif" << false << "";
    QTest::newRow("hikvision") << "hikvision" << true << "Hikvision ISAPI";
    QTest::newRow("dahua") << "dahua" << true << "Dahua HTTP API";
}

void tst_DetailsCollector::disksOnly()
{
    QFETCH(QString, vendor);
    QFETCH(bool, ok);
    QFETCH(QString, source);
    FakeHttpServer http;
    QVERIFY(http.listen());
    DetailsCollector collector;
    int count = 0;
    const DeviceDetails details =
        runCollector(collector, deviceOf(vendor, http), &count, /*disks=*/true);
    QCOMPARE(count, 1);
    QCOMPARE(details.ok, ok);
    QCOMPARE(details.error, QString());
    QCOMPARE(details.source, source);
    QVERIFY(!details.disksQueried);
}

QTEST_MAIN(tst_DetailsCollector)
#include "tst_DetailsCollector.moc"
