#include "discovery/LanDiscovery.h"
#include "discovery/OnvifDiscovery.h"
#include "fakes/FakeDiscoveryResponder.h"
#include "fakes/PrivateNetwork.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

using Answer = FakeDiscoveryResponder::Answer;
using Responder = FakeDiscoveryResponder;

namespace {

constexpr int kSearchMs = 1500;
constexpr int kWaitMs = 60000;

const QString kOtherSubnet = QStringLiteral("другая подсеть — смените IP устройства или адрес ПК");
const QString kNotActivated =
    QStringLiteral("не активирована — задайте пароль в SADP или веб-интерфейсе");

QByteArray dahua(const QJsonObject &info)
{
    return Responder::dahuaAnswer(info);
}

QJsonObject announced(const QString &ip)
{
    return QJsonObject{{"IPAddress", ip}};
}

// The crowd on the far side: every answer shape the parsers must handle.
QVector<Answer> crowd()
{
    using P = Responder::Protocol;
    return {
        // Dahua
        {P::Dahua, "10.77.0.2",
         dahua({{"IPv4Address", announced("10.77.0.2")},
                {"DeviceType", "IPC-HFW2431S"},
                {"Vendor", "General"},
                {"SerialNo", "SN-D1"},
                {"Mac", " a0-bd-1d-00-11-22 "},
                {"HttpPort", 80}}),
         3},
        {P::Dahua, "10.77.0.3",
         dahua({{"DeviceType", "NVR4208"}, {"Vendor", "ACME"}, {"HttpPort", 70000}}), 1},
        {P::Dahua, "10.77.0.4",
         dahua({{"IPv4Address", announced("10.77.0.44")}, {"DeviceClass", "IPC"}}), 1},
        {P::Dahua, "10.77.0.5",
         dahua({{"IPv4Address", announced("not-an-address")},
                {"DeviceClass", "IPC"},
                {"DeviceType", 7},
                {"HttpPort", "80"}}),
         1},
        {P::Dahua, "10.77.0.5", dahua({{"IPv4Address", announced("10.77.0.1")}}), 1},
        {P::Dahua, "10.88.0.5", dahua({{"IPv4Address", announced("10.88.0.5")}}), 1},
        {P::Dahua, "10.77.0.6", dahua({}), 1},
        {P::Dahua, "10.77.0.6", "garbage without an object }{", 1},
        // Firmware that answers to the group rather than to the asker.
        {P::Dahua, "10.77.0.7",
         dahua({{"IPv4Address", announced("10.77.0.7")}, {"DeviceType", "IPC-HDW1230T"}}), 1, true},
        // SADP
        {P::Sadp, "10.77.0.2",
         Responder::sadpAnswer({{"IPv4Address", "10.77.0.2"},
                                {"DeviceDescription", "DS-2CD2143G0-I"},
                                {"DeviceType", "IPCamera"},
                                {"DeviceSN", "SN-H1"},
                                {"MAC", "c0-56-e3-aa-bb-cc"},
                                {"HttpPort", "8080"},
                                {"Activated", "False"}}),
         2},
        {P::Sadp, "10.88.0.5",
         Responder::sadpAnswer({{"IPv4Address", "10.88.0.5"}, {"Activated", "false"}}), 1},
        {P::Sadp, "10.77.0.3",
         Responder::sadpAnswer({{"DeviceType", "DS-7608NI"}, {"HttpPort", "eighty"}}), 1},
        {P::Sadp, "10.77.0.6", "<Probe><Types>inquiry</Types></Probe>", 1},
        // WS-Discovery
        {P::Onvif, "10.77.0.2",
         Responder::onvifProbeMatch("http://10.77.0.2:8080/onvif/device_service "
                                    "http://[fe80::1]/onvif/device_service",
                                    "onvif://www.onvif.org/name/IPC%20Cam "
                                    "onvif://www.onvif.org/hardware/DS-2CD2143G0-I"),
         2},
        {P::Onvif, "10.77.0.3",
         Responder::onvifProbeMatch("http://10.0.0.5:8000/onvif/device_service",
                                    "onvif://www.onvif.org/hardware/ds-2cd2143g0-i "
                                    "onvif://www.onvif.org/name/Camera"),
         1},
        {P::Onvif, "10.77.0.4",
         Responder::onvifProbeMatch("http://10.0.0.5:8000/a http://10.0.0.6/b",
                                    "onvif://www.onvif.org/hardware/DH-IPC-HDW1230"),
         1},
        {P::Onvif, "10.77.0.5", "not xml at all", 1},
    };
}

QString keyOf(const FoundDevice &d)
{
    return d.source + QLatin1Char('|') + d.ip;
}

} // namespace

