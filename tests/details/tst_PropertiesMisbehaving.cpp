#include "core/DeviceStore.h"
#include "details/DevicePropertiesDialog.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/FakeOnvifDevice.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// The properties window against device fakes that misbehave the way cheap
// firmware and bad networks do: the window always comes to its result line,
// what it shows never claims more than the device really said, and the
// firmware's own number forms are read.
class tst_PropertiesMisbehaving : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void tricklingDeviceEndsWithItsErrorLine();
    void brokenAnswersNeverClaimHealth_data();
    void brokenAnswersNeverClaimHealth();
    void dahuaDecimalSizes();
    void hugeAnswersAreBounded_data();
    void hugeAnswersAreBounded();

private:
    DevicePropertiesDialog *open(const DeviceInfo &device);
    // Waits for the window's result line; false when it never came.
    bool waitForResult(DevicePropertiesDialog *dialog);

    std::unique_ptr<DeviceStore> store;
};

namespace {

constexpr int kWaitMs = 60000; // the Dahua, Hikvision and ONVIF attempts, on a busy machine
const QString kFailed = QStringLiteral("Не удалось получить сведения с устройства");

DeviceInfo dahuaDevice(const FakeDahuaDevice &fake, const QString &type = QStringLiteral("NVR"))
{
    DeviceInfo device;
    device.name = QStringLiteral("Регистратор");
    device.vendor = QStringLiteral("dahua");
    device.type = type;
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = fake.port();
    device.user = QLatin1String(FakeDahuaDevice::kUser);
    device.password = QLatin1String(FakeDahuaDevice::kPassword);
    device.channels = 1;
    return device;
}

} // namespace

void tst_PropertiesMisbehaving::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<DevicePropertiesDialog *>(widget))
            delete widget;
    }
    store.reset();
}

DevicePropertiesDialog *tst_PropertiesMisbehaving::open(const DeviceInfo &device)
{
    store = std::make_unique<DeviceStore>();
    const QString id = store->addDevice(device);
    auto *dialog = new DevicePropertiesDialog(store.get(), id, true, nullptr);
    dialog->show();
    return dialog;
}

bool tst_PropertiesMisbehaving::waitForResult(DevicePropertiesDialog *dialog)
{
    return QTest::qWaitFor([dialog] { return dialog->refreshButton->isEnabled(); }, kWaitMs);
}

// A Dahua recorder that announces a long answer and sends a byte every
// 100 ms: the Dahua attempt ends at its deadline like a silent device, the
// window goes on to the next interfaces and ends with the error lines.
void tst_PropertiesMisbehaving::tricklingDeviceEndsWithItsErrorLine()
{
    FakeDahuaDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    FakeHttpServer::Fault trickle;
    trickle.trickleMs = 100;
    trickle.padTo = 100000;
    fake.http().setFault(QStringLiteral("/cgi-bin/magicBox.cgi"), trickle);
    DevicePropertiesDialog *dialog = open(dahuaDevice(fake));
    QVERIFY(waitForResult(dialog));
    QCOMPARE(dialog->statusLabel->text(), kFailed);
    QVERIFY2(dialog->banner->text().contains(QStringLiteral("Dahua API недоступен (нет ответа)")),
             qPrintable(dialog->banner->text()));
}

Q_DECLARE_METATYPE(FakeHttpServer::Fault)

void tst_PropertiesMisbehaving::brokenAnswersNeverClaimHealth_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("path"); // empty: every path
    QTest::addColumn<FakeHttpServer::Fault>("fault");
    QTest::addColumn<QString>("status"); // the result line, or its start
    QTest::addColumn<QString>("banner"); // a text the banner carries
    QTest::addColumn<QString>("disks");  // the disk tab's single line

    const QString gathered = QStringLiteral("Получено: Hikvision ISAPI");
    const QString unknown = QStringLiteral("Устройство не сообщает сведения о дисках");
    // Each answer keeps its head and its first bytes ("type=IPC" of the
    // device type), then the connection closes.
    FakeHttpServer::Fault cut;
    cut.cutAfter = 8;
    QTest::newRow("dahua: every answer broken off")
        << "dahua" << QString() << cut << kFailed << "Dahua API недоступен (нет ответа)" << unknown;
    FakeHttpServer::Fault afterList;
    afterList.cutAfterText = "<hddList";
    QTest::newRow("hikvision: storage broken off after the list opens")
        << "hikvision" << QStringLiteral("/ISAPI/ContentMgmt/Storage") << afterList << gathered
        << "Неисправностей не обнаружено (состояние дисков неизвестно)" << unknown;
    FakeHttpServer::Fault garbage;
    garbage.garbage = true;
    QTest::newRow("hikvision: garbage under a 200 for storage")
        << "hikvision" << QStringLiteral("/ISAPI/ContentMgmt/Storage") << garbage << gathered
        << "Неисправностей не обнаружено (состояние дисков неизвестно)" << unknown;
}

