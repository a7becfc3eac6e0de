#include "core/DeviceStore.h"
#include "core/WorkerThreads.h"
#include "devices/DeviceDialog.h"
#include "fakes/FakeOnvifDevice.h"
#include "fakes/PrivateNetwork.h"
#include "fakes/RtspTestServer.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QtTest>

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

const QString kOnvifUser = QStringLiteral("onvif");
const QString kOnvifPassword = QStringLiteral("Cam-pass1");
const char kChildUrlVar[] = "VISTORA_TEST_MEASURE_URL";
const QString kMeasuring =
    QStringLiteral("Устройство определено. Подбор транспорта: замер TCP и UDP…");
// A detection, two measurements of up to 2.5 s after an opening time-out of
// up to 8 s each, on a loaded machine.
constexpr int kDetectAndMeasureMs = 90000;
constexpr int kStreamTestMs = 40000;
constexpr int kChildMs = 120000;
// Far below one measurement (2.5 s of reading): the checks must give up.
constexpr int kExitWaitMs = 1500;
constexpr int kWhileMeasuringMs = 500;

// An ONVIF camera whose two profiles point at mounts of the RTSP test peer,
// both on one loopback host.
struct LiveCamera {
    FakeOnvifDevice onvif;
    RtspTestServer rtsp;
    QHostAddress host;

    // mainMount like "/h264", or an extra mount: path=like with a transport.
    bool start(const QHostAddress &at, const QString &mainMount, const QString &like,
               RtspTestServer::Lower lower, QString *why)
    {
        host = at;
        if (mainMount != like)
            rtsp.addMount(mainMount, like, lower);
        rtsp.setAddress(host.toString());
        if (!rtsp.start(why))
            return false;
        if (!onvif.listen(host))
            return false;
        onvif.setCredentials(kOnvifUser, kOnvifPassword);
        onvif.setIdentity(QStringLiteral("Acme <Vision>"), QStringLiteral("AC-200"),
                          QStringLiteral("2.1"), QStringLiteral("SN200"));
        // Reported at a foreign host: the client moves them to the camera.
        const QString base = QStringLiteral("rtsp://camera.invalid:%1").arg(rtsp.port());
        onvif.setProfiles(
            {{QStringLiteral("main"), QStringLiteral("V1"), 1920, 1080, base + mainMount},
             {QStringLiteral("sub"), QStringLiteral("V1"), 640, 360,
              base + QStringLiteral("/h264aac")}});
        return true;
    }
};

} // namespace

// The device dialog's detection and transport choice against a live ONVIF
// camera: the fake device for identification, the RTSP test peer for video.
class tst_DeviceDialogDetect : public QObject {
    Q_OBJECT

private slots:
    void init();
    void detectionFillsTheFormAndTestsVideo();
    void transportFollowsTheMount_data();
    void transportFollowsTheMount();
    void noVideoWarnsThenSaves();
    void handWrittenAddressMeasuredWithoutIdentification();
    void streamTestTakesTheTransportThatWorked_data();
    void streamTestTakesTheTransportThatWorked();
    void quittingWhileMeasuringExitsCleanly();
    void quitWhileMeasuringChild();

private:
    std::unique_ptr<DeviceDialog> newDialog(const LiveCamera &camera);

    TestHosts hosts{27};
    DeviceStore store;
    QStringList events; // warnings and acceptance, in order
};

void tst_DeviceDialogDetect::init()
{
    events.clear();
}

std::unique_ptr<DeviceDialog> tst_DeviceDialogDetect::newDialog(const LiveCamera &camera)
{
    DeviceInfo fresh;
    auto dialog = std::make_unique<DeviceDialog>(&store, fresh, true, nullptr);
    dialog->hooks.warn = [this](QWidget *, const QString &title, const QString &text) {
        events.append(QStringLiteral("warn|") + title + QLatin1Char('|') + text);
    };
    dialog->hooks.askYesNo = [this](QWidget *, const QString &title, const QString &) {
        events.append(QStringLiteral("ask|") + title);
        return false;
    };
    connect(dialog.get(), &QDialog::accepted, this,
            [this] { events.append(QStringLiteral("accepted")); });
    dialog->hostEdit->setText(camera.host.toString());
    dialog->httpSpin->setValue(camera.onvif.port());
    dialog->userEdit->setText(kOnvifUser);
    dialog->passwordEdit->setText(kOnvifPassword);
    return dialog;
}