// LAN discovery against a crowd of fake devices in a second network
// namespace: what each protocol's answers become, repeats and own traffic
// dropped, and the exact queries the devices receive.
class tst_LanDiscovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void eachAddressOncePerProtocol();
    void hits_data();
    void hits();
    void queriesAsSent();
    void addressTests_data();
    void addressTests();
    void xmlTextSkipsMarkup_data();
    void xmlTextSkipsMarkup();
    void probeMessageSize();
    void deletedSearchSaysNothing();

private:
    PrivateNetwork::FarSide far;
    QTemporaryFile script;
    QHash<QString, FoundDevice> found;
    QStringList keys; // in order, repeats kept
    QByteArray peerLog;
};

void tst_LanDiscovery::initTestCase()
{
    qRegisterMetaType<FoundDevice>();
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason()));
    QVERIFY(script.open());
    script.write(QJsonDocument(Responder::scriptToJson(crowd(), {Responder::Protocol::Dahua,
                                                                 Responder::Protocol::Sadp}))
                     .toJson());
    script.flush();
    QString why;
    if (!far.start(QStringLiteral(VISTORA_DISCOVERY_PEER),
                   {QLatin1String(PrivateNetwork::FarSide::kFarInterface), script.fileName()},
                   {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24", "10.77.0.5/24", "10.77.0.6/24",
                    "10.77.0.7/24", "10.88.0.5/32"},
                   &why))
        QSKIP(qPrintable(why));
    // Nothing leaves this namespace but towards the far side.
    QVERIFY(PrivateNetwork::FarSide::onlyOwnInterfaces());

    LanDiscovery discovery;
    QSignalSpy finished(&discovery, &LanDiscovery::finished);
    connect(&discovery, &LanDiscovery::found, this, [this](const FoundDevice &d) {
        keys.append(keyOf(d));
        found.insert(keyOf(d), d);
    });
    discovery.start(kSearchMs);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    QTest::qWait(300);
    QCOMPARE(finished.size(), 1);
    peerLog = far.peer().readAllStandardOutput();
}

void tst_LanDiscovery::eachAddressOncePerProtocol()
{
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    QStringList expected{"Dahua|10.77.0.2", "Dahua|10.77.0.3", "Dahua|10.77.0.44",
                         "Dahua|10.77.0.5", "Dahua|10.77.0.7", "Dahua|10.88.0.5",
                         "ONVIF|10.77.0.2", "ONVIF|10.77.0.3", "ONVIF|10.77.0.4",
                         "ONVIF|10.77.0.5", "SADP|10.77.0.2",  "SADP|10.77.0.3",
                         "SADP|10.88.0.5"};
    QCOMPARE(sorted, expected);
}

