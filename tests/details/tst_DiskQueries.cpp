#include "CollectorRun.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"

#include <QtTest>

// The disk-only collection of Hikvision and Dahua recorders against fake
// devices answering their storage queries: states, empty slots, sizes, SMART
// and the Dahua fallback list.
class tst_DiskQueries : public QObject {
    Q_OBJECT

private slots:
    void hikStatusWords_data();
    void hikStatusWords();
    void hikStorage_data();
    void hikStorage();
    void hikSmart_data();
    void hikSmart();
    void hikRefused();
    void dahuaDisks_data();
    void dahuaDisks();
    void dahuaStatuses_data();
    void dahuaStatuses();
    void dahuaFallback_data();
    void dahuaFallback();
};

namespace {

const QString kStoragePath = QStringLiteral("/ISAPI/ContentMgmt/Storage");
const QString kSmartPath = QStringLiteral("/ISAPI/ContentMgmt/Storage/hdd/%1/SMARTTest/status");

DeviceInfo recorder(const QString &vendor, quint16 port, const QString &password,
                    const QString &type = QStringLiteral("NVR"))
{
    DeviceInfo device;
    device.vendor = vendor;
    device.type = type;
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = port;
    device.user = QStringLiteral("admin");
    device.password = password;
    return device;
}

// One line per disk: name | type | status | detail | total | free | fault | installed.
QStringList diskLines(const DeviceDetails &details)
{
    QStringList lines;
    for (const DiskDetail &d : details.disks)
        lines << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8")
                     .arg(d.name, d.type, d.status, d.detail)
                     .arg(d.totalMB)
                     .arg(d.freeMB)
                     .arg(d.fault ? 1 : 0)
                     .arg(d.installed ? 1 : 0);
    return lines;
}

QByteArray storage(const QByteArray &hdds, const QByteArray &nas = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<storage version=\"2.0\"><hddList>" +
           hdds + "</hddList><nasList>" + nas + "</nasList></storage>";
}

QByteArray hdd(const QByteArray &id, const QByteArray &status, const QByteArray &more)
{
    return "<hdd><id>" + id + "</id><status>" + status + "</status>" + more + "</hdd>";
}

// The SMART paths the device was asked, in order.
QStringList smartRequests(FakeHikvisionDevice &device)
{
    QStringList paths;
    for (const FakeHttpServer::Request &request : device.http().requests()) {
        if (request.authorized && request.path.endsWith(QLatin1String("/SMARTTest/status")) &&
            (paths.isEmpty() || paths.last() != request.path))
            paths << request.path;
    }
    return paths;
}

DeviceDetails hikRun(FakeHikvisionDevice &device, const QString &type = QStringLiteral("NVR"))
{
    DetailsCollector collector;
    return runCollector(collector,
                        recorder(QStringLiteral("hikvision"), device.port(),
                                 QLatin1String(FakeHikvisionDevice::kPassword), type),
                        nullptr, true);
}

DeviceDetails dahuaRun(FakeDahuaDevice &device)
{
    DetailsCollector collector;
    return runCollector(collector,
                        recorder(QStringLiteral("dahua"), device.port(),
                                 QLatin1String(FakeDahuaDevice::kPassword)),
                        nullptr, true);
}

const char *const kNoDisks = "Жёсткие диски не обнаружены — архив не записывается";

} // namespace

void tst_DiskQueries::hikStatusWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fault");
    QTest::newRow("capitals") << "OK" << "Норма" << false;
    QTest::newRow("normal") << "normal" << "Норма" << false;
    QTest::newRow("idle") << "Idle" << "Норма (простой)" << false;
    QTest::newRow("sleep") << "sleep" << "Норма (сон)" << false;
    QTest::newRow("hibernate") << "hibernate" << "Норма (сон)" << false;
    QTest::newRow("formatting") << "formatting" << "Форматируется" << false;
    QTest::newRow("formating") << "formating" << "Форматируется" << false;
    QTest::newRow("unformatted") << "unformatted" << "Не отформатирован — запись не ведётся"
                                 << true;
    QTest::newRow("error") << "error" << "ОШИБКА" << true;
    QTest::newRow("exception") << "Exception" << "ОШИБКА" << true;
    QTest::newRow("abnormal") << "abnormal" << "НЕИСПРАВЕН" << true;
    QTest::newRow("smartfailed") << "SmartFailed" << "SMART: диск неисправен" << true;
    QTest::newRow("mismatch") << "mismatch" << "Не соответствует устройству" << true;
    QTest::newRow("reparing") << "reparing" << "Восстановление" << true;
    QTest::newRow("repairing") << "repairing" << "Восстановление" << true;
    QTest::newRow("foreign") << "unRecordHostFormatted" << "Отформатирован другим устройством"
                             << true;
    QTest::newRow("unknown word as received") << "Degraded" << "Degraded" << true;
    QTest::newRow("no word") << "" << "" << false;
}