void tst_DeviceDialogDetect::detectionFillsTheFormAndTestsVideo()
{
    LiveCamera camera;
    QString why;
    if (!camera.start(hosts.next(), QStringLiteral("/h264"), QStringLiteral("/h264"),
                      RtspTestServer::Lower::Any, &why))
        QSKIP(qPrintable(why));
    auto dialog = newDialog(camera);
    QCOMPARE(dialog->vendorCombo->currentData().toString(), QStringLiteral("auto"));

    dialog->detectButton->click();
    QCOMPARE(dialog->statusLabel->text(), QStringLiteral("Проверка портов устройства…"));
    QVERIFY(!dialog->okButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->statusLabel->text().contains(QStringLiteral("транспорт <b>")),
                             kDetectAndMeasureMs);
    QVERIFY(dialog->okButton->isEnabled() && dialog->detectButton->isEnabled());

    QCOMPARE(dialog->vendorCombo->currentData().toString(), QStringLiteral("onvif"));
    QCOMPARE(dialog->httpSpin->value(), int(camera.onvif.port()));
    QCOMPARE(dialog->typeCombo->currentData().toString(), QStringLiteral("IPC"));
    QCOMPARE(dialog->channelsSpin->value(), 1);
    QCOMPARE(dialog->nameEdit->text(), QString());
    QVERIFY(dialog->infoLabel->text().startsWith(
        QStringLiteral("<b>Acme &lt;Vision&gt;</b> AC-200 · S/N SN200")));
    QVERIFY(dialog->infoLabel->text().endsWith(QStringLiteral("(ONVIF)</span>")));
    // Loopback video: both transports deliver about the same, so TCP.
    QVERIFY2(dialog->statusLabel->text().startsWith(
                 QStringLiteral("<span style='color:#2ecc40'>Устройство определено</span> · "
                                "транспорт <b>TCP</b> (TCP: ")),
             qPrintable(dialog->statusLabel->text()));
    QVERIFY(dialog->statusLabel->text().contains(QStringLiteral("к/с, UDP: ")));
    // The measured rates with the decimal comma, as every number on screen.
    QVERIFY2(dialog->statusLabel->text().contains(QRegularExpression(
                 QStringLiteral("\\(TCP: [0-9]+,[0-9] к/с, UDP: [0-9]+,[0-9] к/с\\)"))),
             qPrintable(dialog->statusLabel->text()));
    QCOMPARE(dialog->transportCombo->currentIndex(), 0);

    const DeviceInfo d = dialog->device();
    QCOMPARE(d.vendor, QStringLiteral("onvif"));
    QCOMPARE(d.name, camera.host.toString());
    QCOMPARE(d.model, QStringLiteral("AC-200"));
    QCOMPARE(d.onvifUris.size(), 1);
    QCOMPARE(d.onvifUris.first().main, camera.rtsp.url(QStringLiteral("/h264")));
    QCOMPARE(d.onvifUris.first().sub, camera.rtsp.url(QStringLiteral("/h264aac")));

    dialog->runStreamTest();
    QCOMPARE(dialog->statusLabel->text(), QStringLiteral("Проверка видео канала 1…"));
    QTRY_VERIFY_WITH_TIMEOUT(
        dialog->statusLabel->text().startsWith(QStringLiteral("Основной поток: ")), kStreamTestMs);
    const QString tested = dialog->statusLabel->text();
    QVERIFY2(tested.startsWith(QStringLiteral("Основной поток: OK: H.264 640x360")),
             qPrintable(tested));
    QVERIFY2(tested.contains(QStringLiteral("<br>Доп. поток: OK: H.264 640x360")),
             qPrintable(tested));
    QVERIFY2(tested.contains(QStringLiteral("звук aac")), qPrintable(tested));
    QVERIFY(events.isEmpty());
}

void tst_DeviceDialogDetect::transportFollowsTheMount_data()
{
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("status");

    QTest::newRow("TCP only") << int(RtspTestServer::Lower::TcpOnly) << 0
                              << "<span style='color:#2ecc40'>Устройство определено</span> · "
                                 "транспорт <b>TCP</b> (TCP: ";
    QTest::newRow("UDP only") << int(RtspTestServer::Lower::UdpOnly) << 1
                              << "<span style='color:#2ecc40'>Устройство определено</span> · "
                                 "транспорт <b>UDP</b> (TCP: нет (";
}

