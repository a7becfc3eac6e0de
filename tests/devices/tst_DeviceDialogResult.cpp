#include "ScriptedHooks.h"
#include "core/DeviceStore.h"
#include "core/VendorProfile.h"
#include "devices/DeviceDialog.h"
#include "discovery/DeviceProbe.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/PrivateNetwork.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

Q_DECLARE_METATYPE(DeviceDialog::Transport)

namespace {

const QString kPassword = QStringLiteral(" Tz9 sec&ret ");
const QString kGroup = QStringLiteral("g-1");
// A detection against a host that answers at once or refuses everything.
constexpr int kDetectWaitMs = 30000;

DeviceInfo newDevice(const QString &group)
{
    DeviceInfo d;
    d.group = group;
    return d;
}

StreamDecoder::Measurement measured(double fps, int corrupt = 0)
{
    StreamDecoder::Measurement m;
    m.ok = fps > 0;
    m.fps = fps;
    m.corrupt = corrupt;
    if (!m.ok)
        m.error = QStringLiteral("нет кадров");
    return m;
}

// A successful result whose main address is not RTSP, so that no measuring
// starts.
ProbeResult detectedResult(const QString &key)
{
    ProbeResult r;
    r.ok = true;
    r.vendorKey = key;
    r.manufacturer = QStringLiteral("Acme");
    r.model = QStringLiteral("M1");
    r.deviceType = QStringLiteral("IPC");
    r.channels = 1;
    r.protocol = QStringLiteral("тест");
    return r;
}

} // namespace

// What the device dialog makes of a detection: the transport rule and the
// private-address test as tables, the result handler step by step (vendor
// rule, form, info line, what device() takes over), and the failure paths
// of the vendor adapters' steps and of a wrong password.
class tst_DeviceDialogResult : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void transportRule_data();
    void transportRule();
    void lanAddress_data();
    void lanAddress();
    void detectedVendor_data();
    void detectedVendor();
    void detectionFillsTheForm();
    void failedDetectionAfterSuccessDropsItsData();
    void vendorServerFailureAsksToSave_data();
    void vendorServerFailureAsksToSave();
    void wrongPasswordStopsDetection();

private:
    // Hands a result to the dialog as its probe would.
    static void finishDetection(DeviceDialog &dialog, const ProbeResult &r,
                                bool thenAccept = false);

    DeviceStore store;
    ScriptedHooks boxes;
};

void tst_DeviceDialogResult::initTestCase()
{
    store.groups = {{kGroup, QStringLiteral("Склад"), QString()}};
}

void tst_DeviceDialogResult::init()
{
    boxes.clear();
}

void tst_DeviceDialogResult::finishDetection(DeviceDialog &dialog, const ProbeResult &r,
                                             bool thenAccept)
{
    dialog.detectionFinished(new DeviceProbe(&dialog), r, thenAccept, false);
}

void tst_DeviceDialogResult::transportRule_data()
{
    using T = DeviceDialog::Transport;
    QTest::addColumn<double>("tcpFps");
    QTest::addColumn<int>("tcpCorrupt");
    QTest::addColumn<double>("udpFps");
    QTest::addColumn<int>("udpCorrupt");
    QTest::addColumn<bool>("lan");
    QTest::addColumn<T>("chosen");

    QTest::newRow("only UDP delivers, even on a public address")
        << 0.0 << 0 << 25.0 << 0 << false << T::Udp;
    QTest::newRow("neither delivers") << 0.0 << 0 << 0.0 << 0 << true << T::None;
    QTest::newRow("only TCP delivers") << 25.0 << 0 << 0.0 << 0 << true << T::Tcp;
    QTest::newRow("UDP more corrupt, whatever the rates")
        << 10.0 << 0 << 25.0 << 1 << true << T::Tcp;
    QTest::newRow("UDP clearly faster: 25 over 20") << 20.0 << 2 << 25.0 << 2 << false << T::Udp;
    QTest::newRow("UDP just faster, public host: TCP") << 20.0 << 0 << 22.0 << 0 << false << T::Tcp;
    QTest::newRow("UDP as fast on the LAN: UDP") << 20.0 << 0 << 19.0 << 0 << true << T::Udp;
    QTest::newRow("UDP slower on the LAN: TCP") << 20.0 << 0 << 18.9 << 0 << true << T::Tcp;
    QTest::newRow("exactly 1.15 times is not clearly faster")
        << 20.0 << 0 << 23.0 << 0 << false << T::Tcp;
}