void tst_DiskQueries::hikStatusWords()
{
    QFETCH(QString, word);
    QFETCH(QString, status);
    QFETCH(bool, fault);
    FakeHikvisionDevice nvr;
    QVERIFY(nvr.listen(QHostAddress::LocalHost));
    nvr.answer(kStoragePath,
               storage(hdd("1", word.toUtf8(), "<hddName>Disk A</hddName><capacity>1000</capacity>")));
    const DeviceDetails details = hikRun(nvr);
    QVERIFY(details.ok);
    QCOMPARE(details.disks.size(), 1);
    QCOMPARE(details.disks[0].status, status);
    QCOMPARE(details.disks[0].fault, fault);
    QVERIFY(details.disks[0].installed);
    QCOMPARE(details.faults,
             fault ? QStringList{QStringLiteral("Диск «Disk A»: %1").arg(status)} : QStringList());
}

void tst_DiskQueries::hikStorage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<QStringList>("smart");
    QTest::addColumn<QStringList>("faults");

    const QString nvr = QStringLiteral("NVR");
    QTest::newRow("hdd then nas, names and types")
        << storage(hdd("1", "ok",
                       "<hddType>SATA</hddType><property>RW</property>"
                       "<capacity>1907729</capacity><freeSpace>1024</freeSpace>") +
                       hdd("2", "ok", "<hddName>Archive</hddName><property> </property>"),
                   "<nas><id>9</id><ipAddress>10.0.0.5</ipAddress><path>/vol1</path>"
                   "<nasType>NFS</nasType><status>ok</status><capacity>500</capacity></nas>")
        << nvr
        << QStringList{"HDD 1 | SATA, RW | Норма |  | 1907729 | 1024 | 0 | 1",
                       "Archive |  | Норма |  | -1 | -1 | 0 | 1",
                       "NAS 10.0.0.5:/vol1 | NFS | Норма |  | 500 | -1 | 0 | 1"}
        << QStringList{kSmartPath.arg(1), kSmartPath.arg(2)} << QStringList();
    QTest::newRow("empty slots")
        << storage(hdd("1", "notexist", "<capacity>1000</capacity>") +
                   hdd("2", "offline", "<capacity>0</capacity>") + hdd("3", "Offline", ""))
        << nvr
        << QStringList{"HDD 1 |  | Не установлен |  | 1000 | -1 | 0 | 0",
                       "HDD 2 |  | Не установлен |  | 0 | -1 | 0 | 0",
                       "HDD 3 |  | Не установлен |  | -1 | -1 | 0 | 0"}
        << QStringList() << QStringList{kNoDisks};
    QTest::newRow("empty slots of a camera")
        << storage(hdd("1", "notexist", "")) << QStringLiteral("IPC")
        << QStringList{"HDD 1 |  | Не установлен |  | -1 | -1 | 0 | 0"} << QStringList()
        << QStringList();
    QTest::newRow("offline with a capacity")
        << storage(hdd("4", "offline", "<capacity>2000</capacity>")) << nvr
        << QStringList{"HDD 4 |  | Нет связи с диском |  | 2000 | -1 | 1 | 1"}
        << QStringList{kSmartPath.arg(4)}
        << QStringList{"Диск «HDD 4»: Нет связи с диском"};
    QTest::newRow("sd card, sizes not numbers")
        << storage(hdd("1", "ok",
                       "<hddType>microSD</hddType><capacity>abc</capacity>"
                       "<freeSpace> </freeSpace>"))
        << nvr << QStringList{"HDD 1 | microSD | Норма |  | 0 | -1 | 0 | 1"} << QStringList()
        << QStringList();
    QTest::newRow("nas with an empty path")
        << storage(QByteArray(), "<nas><ipAddress>10.0.0.6</ipAddress><path></path>"
                                 "<status>mismatch</status></nas>")
        << nvr << QStringList{"NAS 10.0.0.6: | NAS | Не соответствует устройству |  | -1 | -1 | 1 | 1"}
        << QStringList()
        << QStringList{"Диск «NAS 10.0.0.6:»: Не соответствует устройству"};
    QTest::newRow("no disk at all") << storage(QByteArray()) << nvr << QStringList()
                                    << QStringList() << QStringList{kNoDisks};
    QTest::newRow("hostile id stays one segment")
        << storage(hdd("../../System/reboot?x=1", "ok", "")) << nvr
        << QStringList{"HDD ../../System/reboot?x=1 |  | Норма |  | -1 | -1 | 0 | 1"}
        << QStringList{kSmartPath.arg(QStringLiteral("../../System/reboot?x=1"))}
        << QStringList();
}

