#include "common/RecServerFixture.h"
#include "core/DeviceStore.h"
#include "details/DiskHealth.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The disk-health monitor against fake Hikvision and Dahua recorders on
// their own loopback addresses and the fake recording service, with short
// intervals: which devices are asked and when, how answers are judged, and
// the service's volumes.
class tst_DiskHealthMonitor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void judging_data();
    void judging();
    void unfitDevicesAreSkipped();
    void oneQueryAtATime();
    void tricklingDeviceDoesNotHoldTheRest();
    void brokenStorageAnswerGivesNoBadge_data();
    void brokenStorageAnswerGivesNoBadge();
    void repeatsRefusalAndEdits();
    void removal();
    void serviceVolumes();
};

namespace {

constexpr int kLong = 3600 * 1000; // a timer that never fires in a test's life
constexpr int kWait = 30000;       // generous: the machine may be busy

const QString kHikStorage = QStringLiteral("/ISAPI/ContentMgmt/Storage");
const QString kDahuaStorage = QStringLiteral("/cgi-bin/storageDevice.cgi");
const char *const kNoDisks = "Жёсткие диски не обнаружены — архив не записывается";

// Only the test drives the passes; answers follow each other at once.
DiskHealth::Timings drivenTimings()
{
    DiskHealth::Timings timings;
    timings.firstPassMs = kLong;
    timings.passMs = kLong;
    timings.nextDeviceMs = 0;
    timings.recheckMs = 0;
    return timings;
}

DeviceInfo recorder(const QString &vendor, const QString &host, quint16 port,
                    const QString &type = QStringLiteral("NVR"), int channels = 4)
{
    DeviceInfo device;
    device.name = host;
    device.vendor = vendor;
    device.type = type;
    device.channels = channels;
    device.host = host;
    device.httpPort = port;
    device.user = QStringLiteral("admin");
    device.password = vendor == QLatin1String("dahua")
                          ? QLatin1String(FakeDahuaDevice::kPassword)
                          : QLatin1String(FakeHikvisionDevice::kPassword);
    return device;
}

// Authorized requests for storage (any action) that the fake received.
int storageAsks(FakeHttpServer &http, const QString &path)
{
    int count = 0;
    for (const FakeHttpServer::Request &request : http.requests(path))
        count += request.authorized ? 1 : 0;
    return count;
}

// A slot as a table row gives it: "word", "word/0" (no capacity), and for
// Hikvision "+smart" (its SMART test answers) or for Dahua "+error" (its
// partition reports an error).
FakeHikvisionDevice::Disk hikSlot(const QString &spec, int id)
{
    FakeHikvisionDevice::Disk disk;
    disk.id = QString::number(id);
    QString word = spec;
    if (!word.endsWith(QLatin1String("+smart")))
        disk.smartVerdict.clear();
    word.remove(QStringLiteral("+smart"));
    if (word.endsWith(QLatin1String("/0"))) {
        disk.capacity = 0;
        word.chop(2);
    }
    disk.status = word;
    return disk;
}

FakeDahuaDevice::Disk dahuaSlot(const QString &spec, int index)
{
    FakeDahuaDevice::Disk disk;
    disk.name = QStringLiteral("/dev/sd%1").arg(QChar('a' + index));
    QString word = spec;
    disk.error = word.endsWith(QLatin1String("+error"));
    word.remove(QStringLiteral("+error"));
    if (word.endsWith(QLatin1String("/0"))) {
        disk.totalBytes = 0;
        word.chop(2);
    }
    disk.state = word;
    return disk;
}

} // namespace

void tst_DiskHealthMonitor::initTestCase()
{
    RecServerFixture::initApplication();
}