// Answers that break off or are garbage are failed queries: never a healthy
// device, never a recorder without disks.
void tst_PropertiesMisbehaving::brokenAnswersNeverClaimHealth()
{
    QFETCH(QString, vendor);
    QFETCH(QString, path);
    QFETCH(FakeHttpServer::Fault, fault);
    QFETCH(QString, status);
    QFETCH(QString, banner);
    QFETCH(QString, disks);
    FakeDahuaDevice dahua;
    FakeHikvisionDevice hik;
    const bool isDahua = vendor == QLatin1String("dahua");
    FakeHttpServer &http = isDahua ? dahua.http() : hik.http();
    QVERIFY(http.listen());
    dahua.setDisks({FakeDahuaDevice::Disk()});
    hik.setDisks({FakeHikvisionDevice::Disk()});
    http.setFault(path, fault);
    DeviceInfo device = dahuaDevice(dahua);
    if (!isDahua) {
        device.vendor = vendor;
        device.httpPort = hik.port();
        device.user = QLatin1String(FakeHikvisionDevice::kUser);
        device.password = QLatin1String(FakeHikvisionDevice::kPassword);
    }
    DevicePropertiesDialog *dialog = open(device);
    QVERIFY(waitForResult(dialog));
    QVERIFY2(dialog->statusLabel->text().startsWith(status),
             qPrintable(dialog->statusLabel->text()));
    const QString text = dialog->banner->text();
    QVERIFY2(text.contains(banner), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Неисправностей не обнаружено<")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Жёсткие диски не обнаружены")), qPrintable(text));
    QCOMPARE(dialog->disksTable->rowCount(), 1);
    QCOMPARE(dialog->disksTable->item(0, 1)->text(), disks);
}

// Dahua firmware writes byte counts as "1000201043968.000000": a 1 TB disk
// shows its size and free space, in the table and the report.
void tst_PropertiesMisbehaving::dahuaDecimalSizes()
{
    FakeDahuaDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    FakeDahuaDevice::Disk disk;
    disk.totalBytes = 1000201043968;
    disk.usedBytes = 500100521984;
    fake.setDisks({disk});
    DevicePropertiesDialog *dialog = open(dahuaDevice(fake));
    QVERIFY(waitForResult(dialog));
    QCOMPARE(dialog->disksTable->item(0, 3)->text(), QStringLiteral("931,5 ГБ"));
    QCOMPARE(dialog->disksTable->item(0, 4)->text(), QStringLiteral("465,8 ГБ (50 %)"));
    QVERIFY2(dialog->reportText().contains(
                 QStringLiteral("/dev/sda | ReadWrite | 931,5 ГБ | свободно 465,8 ГБ | Норма")),
             qPrintable(dialog->reportText()));
}

void tst_PropertiesMisbehaving::hugeAnswersAreBounded_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("channels"); // the channel tab's text
    QTest::addColumn<QString>("disks");    // the disk tab's text
    QTest::newRow("dahua: 3000 channel titles, 300 faulty disks")
        << "dahua" << QStringLiteral("Каналы (1024)") << QStringLiteral("Диски (128)");
    QTest::newRow("onvif: 3000 profiles, each on a source of its own")
        << "onvif" << QStringLiteral("Каналы (1024)") << QStringLiteral("Диски");
}

// A one-channel device whose answers list thousands of channels, disks or
// profiles: the record keeps the registry's bound on channels and the bound
// on disks, and the banner stays a few lines high.
void tst_PropertiesMisbehaving::hugeAnswersAreBounded()
{
    QFETCH(QString, vendor);
    FakeDahuaDevice dahua;
    FakeOnvifDevice onvif;
    DeviceInfo device;
    if (vendor == QLatin1String("dahua")) {
        QVERIFY(dahua.listen(QHostAddress::LocalHost));
        QByteArray titles;
        QByteArray disks;
        for (int i = 0; i < 3000; ++i)
            titles += "table.ChannelTitle[" + QByteArray::number(i) + "].Name=Камера\r\n";
        for (int i = 0; i < 300; ++i)
            disks += "list.info[" + QByteArray::number(i) + "].State=Error\r\n";
        dahua.answer(QStringLiteral("configManager.cgi"), QStringLiteral("ChannelTitle"), titles);
        dahua.answer(QStringLiteral("storageDevice.cgi"), QStringLiteral("getDeviceAllInfo"),
                     disks);
        device = dahuaDevice(dahua);
    } else {
        QVERIFY(onvif.listen());
        onvif.setIdentity(QStringLiteral("Acme"), QStringLiteral("Z1"), QStringLiteral("1.0"),
                          QStringLiteral("S1"));
        QByteArray profiles = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                              "<s:Body><GetProfilesResponse>";
        for (int i = 0; i < 3000; ++i)
            profiles += "<Profiles token=\"P" + QByteArray::number(i) +
                        "\"><VideoEncoderConfiguration><Encoding>H264</Encoding>"
                        "</VideoEncoderConfiguration></Profiles>";
        profiles += "</GetProfilesResponse></s:Body></s:Envelope>";
        onvif.script(QStringLiteral("GetProfiles"), {200, profiles, 0});
        device.name = QStringLiteral("Камера");
        device.vendor = QStringLiteral("onvif");
        device.type = QStringLiteral("IPC");
        device.host = onvif.host();
        device.httpPort = onvif.port();
        device.channels = 1;
    }
    DevicePropertiesDialog *dialog = open(device);
    QVERIFY(waitForResult(dialog));
    QTEST(dialog->tabs->tabText(1), "channels");
    QTEST(dialog->tabs->tabText(2), "disks");
    QVERIFY(dialog->banner->text().count(QStringLiteral("<br>")) < 10);
}

QTEST_MAIN(tst_PropertiesMisbehaving)
#include "tst_PropertiesMisbehaving.moc"