void tst_DiskQueries::hikStorage()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, type);
    QFETCH(QStringList, disks);
    QFETCH(QStringList, smart);
    QFETCH(QStringList, faults);
    FakeHikvisionDevice device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    device.answer(kStoragePath, body);
    const DeviceDetails details = hikRun(device, type);
    QVERIFY(details.ok);
    QCOMPARE(details.source, QStringLiteral("Hikvision ISAPI"));
    QCOMPARE(details.disksStatus, 200);
    QVERIFY(details.disksQueried);
    QCOMPARE(diskLines(details), disks);
    QCOMPARE(smartRequests(device), smart);
    QCOMPARE(details.faults, faults);
    // A missing SMART answer leaves no note.
    QCOMPARE(details.notes, QStringList());
    // A device's disk id never reaches another path of the device.
    for (const FakeHttpServer::Request &request : device.http().requests())
        QVERIFY2(!request.target.contains("/System/reboot"), request.target.constData());
}

void tst_DiskQueries::hikSmart_data()
{
    QTest::addColumn<QByteArray>("smart");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("fault");
    auto root = [](const QByteArray &inner) {
        return "<?xml version=\"1.0\"?><SMARTTestStatus>" + inner + "</SMARTTestStatus>";
    };
    QTest::newRow("all parts")
        << root("<temprature>35</temprature><powerOnDay>1000</powerOnDay>"
                "<selfEvaluaingStatus>ok</selfEvaluaingStatus>"
                "<allEvaluaingStatus>ok</allEvaluaingStatus>")
        << 200 << "35 °C · наработка 1000 дн. · SMART: норма" << false;
    QTest::newRow("misspelt temperature first")
        << root("<temprature>38</temprature><temperature>40</temperature>") << 200 << "38 °C"
        << false;
    QTest::newRow("proper temperature when the other is empty")
        << root("<temprature></temprature><temperature>40</temperature>") << 200 << "40 °C"
        << false;
    QTest::newRow("capital pass") << root("<selfEvaluaingStatus>Pass</selfEvaluaingStatus>") << 200
                                  << "SMART: норма" << false;
    QTest::newRow("no verdict") << root("<powerOnDay>5</powerOnDay>") << 200 << "наработка 5 дн."
                                << false;
    QTest::newRow("bad verdict")
        << root("<selfEvaluaingStatus>warning</selfEvaluaingStatus>"
                "<allEvaluaingStatus>ok</allEvaluaingStatus>")
        << 200 << "SMART: warning / ok" << true;
    QTest::newRow("bad overall only")
        << root("<allEvaluaingStatus>fail</allEvaluaingStatus>") << 200 << "SMART: fail" << true;
    QTest::newRow("refused") << root("<selfEvaluaingStatus>fail</selfEvaluaingStatus>") << 403
                             << "" << false;
    QTest::newRow("not xml") << QByteArray("garbage") << 200 << "" << false;
}

void tst_DiskQueries::hikSmart()
{
    QFETCH(QByteArray, smart);
    QFETCH(int, status);
    QFETCH(QString, detail);
    QFETCH(bool, fault);
    FakeHikvisionDevice device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    device.answer(kStoragePath,
                  storage(hdd("1", "ok", "<hddType>SATA</hddType><capacity>100</capacity>") +
                          hdd("2", "notexist", "")));
    device.answer(kSmartPath.arg(1), smart, status);
    const DeviceDetails details = hikRun(device);
    QCOMPARE(details.disks.size(), 2);
    QCOMPARE(details.disks[0].detail, detail);
    QCOMPARE(details.disks[0].fault, fault);
    QCOMPARE(details.disks[0].status, QStringLiteral("Норма"));
    QCOMPARE(details.faults,
             fault ? QStringList{QStringLiteral("Диск «HDD 1»: Норма · %1").arg(detail)}
                   : QStringList());
}

void tst_DiskQueries::hikRefused()
{
    FakeHikvisionDevice device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    device.answer(kStoragePath, "<userCheck/>", 401);
    const DeviceDetails details = hikRun(device);
    QVERIFY(details.ok);
    QCOMPARE(details.disksStatus, 401);
    QVERIFY(!details.disksQueried);
    QVERIFY(details.disks.isEmpty());
    QVERIFY(details.faults.isEmpty());
    QCOMPARE(details.notes, QStringList{QStringLiteral("Диски: нет прав у пользователя «admin»")});
}