void tst_DiskHealthMonitor::judging_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("specs");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");

    const QString noDisks = QString::fromUtf8(kNoDisks);
    QTest::newRow("hik fault") << "hikvision"
                               << "NVR" << 4 << QStringList{"error"} << 2 << "Диск «HDD 1»: ОШИБКА";
    QTest::newRow("hik fault with SMART detail")
        << "hikvision_old"
        << "NVR" << 4 << QStringList{"error+smart"} << 2
        << "Диск «HDD 1»: ОШИБКА · 36 °C · наработка 120 дн. · SMART: норма";
    QTest::newRow("formatted elsewhere beside a healthy disk")
        << "hikvision"
        << "NVR" << 4 << QStringList{"unRecordHostFormatted", "ok+smart"} << 1
        << "Диск «HDD 1»: Отформатирован другим устройством";
    QTest::newRow("unformatted and broken: the worse wins")
        << "hikvision"
        << "NVR" << 4 << QStringList{"unformatted", "smartfailed"} << 2
        << "Диск «HDD 1»: Не отформатирован — запись не ведётся\n"
           "Диск «HDD 2»: SMART: диск неисправен";
    QTest::newRow("camera without disks") << "hikvision"
                                          << "IPC" << 1 << QStringList{} << 0 << "";
    QTest::newRow("two channels count as a recorder")
        << "hikvision"
        << "IPC" << 2 << QStringList{} << 1 << noDisks;
    QTest::newRow("only empty slots")
        << "hikvision"
        << "DVR" << 1 << QStringList{"notexist", "offline/0"} << 1 << noDisks;
    QTest::newRow("one present disk beside an empty slot")
        << "hikvision"
        << "NVR" << 4 << QStringList{"notexist", "ok"} << 0 << "";
    QTest::newRow("offline with capacity is a fault")
        << "hikvision"
        << "NVR" << 4 << QStringList{"offline"} << 2 << "Диск «HDD 1»: Нет связи с диском";
    QTest::newRow("dahua empty slots")
        << "dahua"
        << "XVR" << 1 << QStringList{"NoDisk/0", "nodisk/0"} << 1 << noDisks;
    QTest::newRow("dahua partition error")
        << "dahua"
        << "NVR" << 8 << QStringList{"Success+error", "Success"} << 2 << "Диск «/dev/sda»: ОШИБКА";
    QTest::newRow("dahua healthy") << "dahua"
                                   << "NVR" << 8 << QStringList{"Success"} << 0 << "";
}

void tst_DiskHealthMonitor::judging()
{
    QFETCH(QString, vendor);
    QFETCH(QString, type);
    QFETCH(int, channels);
    QFETCH(QStringList, specs);
    QFETCH(int, level);
    QFETCH(QString, text);

    FakeHikvisionDevice hik;
    FakeDahuaDevice dahua;
    const bool isDahua = vendor == QLatin1String("dahua");
    const QHostAddress address(QStringLiteral("127.0.0.41"));
    QVERIFY(isDahua ? dahua.listen(address) : hik.listen(address));
    QVector<FakeHikvisionDevice::Disk> hikDisks;
    QVector<FakeDahuaDevice::Disk> dahuaDisks;
    for (int i = 0; i < specs.size(); ++i) {
        hikDisks << hikSlot(specs.at(i), i + 1);
        dahuaDisks << dahuaSlot(specs.at(i), i);
    }
    hik.setDisks(hikDisks);
    dahua.setDisks(dahuaDisks);

    DeviceStore store;
    const QString id = store.addDevice(
        recorder(vendor, address.toString(), isDahua ? dahua.port() : hik.port(), type, channels));
    DiskHealth health(&store, nullptr, drivenTimings());
    QSignalSpy changed(&health, &DiskHealth::changed);
    FakeHttpServer &http = isDahua ? dahua.http() : hik.http();
    health.startRound();
    if (level > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, kWait);
    } else {
        // Judged once the last request was answered and the next pass finds
        // the monitor idle again: a second pass asks a second time.
        QTRY_COMPARE_WITH_TIMEOUT(storageAsks(http, isDahua ? kDahuaStorage : kHikStorage), 1,
                                  kWait);
        health.startRound();
        QTRY_COMPARE_WITH_TIMEOUT(storageAsks(http, isDahua ? kDahuaStorage : kHikStorage), 2,
                                  kWait);
        QCOMPARE(changed.size(), 0);
    }
    QCOMPARE(health.forDevice(id).level, level);
    QCOMPARE(health.forDevice(id).text, text);
}