void tst_DeviceDialogDetect::transportFollowsTheMount()
{
    QFETCH(int, lower);
    QFETCH(int, entry);
    QFETCH(QString, status);

    LiveCamera camera;
    QString why;
    if (!camera.start(hosts.next(), QStringLiteral("/limited"), QStringLiteral("/h264"),
                      RtspTestServer::Lower(lower), &why))
        QSKIP(qPrintable(why));
    auto dialog = newDialog(camera);
    // Start from the other transport, so that the choice shows.
    dialog->transportCombo->setCurrentIndex(1 - entry);
    dialog->detectButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->detectButton->isEnabled() &&
                                 dialog->statusLabel->text() != kMeasuring &&
                                 !dialog->statusLabel->text().startsWith(QStringLiteral("Опрос")),
                             kDetectAndMeasureMs);
    QVERIFY2(dialog->statusLabel->text().startsWith(status),
             qPrintable(dialog->statusLabel->text()));
    QCOMPARE(dialog->transportCombo->currentIndex(), entry);
    QCOMPARE(dialog->device().tcp, entry == 0);
}

void tst_DeviceDialogDetect::noVideoWarnsThenSaves()
{
    LiveCamera camera;
    QString why;
    if (!camera.start(hosts.next(), QStringLiteral("/soundonly"), QStringLiteral("/audio"),
                      RtspTestServer::Lower::Any, &why))
        QSKIP(qPrintable(why));
    auto dialog = newDialog(camera);
    dialog->transportCombo->setCurrentIndex(1);
    dialog->okButton->click(); // "Добавить" on a device not yet detected
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("accepted")), kDetectAndMeasureMs);

    // The warning comes first, with the orange line as plain text; then the
    // device is added all the same, its transport unchanged.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0], QStringLiteral("warn|Видео не получено|Устройство определено, но видео "
                                       "основного потока не получено (TCP: нет видео, UDP: нет "
                                       "видео). Проверьте адрес потока и права пользователя."));
    QCOMPARE(dialog->statusLabel->text(),
             QStringLiteral("<span style='color:#e6a23c'>Устройство определено, но видео основного "
                            "потока не получено (TCP: нет видео, UDP: нет видео). Проверьте адрес "
                            "потока и права пользователя.</span>"));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->transportCombo->currentIndex(), 1);
    QCOMPARE(dialog->device().vendor, QStringLiteral("onvif"));
}

// A device added by its stream address alone: nothing answers identification,
// the operator saves as entered, and the transport is still measured from
// that address, so a server that offers UDP only is saved with UDP.
void tst_DeviceDialogDetect::handWrittenAddressMeasuredWithoutIdentification()
{
    RtspTestServer rtsp;
    rtsp.addMount(QStringLiteral("/udponly"), QStringLiteral("/h264"),
                  RtspTestServer::Lower::UdpOnly);
    rtsp.setAddress(hosts.next().toString());
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    DeviceDialog dialog(&store, DeviceInfo(), true, nullptr);
    dialog.hooks.warn = [this](QWidget *, const QString &title, const QString &text) {
        events.append(QStringLiteral("warn|") + title + QLatin1Char('|') + text);
    };
    dialog.hooks.askYesNo = [this](QWidget *, const QString &title, const QString &) {
        events.append(QStringLiteral("ask|") + title);
        return true; // save with the parameters entered
    };
    connect(&dialog, &QDialog::accepted, this,
            [this] { events.append(QStringLiteral("accepted")); });
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(QStringLiteral("custom")));
    dialog.hostEdit->setText(QUrl(rtsp.url(QStringLiteral("/udponly"))).host());
    dialog.customMainEdit->setText(rtsp.url(QStringLiteral("/udponly")));
    dialog.transportCombo->setCurrentIndex(0); // TCP, which the server refuses

    dialog.okButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("accepted")), kDetectAndMeasureMs);
    QCOMPARE(events, (QStringList{QStringLiteral("ask|Не удалось определить"),
                                  QStringLiteral("accepted")}));
    QVERIFY2(dialog.statusLabel->text().startsWith(
                 QStringLiteral("<span style='color:#e6a23c'>Устройство не определено</span> · "
                                "транспорт <b>UDP</b> (TCP: нет (")),
             qPrintable(dialog.statusLabel->text()));
    QCOMPARE(dialog.transportCombo->currentIndex(), 1);
    const DeviceInfo d = dialog.device();
    QCOMPARE(d.vendor, QStringLiteral("custom"));
    QCOMPARE(d.customMain, rtsp.url(QStringLiteral("/udponly")));
    QVERIFY(!d.tcp);
}