void tst_DeviceDialogResult::transportRule()
{
    QFETCH(double, tcpFps);
    QFETCH(int, tcpCorrupt);
    QFETCH(double, udpFps);
    QFETCH(int, udpCorrupt);
    QFETCH(bool, lan);
    QFETCH(DeviceDialog::Transport, chosen);
    QCOMPARE(DeviceDialog::chooseTransport(measured(tcpFps, tcpCorrupt),
                                           measured(udpFps, udpCorrupt), lan),
             chosen);
}

void tst_DeviceDialogResult::lanAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("lan");

    QTest::newRow("192.168/16") << "192.168.1.10" << true;
    QTest::newRow("10/8") << "10.1.2.3" << true;
    QTest::newRow("172.16/12") << "172.20.0.5" << true;
    QTest::newRow("172.31 is inside") << "172.31.255.255" << true;
    QTest::newRow("172.32 is outside") << "172.32.0.1" << false;
    QTest::newRow("172.15 is outside") << "172.15.0.1" << false;
    QTest::newRow("public") << "8.8.8.8" << false;
    QTest::newRow("loopback") << "127.0.0.1" << false;
    QTest::newRow("host name") << "cam.local" << false;
    QTest::newRow("IPv6 private") << "fd00::1" << false;
    QTest::newRow("short form is no address") << "10.1" << false;
}

void tst_DeviceDialogResult::lanAddress()
{
    QFETCH(QString, host);
    QFETCH(bool, lan);
    QCOMPARE(DeviceDialog::isLanAddress(host), lan);
    DeviceDialog dialog(&store, DeviceInfo(), true, nullptr);
    dialog.hostEdit->setText(QStringLiteral("  ") + host + QStringLiteral(" "));
    QCOMPARE(dialog.lanHost(), lan);
}

void tst_DeviceDialogResult::detectedVendor_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("vendor");

    QTest::newRow("auto, ONVIF Uniview") << "auto"
                                         << "onvif"
                                         << "Uniview"
                                         << "IPC2122"
                                         << "uniview";
    QTest::newRow("auto, ONVIF of another maker") << "auto"
                                                  << "onvif"
                                                  << "Acme"
                                                  << "C1"
                                                  << "onvif";
    QTest::newRow("custom, ONVIF TP-Link recorder") << "custom"
                                                    << "onvif"
                                                    << "TP-LINK"
                                                    << "VIGI NVR1008H"
                                                    << "tplink_nvr";
    QTest::newRow("onvif, ONVIF of another maker: unchanged") << "onvif"
                                                              << "onvif"
                                                              << "Acme"
                                                              << "C1"
                                                              << "onvif";
    QTest::newRow("dahua chosen, ONVIF: unchanged") << "dahua"
                                                    << "onvif"
                                                    << "Uniview"
                                                    << "x"
                                                    << "dahua";
    QTest::newRow("dahua chosen, Hikvision found") << "dahua"
                                                   << "hikvision"
                                                   << ""
                                                   << ""
                                                   << "hikvision";
    QTest::newRow("uniview chosen, Hikvision found: unchanged") << "uniview"
                                                                << "hikvision"
                                                                << ""
                                                                << ""
                                                                << "uniview";
    QTest::newRow("XMeye replaces any vendor") << "uniview"
                                               << "xiongmai"
                                               << ""
                                               << ""
                                               << "xiongmai";
    QTest::newRow("auto, a vendor template played") << "auto"
                                                    << "milesight"
                                                    << ""
                                                    << ""
                                                    << "milesight";
}