// Other vendors, an empty host and an offline device are passed over, and
// the next device is taken at once: with the pause between devices longer
// than the test, only the first fit device can be the one asked. The first
// pass comes from the monitor's own timer.
void tst_DiskHealthMonitor::unfitDevicesAreSkipped()
{
    FakeHikvisionDevice other, offline, fit;
    QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.42"))));
    QVERIFY(offline.listen(QHostAddress(QStringLiteral("127.0.0.43"))));
    QVERIFY(fit.listen(QHostAddress(QStringLiteral("127.0.0.44"))));
    const FakeHikvisionDevice::Disk broken = hikSlot(QStringLiteral("error"), 1);
    for (FakeHikvisionDevice *device : {&other, &offline, &fit})
        device->setDisks({broken});

    DeviceStore store;
    store.addDevice(recorder(QStringLiteral("onvif"), QStringLiteral("127.0.0.42"), other.port()));
    store.addDevice(recorder(QStringLiteral("hikvision"), QString(), fit.port()));
    const QString offlineId = store.addDevice(
        recorder(QStringLiteral("hikvision"), QStringLiteral("127.0.0.43"), offline.port()));
    store.setOnline(offlineId, false);
    const QString hikId = store.addDevice(
        recorder(QStringLiteral("hikvision"), QStringLiteral("127.0.0.44"), fit.port()));

    DiskHealth::Timings timings = drivenTimings();
    timings.firstPassMs = 0;
    timings.nextDeviceMs = kLong;
    DiskHealth health(&store, nullptr, timings);
    QSignalSpy changed(&health, &DiskHealth::changed);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, kWait);
    QCOMPARE(health.forDevice(hikId).level, 2);
    QVERIFY(other.http().requests().isEmpty());
    QVERIFY(offline.http().requests().isEmpty());

    // No entry in the online table at all is no reason to skip.
    QVERIFY(!store.online.contains(hikId));
}

// Two Hikvision recorders and a Dahua recorder answer slowly; their request
// counts are shared, so two queries at once would show as two requests in
// flight.
void tst_DiskHealthMonitor::oneQueryAtATime()
{
    FakeHikvisionDevice first, second;
    FakeDahuaDevice third;
    second.http().shareInFlight(first.http());
    third.http().shareInFlight(first.http());
    QVERIFY(first.listen(QHostAddress(QStringLiteral("127.0.0.45"))));
    QVERIFY(second.listen(QHostAddress(QStringLiteral("127.0.0.46"))));
    QVERIFY(third.listen(QHostAddress(QStringLiteral("127.0.0.47"))));
    first.setDisks({hikSlot(QStringLiteral("error+smart"), 1)});
    second.setDisks({hikSlot(QStringLiteral("notexist"), 1)});
    third.setDisks({dahuaSlot(QStringLiteral("Success+error"), 0)});
    for (FakeHttpServer *http : {&first.http(), &second.http()})
        http->setDelay(kHikStorage, 100);
    third.http().setDelay(kDahuaStorage, 100);

    DeviceStore store;
    const QVector<QString> ids{
        store.addDevice(recorder(QStringLiteral("hikvision"), first.http().host(), first.port())),
        store.addDevice(recorder(QStringLiteral("hikvision"), second.http().host(), second.port())),
        store.addDevice(recorder(QStringLiteral("dahua"), third.http().host(), third.port()))};
    DiskHealth health(&store, nullptr, drivenTimings());
    QSignalSpy changed(&health, &DiskHealth::changed);
    health.startRound();
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 3, kWait);
    for (const QString &id : ids)
        QVERIFY(health.forDevice(id).level > 0);
    QCOMPARE(first.http().inFlightHighWater(), 1);
    QCOMPARE(second.http().inFlightHighWater(), 1);
    QCOMPARE(third.http().inFlightHighWater(), 1);
}