void tst_LanDiscovery::hits_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("sender");

    QTest::newRow("Dahua, vendor General") << "Dahua|10.77.0.2"
                                           << "dahua"
                                           << "IPC-HFW2431S"
                                           << "A0:BD:1D:00:11:22"
                                           << "SN-D1" << 80 << ""
                                           << "10.77.0.2";
    QTest::newRow("Dahua, other vendor, no address, port out of range") << "Dahua|10.77.0.3"
                                                                        << "dahua"
                                                                        << "ACME NVR4208"
                                                                        << ""
                                                                        << "" << 0 << ""
                                                                        << "10.77.0.3";
    QTest::newRow("Dahua, announced another valid address")
        << "Dahua|10.77.0.44"
        << "dahua"
        << "IPC"
        << ""
        << "" << 0 << "ответ пришёл с адреса 10.77.0.4"
        << "10.77.0.4";
    QTest::newRow("Dahua, announced no address, texts of other types") << "Dahua|10.77.0.5"
                                                                       << "dahua"
                                                                       << "IPC"
                                                                       << ""
                                                                       << "" << 0 << ""
                                                                       << "10.77.0.5";
    QTest::newRow("Dahua, answered to the group") << "Dahua|10.77.0.7"
                                                  << "dahua"
                                                  << "IPC-HDW1230T"
                                                  << ""
                                                  << "" << 0 << ""
                                                  << "10.77.0.7";
    QTest::newRow("Dahua, other subnet") << "Dahua|10.88.0.5"
                                         << "dahua"
                                         << ""
                                         << ""
                                         << "" << 0 << kOtherSubnet << "10.88.0.5";
    QTest::newRow("SADP, not activated") << "SADP|10.77.0.2"
                                         << "hikvision"
                                         << "DS-2CD2143G0-I"
                                         << "C0:56:E3:AA:BB:CC"
                                         << "SN-H1" << 8080 << kNotActivated << "10.77.0.2";
    QTest::newRow("SADP, not activated, other subnet")
        << "SADP|10.88.0.5"
        << "hikvision"
        << ""
        << ""
        << "" << 0 << kNotActivated + QStringLiteral(", ") + kOtherSubnet << "10.88.0.5";
    QTest::newRow("SADP, type only, port not a number, sender's address") << "SADP|10.77.0.3"
                                                                          << "hikvision"
                                                                          << "DS-7608NI"
                                                                          << ""
                                                                          << "" << 0 << ""
                                                                          << "10.77.0.3";
    QTest::newRow("ONVIF, own service address gives the port") << "ONVIF|10.77.0.2"
                                                               << "hikvision"
                                                               << "IPC Cam DS-2CD2143G0-I"
                                                               << ""
                                                               << "" << 8080 << ""
                                                               << "10.77.0.2";
    QTest::newRow("ONVIF, single foreign address gives the port, lower-case hardware")
        << "ONVIF|10.77.0.3"
        << "onvif"
        << "Camera ds-2cd2143g0-i"
        << ""
        << "" << 8000 << ""
        << "10.77.0.3";
    QTest::newRow("ONVIF, two foreign addresses give 80, Dahua hardware") << "ONVIF|10.77.0.4"
                                                                          << "dahua"
                                                                          << "DH-IPC-HDW1230"
                                                                          << ""
                                                                          << "" << 80 << ""
                                                                          << "10.77.0.4";
    QTest::newRow("ONVIF, not XML") << "ONVIF|10.77.0.5"
                                    << "onvif"
                                    << ""
                                    << ""
                                    << "" << 80 << ""
                                    << "10.77.0.5";
}

void tst_LanDiscovery::hits()
{
    QFETCH(QString, key);
    QVERIFY2(found.contains(key), qPrintable(key));
    const FoundDevice d = found.value(key);
    QTEST(d.vendor, "vendor");
    QTEST(d.model, "model");
    QTEST(d.mac, "mac");
    QTEST(d.serial, "serial");
    QTEST(d.httpPort, "httpPort");
    QTEST(d.note, "note");
    QTEST(d.sender, "sender");
    QCOMPARE(d.source, key.section(QLatin1Char('|'), 0, 0));
}