void tst_DiskQueries::dahuaDisks_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("healthy, sizes toward zero")
        << QByteArray("list.info[0].Name=/dev/sda\r\nlist.info[0].State=Success\r\n"
                      "list.info[0].Detail[0].TotalBytes=1572864\r\n"
                      "list.info[0].Detail[0].UsedBytes=1048577\r\n"
                      "list.info[0].Detail[0].Type=ReadWrite\r\n")
        << QStringList{"/dev/sda | ReadWrite | Норма |  | 1 | 0 | 0 | 1"} << QStringList();
    QTest::newRow("sizes as the firmware writes them: decimal numbers")
        << QByteArray("list.info[0].Name=/dev/sda\r\nlist.info[0].State=Success\r\n"
                      "list.info[0].Detail[0].TotalBytes=1000201043968.000000\r\n"
                      "list.info[0].Detail[0].UsedBytes=500100521984.000000\r\n"
                      "list.info[1].Name=/dev/sdb\r\n"
                      "list.info[1].Detail[0].TotalBytes=1.5e6\r\n"
                      "list.info[1].Detail[0].UsedBytes=-3.0\r\n")
        << QStringList{"/dev/sda |  | Норма |  | 953866 | 476933 | 0 | 1",
                       "/dev/sdb |  | Норма |  | 1 | 1 | 0 | 1"}
        << QStringList();
    QTest::newRow("state with a partition error")
        << QByteArray("list.info[0].State=Success\r\nlist.info[0].Detail[0].TotalBytes=0\r\n"
                      "list.info[0].Detail[0].IsError=TRUE\r\n")
        << QStringList{"HDD 1 |  | ОШИБКА |  | -1 | -1 | 1 | 1"}
        << QStringList{"Диск «HDD 1»: ОШИБКА"};
    QTest::newRow("state word as received")
        << QByteArray("info[0].Name=sda\r\ninfo[0].State=Error\r\n")
        << QStringList{"sda |  | Error |  | -1 | -1 | 1 | 1"} << QStringList{"Диск «sda»: Error"};
    QTest::newRow("empty slot words in any case")
        << QByteArray("info[0].State=NoDisk\r\ninfo[1].State=Not Exist\r\n"
                      "info[2].State=absent\r\ninfo[3].State=EMPTY\r\n")
        << QStringList{"HDD 1 |  | Не установлен |  | -1 | -1 | 0 | 0",
                       "HDD 2 |  | Не установлен |  | -1 | -1 | 0 | 0",
                       "HDD 3 |  | Не установлен |  | -1 | -1 | 0 | 0",
                       "HDD 4 |  | Не установлен |  | -1 | -1 | 0 | 0"}
        << QStringList{kNoDisks};
    QTest::newRow("empty slot word with a partition error")
        << QByteArray("info[0].State=NoDisk\r\ninfo[0].Detail[0].TotalBytes=1048576\r\n"
                      "info[0].Detail[0].IsError=1\r\n")
        << QStringList{"HDD 1 |  | ОШИБКА |  | 1 | 1 | 1 | 1"}
        << QStringList{"Диск «HDD 1»: ОШИБКА"};
    QTest::newRow("a gap ends the partitions, types once")
        << QByteArray("info[0].Detail[0].TotalBytes=2097152\r\ninfo[0].Detail[0].Type=RW\r\n"
                      "info[0].Detail[1].TotalBytes=1048576\r\ninfo[0].Detail[1].Type=RW\r\n"
                      "info[0].Detail[1].UsedBytes=1048576\r\n"
                      "info[0].Detail[2].TotalBytes=1048576\r\ninfo[0].Detail[2].Type=Snap\r\n"
                      "info[0].Detail[4].TotalBytes=99999999999\r\n"
                      "info[0].Detail[4].IsError=true\r\n")
        << QStringList{"HDD 1 | RW, Snap | Норма |  | 4 | 3 | 0 | 1"} << QStringList();
    QTest::newRow("numeric order, hostile index left out")
        << QByteArray("info[10].Name=ten\r\ninfo[2].Name=two\r\n"
                      "info[99999999999999999999].Name=huge\r\n")
        << QStringList{"two |  | Норма |  | -1 | -1 | 0 | 1",
                       "ten |  | Норма |  | -1 | -1 | 0 | 1"}
        << QStringList();
    QByteArray many;
    for (int i = 0; i <= 64; ++i)
        many += QStringLiteral("info[0].Detail[%1].TotalBytes=1048576\r\n").arg(i).toLatin1();
    QTest::newRow("at most 64 partitions")
        << many << QStringList{"HDD 1 |  | Норма |  | 64 | 64 | 0 | 1"} << QStringList();
}