// A recorder that announces a long storage answer and sends a byte every
// 100 ms would take hours; its requests end at their 7 s deadlines, it keeps
// the problem it had (none), and the next recorder is asked.
void tst_DiskHealthMonitor::tricklingDeviceDoesNotHoldTheRest()
{
    FakeDahuaDevice slow;
    FakeHikvisionDevice next;
    QVERIFY(slow.listen(QHostAddress(QStringLiteral("127.0.0.52"))));
    QVERIFY(next.listen(QHostAddress(QStringLiteral("127.0.0.53"))));
    slow.setDisks({dahuaSlot(QStringLiteral("Success+error"), 0)});
    FakeHttpServer::Fault trickle;
    trickle.trickleMs = 100;
    trickle.padTo = 100000;
    slow.http().setFault(kDahuaStorage, trickle);
    next.setDisks({hikSlot(QStringLiteral("error"), 1)});

    DeviceStore store;
    const QString slowId =
        store.addDevice(recorder(QStringLiteral("dahua"), slow.http().host(), slow.port()));
    const QString nextId =
        store.addDevice(recorder(QStringLiteral("hikvision"), next.http().host(), next.port()));
    DiskHealth health(&store, nullptr, drivenTimings());
    health.startRound();
    // The disk list and the fallback list each run into their deadline.
    QTRY_COMPARE_WITH_TIMEOUT(health.forDevice(nextId).level, 2, 2 * kWait);
    QCOMPARE(health.forDevice(slowId).level, 0);
    QVERIFY(storageAsks(slow.http(), kDahuaStorage) >= 1);
}

Q_DECLARE_METATYPE(FakeHttpServer::Fault)

void tst_DiskHealthMonitor::brokenStorageAnswerGivesNoBadge_data()
{
    QTest::addColumn<FakeHttpServer::Fault>("fault");
    QTest::addColumn<QByteArray>("body"); // replaces the storage answer when not empty

    FakeHttpServer::Fault afterList;
    afterList.cutAfterText = "<hddList";
    QTest::newRow("cut right after the disk list opens") << afterList << QByteArray();
    FakeHttpServer::Fault garbage;
    garbage.garbage = true;
    QTest::newRow("garbage under a 200") << garbage << QByteArray();
    QTest::newRow("a whole answer of a broken document")
        << FakeHttpServer::Fault()
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><storage><hddList>");
}

// A healthy recorder whose storage answer does not arrive whole is not a
// recorder without disks: it keeps the problem it had, none.
void tst_DiskHealthMonitor::brokenStorageAnswerGivesNoBadge()
{
    QFETCH(FakeHttpServer::Fault, fault);
    QFETCH(QByteArray, body);
    FakeHikvisionDevice nvr, witness;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.54"))));
    QVERIFY(witness.listen(QHostAddress(QStringLiteral("127.0.0.55"))));
    nvr.setDisks({hikSlot(QStringLiteral("ok"), 1)});
    nvr.http().setFault(kHikStorage, fault);
    if (!body.isEmpty())
        nvr.answer(kHikStorage, body);
    witness.setDisks({hikSlot(QStringLiteral("ok"), 1)});
    DeviceStore store;
    const QString id =
        store.addDevice(recorder(QStringLiteral("hikvision"), nvr.http().host(), nvr.port()));
    store.addDevice(recorder(QStringLiteral("hikvision"), witness.http().host(), witness.port()));
    DiskHealth health(&store, nullptr, drivenTimings());
    QSignalSpy changed(&health, &DiskHealth::changed);
    health.startRound();
    // The witness is asked after the recorder's answer was judged.
    QTRY_COMPARE_WITH_TIMEOUT(storageAsks(witness.http(), kHikStorage), 1, kWait);
    QVERIFY(storageAsks(nvr.http(), kHikStorage) >= 1);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(health.forDevice(id).level, 0);
}

