#include "core/DeviceStore.h"
#include "details/DevicePropertiesDialog.h"
#include "fakes/FakeDahuaDevice.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The properties window against device fakes that misbehave the way cheap
// firmware and bad networks do: the window always comes to its result line,
// and what it shows never claims more than the device really said.
class tst_PropertiesMisbehaving : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void tricklingDeviceEndsWithItsErrorLine();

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
    QVERIFY2(dialog->banner->text().contains(QStringLiteral("Dahua API недоступен (0)")),
             qPrintable(dialog->banner->text()));
}

QTEST_MAIN(tst_PropertiesMisbehaving)
#include "tst_PropertiesMisbehaving.moc"