void tst_DeviceDialogDetect::streamTestTakesTheTransportThatWorked_data()
{
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("chosen"); // the transport entry the operator left
    QTest::addColumn<int>("entry");  // the one the server takes
    QTest::addColumn<QString>("named");
    QTest::newRow("UDP only, TCP chosen")
        << int(RtspTestServer::Lower::UdpOnly) << 0 << 1 << ", поток идёт по UDP";
    QTest::newRow("TCP only, UDP chosen")
        << int(RtspTestServer::Lower::TcpOnly) << 1 << 0 << ", поток идёт по TCP";
}

// "Проверить видео" opens the streams as live does: a server that refuses
// the chosen transport is tested over the other one, the result says which
// one the video came over, and the form takes it.
void tst_DeviceDialogDetect::streamTestTakesTheTransportThatWorked()
{
    QFETCH(int, lower);
    QFETCH(int, chosen);
    QFETCH(int, entry);
    QFETCH(QString, named);
    RtspTestServer rtsp;
    for (const QString &mount : {QStringLiteral("/limited"), QStringLiteral("/limitedsub")})
        rtsp.addMount(mount, QStringLiteral("/h264"), RtspTestServer::Lower(lower));
    rtsp.setAddress(hosts.next().toString());
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    DeviceDialog dialog(&store, DeviceInfo(), true, nullptr);
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(QStringLiteral("custom")));
    dialog.hostEdit->setText(QUrl(rtsp.url(QStringLiteral("/limited"))).host());
    dialog.customMainEdit->setText(rtsp.url(QStringLiteral("/limited")));
    dialog.customSubEdit->setText(rtsp.url(QStringLiteral("/limitedsub")));
    dialog.transportCombo->setCurrentIndex(chosen);

    dialog.runStreamTest();
    QTRY_VERIFY_WITH_TIMEOUT(
        dialog.statusLabel->text().startsWith(QStringLiteral("Основной поток: ")), kStreamTestMs);
    const QString tested = dialog.statusLabel->text();
    const QStringList streams = tested.split(QStringLiteral("<br>"));
    QCOMPARE(streams.size(), 2);
    QVERIFY2(streams.at(0).startsWith(QStringLiteral("Основной поток: OK: H.264 640x360")),
             qPrintable(tested));
    QVERIFY2(streams.at(1).startsWith(QStringLiteral("Доп. поток: OK: H.264 640x360")),
             qPrintable(tested));
    for (const QString &stream : streams)
        QVERIFY2(stream.endsWith(named), qPrintable(tested));
    QCOMPARE(dialog.transportCombo->currentIndex(), entry);
    QCOMPARE(dialog.device().tcp, entry == 0);
}

void tst_DeviceDialogDetect::quittingWhileMeasuringExitsCleanly()
{
    RtspTestServer rtsp;
    rtsp.setAddress(hosts.next().toString());
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildUrlVar), rtsp.url(QStringLiteral("/h264")));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("quitWhileMeasuringChild")});
    QVERIFY(child.waitForFinished(kChildMs));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(output.contains(
                 QStringLiteral("PASS   : tst_DeviceDialogDetect::quitWhileMeasuringChild()")),
             qPrintable(output));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

// Run only as the child of quittingWhileMeasuringExitsCleanly: quits as the
// program does while the dialog measures.
void tst_DeviceDialogDetect::quitWhileMeasuringChild()
{
    const QString url = qEnvironmentVariable(kChildUrlVar);
    if (url.isEmpty())
        QSKIP("runs as the child of quittingWhileMeasuringExitsCleanly");
    DeviceInfo device;
    device.vendor = QStringLiteral("custom");
    device.customMain = url;
    device.host = QUrl(url).host();
    auto *dialog = new DeviceDialog(&store, device, false, nullptr);
    bool continued = false;
    dialog->pickTransport([&continued] { continued = true; }, true, true);
    QCOMPARE(dialog->statusLabel->text(), kMeasuring);
    QTest::qWait(kWhileMeasuringMs);
    QCOMPARE(WorkerThreads::running(), 1);

    // The program's exit: the window (and the dialog) go, the workers are
    // told to stop and waited for, then the network layer goes.
    delete dialog;
    QCOMPARE(WorkerThreads::shutdown(kExitWaitMs), 0);
    avformat_network_deinit();
    QCoreApplication::processEvents();
    QVERIFY(!continued);
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_DeviceDialogDetect, QApplication)
#include "tst_DeviceDialogDetect.moc"
