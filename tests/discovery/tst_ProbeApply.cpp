#include "discovery/ProbeApply.h"

#include <QtTest>

Q_DECLARE_METATYPE(DeviceInfo)

namespace {

DeviceInfo stored(const QString &vendor, int port = 37777)
{
    DeviceInfo d;
    d.id = QStringLiteral("d-1");
    d.vendor = vendor;
    d.port = port;
    d.host = QStringLiteral("127.0.0.50");
    d.model = QStringLiteral("old model");
    d.serial = QStringLiteral("old serial");
    d.channels = 2;
    d.firstChannel = 0;
    d.channelNames = {{1, QStringLiteral("старое")}};
    return d;
}

ProbeResult result(const QString &key)
{
    ProbeResult r;
    r.ok = true;
    r.vendorKey = key;
    return r;
}

ProbeResult onvif(const QString &manufacturer, const QString &model, int pairs)
{
    ProbeResult r = result(QStringLiteral("onvif"));
    r.manufacturer = manufacturer;
    r.model = model;
    r.channels = pairs;
    r.deviceType = pairs <= 1 ? QStringLiteral("IPC") : QStringLiteral("NVR");
    for (int i = 0; i < pairs; ++i)
        r.streams.append({QStringLiteral("rtsp://127.0.0.50/m%1").arg(i), QString()});
    return r;
}

} // namespace

// What a probe result does to a stored device, and which ONVIF devices get a
// more specific profile: pure functions, as tables.
class tst_ProbeApply : public QObject {
    Q_OBJECT

private slots:
    void vendorAndPorts_data();
    void vendorAndPorts();
    void identityChannelsAndNames();
    void streamAddresses_data();
    void streamAddresses();
    void failedResultChangesNothing();
    void onvifVendorProfile_data();
    void onvifVendorProfile();
};

void tst_ProbeApply::vendorAndPorts_data()
{
    QTest::addColumn<DeviceInfo>("device");
    QTest::addColumn<ProbeResult>("r");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<int>("port");

    ProbeResult dahuaWithPort = result("dahua");
    dahuaWithPort.servicePort = 37777;
    QTest::newRow("auto identified over Dahua, no service port learned")
        << stored("auto", 9999) << result("dahua") << "dahua" << 9999;
    QTest::newRow("auto identified over Dahua with its port")
        << stored("auto", 9999) << dahuaWithPort << "dahua" << 37777;
    QTest::newRow("hikvision_old answering ISAPI keeps its key")
        << stored("hikvision_old", 8000) << result("hikvision") << "hikvision_old" << 8000;
    QTest::newRow("dahua answering ISAPI becomes hikvision, 37777 becomes 8000")
        << stored("dahua", 37777) << result("hikvision") << "hikvision" << 8000;
    QTest::newRow("dahua on another port keeps it")
        << stored("dahua", 7000) << result("hikvision") << "hikvision" << 7000;
    QTest::newRow("hikvision answering Dahua CGI becomes dahua, 8000 becomes 37777")
        << stored("hikvision", 8000) << result("dahua") << "dahua" << 37777;
    QTest::newRow("XMeye replaces any vendor")
        << stored("uniview") << result("xiongmai") << "xiongmai" << 37777;
    QTest::newRow("EverFocus replaces any vendor")
        << stored("hikvision") << result("everfocus") << "everfocus" << 37777;
    QTest::newRow("onvif and custom vendors take the found key")
        << stored("onvif") << result("milesight") << "milesight" << 37777;
    QTest::newRow("another vendor keeps its key")
        << stored("uniview") << result("dahua") << "uniview" << 37777;
}

void tst_ProbeApply::vendorAndPorts()
{
    QFETCH(DeviceInfo, device);
    QFETCH(ProbeResult, r);
    applyProbe(device, r);
    QTEST(device.vendor, "vendor");
    QTEST(device.port, "port");
}

void tst_ProbeApply::identityChannelsAndNames()
{
    ProbeResult r = result(QStringLiteral("dahua"));
    r.model = QStringLiteral("NVR5216");
    r.firmware = QStringLiteral("4.0");
    r.deviceType = QStringLiteral("NVR");
    r.channels = 4;
    r.httpPort = 8080;
    r.rtspPort = 10554;
    DeviceInfo d = stored(QStringLiteral("dahua"));
    applyProbe(d, r);
    QCOMPARE(d.model, QStringLiteral("NVR5216"));
    QCOMPARE(d.serial, QStringLiteral("old serial")); // empty texts leave the field
    QCOMPARE(d.firmware, QStringLiteral("4.0"));
    QCOMPARE(d.type, QStringLiteral("NVR"));
    QCOMPARE(d.channels, 4);
    QCOMPARE(d.firstChannel, 1);
    QCOMPARE(d.httpPort, 8080);
    QCOMPARE(d.rtspPort, 10554);
    // Several channels: the reported names replace the stored ones, even none.
    QVERIFY(d.channelNames.isEmpty());

    // One channel: the stored names stay.
    DeviceInfo camera = stored(QStringLiteral("dahua"));
    camera.channels = 1;
    ProbeResult one = result(QStringLiteral("dahua"));
    one.channels = 1;
    one.channelNames = {{1, QStringLiteral("новое")}};
    applyProbe(camera, one);
    QCOMPARE(camera.channelNames, (QMap<int, QString>{{1, QStringLiteral("старое")}}));
}