// The same answer twice, an answer without disks, a refusal, the passes
// after it and the edit that lifts it.
void tst_DiskHealthMonitor::repeatsRefusalAndEdits()
{
    FakeHikvisionDevice nvr, witness;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.48"))));
    QVERIFY(witness.listen(QHostAddress(QStringLiteral("127.0.0.49"))));
    nvr.setDisks({hikSlot(QStringLiteral("error"), 1)});
    witness.setDisks({hikSlot(QStringLiteral("ok"), 1)});
    DeviceStore store;
    const DeviceInfo device = recorder(QStringLiteral("hikvision"), nvr.http().host(), nvr.port());
    const QString id = store.addDevice(device);
    store.addDevice(recorder(QStringLiteral("hikvision"), witness.http().host(), witness.port()));
    DiskHealth::Timings timings = drivenTimings();
    timings.recheckMs = 50;
    DiskHealth health(&store, nullptr, timings);
    QSignalSpy changed(&health, &DiskHealth::changed);

    // The witness is asked after the recorder: once it has been asked, the
    // recorder's answer has been judged.
    int rounds = 0;
    const auto pass = [&] {
        ++rounds;
        health.startRound();
        QTRY_COMPARE_WITH_TIMEOUT(storageAsks(witness.http(), kHikStorage), rounds, kWait);
    };
    pass();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(health.forDevice(id).text, QStringLiteral("Диск «HDD 1»: ОШИБКА"));
    pass();
    QCOMPARE(changed.size(), 1);

    // No disk list: the problem stays as it was.
    nvr.storageStatus = 500;
    pass();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(health.forDevice(id).level, 2);

    // Refused: cleared, and left out of the next pass.
    nvr.storageStatus = 401;
    pass();
    QCOMPARE(changed.size(), 2);
    QCOMPARE(health.forDevice(id).level, 0);
    const int asked = storageAsks(nvr.http(), kHikStorage);
    pass();
    QCOMPARE(storageAsks(nvr.http(), kHikStorage), asked);

    // An edit lifts the refusal and asks after the short re-check delay.
    nvr.storageStatus = 200;
    store.updateDevice(*store.device(id));
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 3, kWait);
    QCOMPARE(storageAsks(nvr.http(), kHikStorage), asked + 1);
    QCOMPARE(health.forDevice(id).level, 2);
}

// Removing a device drops its problem with one changed; an answer that
// comes for a device removed while it was being asked stores nothing.
void tst_DiskHealthMonitor::removal()
{
    FakeHikvisionDevice kept, gone;
    QVERIFY(kept.listen(QHostAddress(QStringLiteral("127.0.0.50"))));
    QVERIFY(gone.listen(QHostAddress(QStringLiteral("127.0.0.51"))));
    kept.setDisks({hikSlot(QStringLiteral("error"), 1)});
    gone.setDisks({hikSlot(QStringLiteral("error"), 1)});
    DeviceStore store;
    const QString keptId =
        store.addDevice(recorder(QStringLiteral("hikvision"), kept.http().host(), kept.port()));
    const QString goneId =
        store.addDevice(recorder(QStringLiteral("hikvision"), gone.http().host(), gone.port()));
    DiskHealth health(&store, nullptr, drivenTimings());
    QSignalSpy changed(&health, &DiskHealth::changed);
    health.startRound();
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, kWait);

    store.removeDevices({keptId});
    QCOMPARE(changed.size(), 3);
    QCOMPARE(health.forDevice(keptId).level, 0);
    QCOMPARE(health.forDevice(goneId).level, 2);

    // The second device goes while its storage question is on the way.
    gone.setDisks({hikSlot(QStringLiteral("smartfailed"), 1)});
    connect(&gone.http(), &FakeHttpServer::received, &store,
            [&](const FakeHttpServer::Request &request) {
                if (request.authorized && request.path == kHikStorage)
                    store.removeDevices({goneId});
            });
    const QString witnessId =
        store.addDevice(recorder(QStringLiteral("hikvision"), kept.http().host(), kept.port()));
    QCOMPARE(changed.size(), 3);
    health.startRound();
    // The witness comes after the removed device: its problem arrives last.
    QTRY_COMPARE_WITH_TIMEOUT(health.forDevice(witnessId).level, 2, kWait);
    QCOMPARE(health.forDevice(goneId).level, 0);
    QCOMPARE(changed.size(), 5); // the prune, then the witness
}