void tst_LanDiscovery::queriesAsSent()
{
    // "got <protocol> <address> <port> <destination> <base64>"
    QHash<int, QVector<QByteArray>> got;
    QHash<int, QStringList> sentTo;
    for (const QByteArray &line : peerLog.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 6 && parts[0] == "got" && parts[2] == "10.77.0.1") {
            got[parts[1].toInt()].append(QByteArray::fromBase64(parts[5]));
            sentTo[parts[1].toInt()].append(QString::fromLatin1(parts[4]));
        }
    }
    // Dahua: to the group and to the subnet broadcast, the same 90 bytes each
    // time; the broadcasts alone do not make the group's copy.
    const QStringList dahuaTo = sentTo.value(Responder::Dahua);
    QVERIFY2(dahuaTo.contains(QStringLiteral("239.255.255.251")), qPrintable(dahuaTo.join(' ')));
    QVERIFY2(dahuaTo.contains(QStringLiteral("10.77.0.255")), qPrintable(dahuaTo.join(' ')));
    for (const QByteArray &packet : got.value(Responder::Dahua))
        QCOMPARE(packet, dahuaSearchPacket());
    QCOMPARE(dahuaSearchPacket().size(), 90);
    QCOMPARE(dahuaSearchPacket().left(8), QByteArray("\x20\0\0\0DHIP", 8));
    // SADP: to the group only, once.
    QCOMPARE(sentTo.value(Responder::Sadp), QStringList{"239.255.255.250"});
    const QByteArray inquiry = got.value(Responder::Sadp).first();
    QCOMPARE(inquiry.size(), 124);
    QVERIFY(QRegularExpression(
                QStringLiteral("^<\\?xml version=\"1.0\" encoding=\"utf-8\"\\?><Probe><Uuid>"
                               "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
                               "</Uuid><Types>inquiry</Types></Probe>$"))
                .match(QString::fromUtf8(inquiry))
                .hasMatch());
    // WS-Discovery: one Probe from the one address, to its group.
    QCOMPARE(sentTo.value(Responder::Onvif), QStringList{"239.255.255.250"});
    const QByteArray probe = got.value(Responder::Onvif).first();
    QCOMPARE(probe.size(), 630);
    QVERIFY(probe.contains("<d:Types>dn:NetworkVideoTransmitter</d:Types>"));
}

void tst_LanDiscovery::addressTests_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("local");
    QTest::newRow("this computer") << "10.77.0.1" << true << true;
    QTest::newRow("mapped form") << "::ffff:10.77.0.1" << true << false;
    QTest::newRow("loopback") << "127.0.0.1" << true << false;
    QTest::newRow("neighbour") << "10.77.0.9" << false << true;
    QTest::newRow("other subnet") << "10.88.0.5" << false << false;
    QTest::newRow("not an address") << "cam1" << false << false;
}

void tst_LanDiscovery::addressTests()
{
    QFETCH(QString, address);
    QTEST(isOwnAddress(address), "own");
    QTEST(isInLocalSubnet(address), "local");
}

void tst_LanDiscovery::xmlTextSkipsMarkup_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("<a><model> DS-1 </model></a>") << "DS-1" << "model";
    QTest::newRow("prefixed") << QByteArray("<x:model>M</x:model>") << "M" << "model";
    QTest::newRow("first of two") << QByteArray("<model>A</model><model>B</model>") << "A"
                                  << "model";
    QTest::newRow("attributes skipped") << QByteArray("<model v=\"1\">A</model>") << "" << "model";
    QTest::newRow("nested skipped") << QByteArray("<model><b>A</b></model>") << "" << "model";
    QTest::newRow("other name") << QByteArray("<modelName>A</modelName>") << "" << "model";
    QTest::newRow("missing") << QByteArray("nothing") << "" << "model";
    // Each name has a pattern of its own, kept from one call to the next.
    QTest::newRow("another name") << QByteArray("<model>A</model><MAC>m</MAC>") << "m" << "MAC";
    QTest::newRow("name with a dot") << QByteArray("<aXb>A</aXb><a.b>B</a.b>") << "B" << "a.b";
}

void tst_LanDiscovery::xmlTextSkipsMarkup()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, name);
    QTEST(xmlText(xml, name), "text");
}

void tst_LanDiscovery::probeMessageSize()
{
    const QByteArray probe = OnvifDiscovery::probeMessage(QStringLiteral("%1"));
    QCOMPARE(probe.size(), 596);
    QVERIFY(probe.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope"));
}

void tst_LanDiscovery::deletedSearchSaysNothing()
{
    auto discovery = std::make_unique<LanDiscovery>();
    QSignalSpy finished(discovery.get(), &LanDiscovery::finished);
    QSignalSpy hits(discovery.get(), &LanDiscovery::found);
    discovery->start(300);
    discovery.reset();
    QTest::qWait(800);
    QCOMPARE(finished.size(), 0);
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_LanDiscovery, QCoreApplication)
#include "tst_LanDiscovery.moc"