void tst_ProbeApply::streamAddresses_data()
{
    QTest::addColumn<DeviceInfo>("device");
    QTest::addColumn<ProbeResult>("r");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("customMain");
    QTest::addColumn<QString>("customSub");
    QTest::addColumn<int>("rtspPort");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<int>("onvifPairs");

    ProbeResult rtsp = result("custom");
    rtsp.mainUrl = "rtsp://127.0.0.50:8554/onvif1";
    rtsp.subUrl = "rtsp://127.0.0.50:8554/onvif2";
    QTest::newRow("RTSP guess: templates and the template's port")
        << stored("auto") << rtsp << "custom" << rtsp.mainUrl << rtsp.subUrl << 8554 << 80 << 0;
    ProbeResult noPort = result("custom");
    noPort.mainUrl = "rtsp://127.0.0.50/live";
    QTest::newRow("RTSP template without a port: 554")
        << stored("auto") << noPort << "custom" << noPort.mainUrl << "" << 554 << 80 << 0;
    ProbeResult mjpeg = result("custom");
    mjpeg.mainUrl = "http://127.0.0.50:8080/video.cgi";
    mjpeg.httpPort = 8080;
    mjpeg.rtspPort = 8080;
    QTest::newRow("MJPEG guess: the ports the result gives")
        << stored("auto") << mjpeg << "custom" << mjpeg.mainUrl << "" << 8080 << 8080 << 0;
    QTest::newRow("ONVIF on an auto device") << stored("auto") << onvif("Acme", "Cam", 1) << "onvif"
                                             << ""
                                             << "" << 554 << 80 << 1;
    QTest::newRow("ONVIF on a hikvision device: pairs stored, vendor kept")
        << stored("hikvision") << onvif("Acme", "Cam", 2) << "hikvision"
        << ""
        << "" << 554 << 80 << 2;
    QTest::newRow("ONVIF Uniview, any letter case")
        << stored("custom") << onvif("UNIVIEW tech", "IPC2122", 1) << "uniview"
        << ""
        << "" << 554 << 80 << 1;
}

void tst_ProbeApply::streamAddresses()
{
    QFETCH(DeviceInfo, device);
    QFETCH(ProbeResult, r);
    QFETCH(int, onvifPairs);
    applyProbe(device, r);
    QTEST(device.vendor, "vendor");
    QTEST(device.customMain, "customMain");
    QTEST(device.customSub, "customSub");
    QTEST(device.rtspPort, "rtspPort");
    QTEST(device.httpPort, "httpPort");
    QCOMPARE(device.onvifUris.size(), onvifPairs);
}

void tst_ProbeApply::failedResultChangesNothing()
{
    ProbeResult r = onvif(QStringLiteral("Acme"), QStringLiteral("Cam"), 3);
    r.ok = false;
    DeviceInfo d = stored(QStringLiteral("auto"));
    applyProbe(d, r);
    QCOMPARE(d.vendor, QStringLiteral("auto"));
    QCOMPARE(d.model, QStringLiteral("old model"));
    QCOMPARE(d.channels, 2);
    QCOMPARE(d.firstChannel, 0);
    QVERIFY(d.onvifUris.isEmpty());
}

void tst_ProbeApply::onvifVendorProfile_data()
{
    QTest::addColumn<ProbeResult>("r");
    QTest::addColumn<QString>("profile");

    QTest::newRow("Uniview") << onvif("Uniview", "IPC3612", 1) << "uniview";
    QTest::newRow("Uniarch") << onvif("UNIARCH", "IPC-B1", 1) << "uniview";
    QTest::newRow("unv as a word") << onvif("UNV", "x", 1) << "uniview";
    QTest::newRow("unv inside a word") << onvif("Sunvision", "x", 1) << "";
    QTest::newRow("TP-Link recorder model") << onvif("TP-Link", "VIGI nvr1008h", 1) << "tplink_nvr";
    QTest::newRow("TPLink by the recorder type") << onvif("TPLink", "C540", 4) << "tplink_nvr";
    QTest::newRow("VIGI in the model only") << onvif("Acme", "VIGI NVR1104H", 1) << "tplink_nvr";
    QTest::newRow("TP-Link camera") << onvif("TP-LINK", "C540", 1) << "";
    QTest::newRow("other maker") << onvif("Acme", "NVR-8", 8) << "";
}

void tst_ProbeApply::onvifVendorProfile()
{
    QFETCH(ProbeResult, r);
    QFETCH(QString, profile);
    QCOMPARE(::onvifVendorProfile(r), profile);
}

QTEST_GUILESS_MAIN(tst_ProbeApply)
#include "tst_ProbeApply.moc"