void tst_DeviceDialogResult::detectedVendor()
{
    QFETCH(QString, current);
    QFETCH(QString, found);
    QFETCH(QString, manufacturer);
    QFETCH(QString, model);

    DeviceDialog dialog(&store, DeviceInfo(), true, nullptr);
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(current));
    dialog.hostEdit->setText(QStringLiteral("127.0.26.30"));
    dialog.httpSpin->setValue(8081);
    ProbeResult r = detectedResult(found);
    r.manufacturer = manufacturer;
    r.model = model;
    r.streams = {{QStringLiteral("http://127.0.26.30/video.mjpg"), QString()}};
    finishDetection(dialog, r);

    QTEST(dialog.vendorCombo->currentData().toString(), "vendor");
    // Chosen without running the vendor switch: the detection stands, the
    // HTTP port is the form's, the service and RTSP ports the profile's.
    QVERIFY(dialog.detected);
    QCOMPARE(dialog.httpSpin->value(), 8081);
    const VendorProfile &profile =
        VendorProfile::byKey(dialog.vendorCombo->currentData().toString());
    if (dialog.vendorCombo->currentData().toString() != current) {
        QCOMPARE(dialog.portSpin->value(), profile.port);
        QCOMPARE(dialog.rtspSpin->value(), profile.rtspPort);
        QCOMPARE(dialog.vendorHint->text(), profile.note);
    }
    QCOMPARE(dialog.device().vendor, dialog.vendorCombo->currentData().toString());
}