void tst_DiskQueries::dahuaDisks()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, disks);
    QFETCH(QStringList, faults);
    FakeDahuaDevice device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    device.answer(QStringLiteral("storageDevice.cgi"), QStringLiteral("getDeviceAllInfo"), body);
    const DeviceDetails details = dahuaRun(device);
    QVERIFY(details.ok);
    QCOMPARE(details.source, QStringLiteral("Dahua HTTP API"));
    QCOMPARE(details.disksStatus, 200);
    QVERIFY(details.disksQueried);
    QCOMPARE(diskLines(details), disks);
    QCOMPARE(details.faults, faults);
    QVERIFY(device.http().requests(QStringLiteral("/cgi-bin/storageDevice.cgi")).size() >= 1);
    for (const FakeHttpServer::Request &request :
         device.http().requests(QStringLiteral("/cgi-bin/storageDevice.cgi")))
        QCOMPARE(request.item(QStringLiteral("action")), QStringLiteral("getDeviceAllInfo"));
}

void tst_DiskQueries::dahuaStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("401") << 401 << false
                         << QStringList{"Диски: нет прав у пользователя «admin»"};
    QTest::newRow("403") << 403 << false
                         << QStringList{"Диски: нет прав у пользователя «admin»"};
    QTest::newRow("404") << 404 << true << QStringList();
    QTest::newRow("500") << 500 << true << QStringList();
}

void tst_DiskQueries::dahuaStatuses()
{
    QFETCH(int, status);
    QFETCH(bool, fallback);
    QFETCH(QStringList, notes);
    FakeDahuaDevice device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    device.answer(QStringLiteral("storageDevice.cgi"), QStringLiteral("getDeviceAllInfo"),
                  "Error\r\n", status);
    const DeviceDetails details = dahuaRun(device);
    QVERIFY(details.ok);
    QCOMPARE(details.disksStatus, status);
    QVERIFY(!details.disksQueried);
    QVERIFY(details.disks.isEmpty());
    QCOMPARE(details.notes, notes);
    bool asked = false;
    for (const FakeHttpServer::Request &request :
         device.http().requests(QStringLiteral("/cgi-bin/storageDevice.cgi")))
        asked = asked || request.item(QStringLiteral("action")) == QLatin1String("factory.getCollect");
    QCOMPARE(asked, fallback);
}

void tst_DiskQueries::dahuaFallback_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("notes");
    QByteArray twelve;
    for (int i = 0; i < 12; ++i)
        twelve += QStringLiteral("list[%1]=disk%1\r\n").arg(i).toLatin1();
    QTest::newRow("text order of the keys")
        << twelve << 200
        << QStringList{"disk0", "disk10", "disk11", "disk1", "disk2", "disk3", "disk4", "disk5",
                       "disk6", "disk7", "disk8", "disk9"}
        << QStringList();
    QTest::newRow("empty values and other keys")
        << QByteArray("list[0]=\r\nlist[1].Name=x\r\nxlist[2]=y\r\nlist[3]=sdb\r\n") << 200
        << QStringList{"sdb"} << QStringList();
    QTest::newRow("no list") << QByteArray("result=ok\r\n") << 200 << QStringList()
                             << QStringList{"Диски: устройство не сообщает сведений о дисках"};
    QTest::newRow("refused") << twelve << 500 << QStringList() << QStringList();
}

void tst_DiskQueries::dahuaFallback()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QStringList, names);
    QFETCH(QStringList, notes);
    FakeDahuaDevice device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    device.answer(QStringLiteral("storageDevice.cgi"), QStringLiteral("getDeviceAllInfo"),
                  "OK\r\n");
    device.answer(QStringLiteral("storageDevice.cgi"), QStringLiteral("factory.getCollect"), body,
                  status);
    const DeviceDetails details = dahuaRun(device);
    QVERIFY(details.ok);
    QCOMPARE(details.disksStatus, 200);
    QStringList got;
    for (const DiskDetail &disk : details.disks) {
        got << disk.name;
        QCOMPARE(disk.status, QStringLiteral("Установлен (состояние устройство не сообщает)"));
        QVERIFY(disk.installed && !disk.fault && disk.totalMB == -1 && disk.type.isEmpty());
    }
    QCOMPARE(got, names);
    QCOMPARE(details.disksQueried, !names.isEmpty());
    QCOMPARE(details.notes, notes);
    QVERIFY(details.faults.isEmpty());
}

QTEST_GUILESS_MAIN(tst_DiskQueries)
#include "tst_DiskQueries.moc"