// The recording service's volumes: a SMART failure and an enabled volume in
// another state make two lines; they reach a channel the service records
// and clear when the service stops answering.
void tst_DiskHealthMonitor::serviceVolumes()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.addProgram();
    f.service.setCams(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("nvr1/1")}},
                                 QJsonObject{{QStringLiteral("id"), QStringLiteral("yard/1")}}});
    f.service.setVolumes(QJsonArray{
        QJsonObject{{"path", "/srv/a"},
                    {"smart", 1},
                    {"smartText", "Переназначено 12 секторов"},
                    {"enabled", true},
                    {"state", "ok"}},
        QJsonObject{{"path", "/srv/off"}, {"enabled", false}, {"state", "error"}, {"error", "x"}},
        QJsonObject{{"path", "/srv/fine"}, {"enabled", true}, {"state", "ok"}, {"smart", 0}},
        QJsonObject{{"path", "/srv/blank"}, {"enabled", true}, {"state", ""}, {"error", "y"}},
        QJsonObject{
            {"path", "/srv/b"}, {"enabled", true}, {"state", "full"}, {"error", "Нет места"}}});
    RecServer::Timings timings = RecServerFixture::quickTimings();
    timings.pollMs = 100;
    RecServer &client = f.makeClient(timings);
    DiskHealth health(f.store.get(), nullptr, drivenTimings());
    QSignalSpy changed(&health, &DiskHealth::changed);

    QTRY_COMPARE_WITH_TIMEOUT(health.forCamera(QStringLiteral("nvr1/1")).level, 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(client.records(QStringLiteral("nvr1/1")), kWait);
    QCOMPARE(health.forCamera(QStringLiteral("nvr1/1")).text,
             QStringLiteral("Сервер записи, диск /srv/a: Переназначено 12 секторов\n"
                            "Сервер записи, диск /srv/b: Нет места"));
    QCOMPARE(health.forCamera(QStringLiteral("nvr1/2")).level, 0);
    QCOMPARE(health.forDevice(QStringLiteral("nvr1")).level, 0);
    QCOMPARE(changed.size(), 1);

    // A recorder with a problem of its own: on its recorded channel its line
    // comes first and the worse level wins; the device alone keeps its own.
    FakeDahuaDevice yard;
    QVERIFY(yard.listen(QHostAddress(QStringLiteral("127.0.0.52"))));
    yard.setDisks({dahuaSlot(QStringLiteral("NoDisk/0"), 0)});
    DeviceInfo yardDevice =
        recorder(QStringLiteral("dahua"), yard.http().host(), yard.port(), QStringLiteral("XVR"));
    yardDevice.id = QStringLiteral("yard");
    f.store->addDevice(yardDevice);
    f.store->updateDevice(*f.store->device(QStringLiteral("yard"))); // asked at once
    QTRY_COMPARE_WITH_TIMEOUT(health.forDevice(QStringLiteral("yard")).level, 1, kWait);
    QCOMPARE(health.forDevice(QStringLiteral("yard")).text, QString::fromUtf8(kNoDisks));
    QTRY_VERIFY_WITH_TIMEOUT(client.records(QStringLiteral("yard/1")), kWait);
    QCOMPARE(health.forCamera(QStringLiteral("yard/1")).level, 2);
    QCOMPARE(health.forCamera(QStringLiteral("yard/1")).text,
             QString::fromUtf8(kNoDisks) +
                 QStringLiteral("\nСервер записи, диск /srv/a: Переназначено 12 секторов\n"
                                "Сервер записи, диск /srv/b: Нет места"));
    QCOMPARE(health.forCamera(QStringLiteral("yard/2")).level, 1);
    QCOMPARE(changed.size(), 2);

    // Stopped: cleared once, however often the client reports after that.
    f.service.setAnswering(false);
    QTRY_VERIFY_WITH_TIMEOUT(client.state != RecServer::Running, kWait);
    QCOMPARE(changed.size(), 3);
    emit client.changed();
    QCOMPARE(changed.size(), 3);
    QCOMPARE(health.forCamera(QStringLiteral("nvr1/1")).level, 0);
    QCOMPARE(health.forCamera(QStringLiteral("yard/1")).level, 1);
}

QTEST_GUILESS_MAIN(tst_DiskHealthMonitor)
#include "tst_DiskHealthMonitor.moc"