void tst_DeviceDialogResult::detectionFillsTheForm()
{
    DeviceDialog dialog(&store, newDevice(kGroup), true, nullptr);
    dialog.hostEdit->setText(QStringLiteral("127.0.26.31"));
    dialog.passwordEdit->setText(kPassword);
    ProbeResult r = detectedResult(QStringLiteral("custom"));
    r.manufacturer = QStringLiteral("Камера <MJPEG>");
    r.model = QStringLiteral("MJPEG & co 640x360");
    r.serial = QStringLiteral("S/1");
    r.deviceType = QStringLiteral("NVR");
    r.channels = 4;
    r.channelNames = {{2, QStringLiteral("Двор")}};
    r.mainUrl = QStringLiteral("http://127.0.26.31:8080/video.cgi");
    r.subUrl = QStringLiteral("http://127.0.26.31:8080/sub.cgi");
    r.httpPort = 8080;
    r.rtspPort = 8080;
    r.protocol = QStringLiteral("подбор адреса MJPEG по HTTP");
    dialog.transportCombo->setCurrentIndex(1);
    finishDetection(dialog, r, true);

    QCOMPARE(dialog.vendorCombo->currentData().toString(), QStringLiteral("custom"));
    QVERIFY(dialog.customPanel->isVisibleTo(&dialog));
    QCOMPARE(dialog.customMainEdit->text(), r.mainUrl);
    QCOMPARE(dialog.customSubEdit->text(), QString()); // the guess's sub address is not used
    QCOMPARE(dialog.httpSpin->value(), 8080);
    QCOMPARE(dialog.rtspSpin->value(), 8080);
    QCOMPARE(dialog.portSpin->value(), VendorProfile::byKey(QStringLiteral("custom")).port);
    QCOMPARE(dialog.typeCombo->currentData().toString(), QStringLiteral("NVR"));
    QCOMPARE(dialog.channelsSpin->value(), 4);
    QCOMPARE(dialog.nameEdit->text(), r.model); // several channels: the model names it
    QCOMPARE(dialog.infoLabel->textFormat(), Qt::RichText);
    QCOMPARE(dialog.infoLabel->text(),
             QStringLiteral("<b>Камера &lt;MJPEG&gt;</b> MJPEG &amp; co 640x360 · S/N S/1 · NVR · "
                            "каналов: 4 <span style='color:#8b9099'>(подбор адреса MJPEG по "
                            "HTTP)</span>"));
    // Not an RTSP address: no measuring, the transport stays, and OK's
    // continuation accepted at once.
    QCOMPARE(dialog.statusLabel->text(),
             QStringLiteral("<span style='color:#2ecc40'>Устройство определено</span>"));
    QCOMPARE(dialog.transportCombo->currentIndex(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const DeviceInfo d = dialog.device();
    QCOMPARE(d.model, r.model);
    QCOMPARE(d.serial, QStringLiteral("S/1"));
    QCOMPARE(d.channelNames, r.channelNames);
    QCOMPARE(d.group, kGroup);
    QCOMPARE(d.password, kPassword);

    // A camera keeps the empty name: it becomes the host.
    DeviceDialog camera(&store, DeviceInfo(), true, nullptr);
    camera.hostEdit->setText(QStringLiteral("127.0.26.32"));
    finishDetection(camera, detectedResult(QStringLiteral("hikvision")));
    QCOMPARE(camera.nameEdit->text(), QString());
}

void tst_DeviceDialogResult::failedDetectionAfterSuccessDropsItsData()
{
    DeviceDialog dialog(&store, DeviceInfo(), true, nullptr);
    boxes.attach(dialog);
    dialog.hostEdit->setText(QStringLiteral("127.0.26.33"));
    ProbeResult r = detectedResult(QStringLiteral("onvif"));
    r.streams = {{QStringLiteral("http://127.0.26.33/a.mjpg"), QString()}};
    finishDetection(dialog, r);
    QCOMPARE(dialog.device().onvifUris.size(), 1);
    QCOMPARE(dialog.device().model, QStringLiteral("M1"));

    ProbeResult failed;
    failed.error = QStringLiteral("Dahua API недоступен (0)\nONVIF: <ошибка>");
    finishDetection(dialog, failed);
    QVERIFY(dialog.detected);
    QVERIFY(dialog.device().onvifUris.isEmpty());
    QVERIFY(dialog.device().model.isEmpty());
    QCOMPARE(dialog.statusLabel->text(),
             QStringLiteral("<span style='color:#e74c3c'>Dahua API недоступен (0)<br>ONVIF: "
                            "&lt;ошибка&gt;</span>"));
    QVERIFY(boxes.questions.isEmpty() &&
            boxes.warnings.isEmpty()); // the detect button only reports
}

void tst_DeviceDialogResult::vendorServerFailureAsksToSave_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("text"); // the adapter's text begins so
    QTest::newRow("TRASSIR server") << "trassir_server" << "TRASSIR SDK недоступен (";
    QTest::newRow("ЕЦХД server") << "echd" << "ЕЦХД API";
}

void tst_DeviceDialogResult::vendorServerFailureAsksToSave()
{
    QFETCH(QString, vendor);
    QFETCH(QString, text);
    DeviceDialog dialog(&store, DeviceInfo(), true, nullptr);
    boxes.attach(dialog);
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(vendor));
    dialog.hostEdit->setText(QStringLiteral("127.0.26.34")); // nothing listens there
    boxes.answers.enqueue(true);
    dialog.okButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.questions.size(), 1, kDetectWaitMs);
    QVERIFY2(dialog.statusLabel->text().startsWith(
                 QStringLiteral("<span style='color:#e74c3c'>%1").arg(text.toHtmlEscaped())),
             qPrintable(dialog.statusLabel->text()));
    QVERIFY2(boxes.questions[0].startsWith(
                 QStringLiteral("Не удалось определить|Не удалось автоматически определить "
                                "устройство:\n%1")
                     .arg(text)),
             qPrintable(boxes.questions[0]));
    QVERIFY(boxes.questions[0].endsWith(
        QStringLiteral("\n\nСохранить с введёнными параметрами?")));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.device().vendor, vendor);
}

void tst_DeviceDialogResult::wrongPasswordStopsDetection()
{
    FakeDahuaDevice device;
    QVERIFY(device.listen(QHostAddress(QStringLiteral("127.0.26.35"))));
    DeviceDialog dialog(&store, DeviceInfo(), true, nullptr);
    boxes.attach(dialog);
    dialog.hostEdit->setText(QStringLiteral("127.0.26.35"));
    dialog.httpSpin->setValue(device.port());
    dialog.passwordEdit->setText(QStringLiteral("wrong"));
    dialog.okButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.warnings.size(), 1, kDetectWaitMs);
    const QString stop = QStringLiteral("Проверки остановлены после неверного пароля, чтобы "
                                        "устройство не заблокировало учётную запись.");
    QCOMPARE(
        dialog.statusLabel->text(),
        QStringLiteral("<span style='color:#e74c3c'>Dahua API: неверный логин/пароль<br>%1</span>")
            .arg(stop));
    QVERIFY(
        boxes.warnings[0].contains(QStringLiteral("Dahua API: неверный логин/пароль\n") + stop));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(device.http().requests().size(), 2); // one refused login
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_DeviceDialogResult, QApplication)
#include "tst_DeviceDialogResult.moc"
