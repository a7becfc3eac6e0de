#include "PtzFixture.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/FakeOnvifDevice.h"
#include "protocols/PtzClient.h"
#include "protocols/XmlText.h"

#include <QLocale>
#include <QSignalSpy>
#include <QtTest>

using namespace PtzFixture;

Q_DECLARE_METATYPE(QVector<PtzClient::Preset>)

// Found by argument-dependent lookup from QVector's comparison.
static bool operator==(const PtzClient::Preset &a, const PtzClient::Preset &b)
{
    return a.token == b.token && a.name == b.name;
}

namespace {

constexpr int kWaitMs = 20000;
constexpr int kChannel = 2;
const QString kOnvifUser = QStringLiteral("ptzuser");
const QString kOnvifPassword = QStringLiteral("ptz-Pass");
const QString kPtzNs = QStringLiteral("http://www.onvif.org/ver20/ptz/wsdl");

using Presets = QVector<PtzClient::Preset>;

bool probe(PtzClient &client)
{
    QSignalSpy ready(&client, &PtzClient::ready);
    QSignalSpy presets(&client, &PtzClient::presetsChanged);
    client.probe();
    if (!ready.wait(kWaitMs) && ready.isEmpty())
        return false;
    // The first preset list follows the probe.
    return ready.at(0).at(0).toBool() &&
           (presets.count() > 0 || presets.wait(kWaitMs) || presets.count() > 0);
}

// Runs the steps one after another without returning to the event loop, as
// quick presses do, then a final preset list whose arrival shows that the
// queue has drained.
//   "move P T Z S", "focus D S", "goto TOKEN", "save TOKEN NAME", "presets"
void run(PtzClient &client, const QStringList &steps)
{
    QSignalSpy presets(&client, &PtzClient::presetsChanged);
    int lists = 1;
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        const QString &verb = w.at(0);
        if (verb == QLatin1String("move")) {
            client.move(w.at(1).toInt(), w.at(2).toInt(), w.at(3).toInt(), w.at(4).toInt());
        } else if (verb == QLatin1String("focus")) {
            client.focus(w.at(1).toInt(), w.at(2).toInt());
        } else if (verb == QLatin1String("goto")) {
            client.gotoPreset(w.value(1));
        } else if (verb == QLatin1String("save")) {
            client.savePreset(w.value(1), w.mid(2).join(QLatin1Char(' ')));
            ++lists;
        } else if (verb == QLatin1String("presets")) {
            client.refreshPresets();
            ++lists;
        }
    }
    client.refreshPresets();
    QTRY_COMPARE_WITH_TIMEOUT(presets.count(), lists, kWaitMs);
}

QString soap(const QString &inner)
{
    return inner.arg(kPtzNs);
}

} // namespace

// Each back-end's requests for call sequences, against the vendor fakes:
// codes and stops of the Dahua CGI, the queue's replaceable slot, values of
// Hikvision and ONVIF (under the Russian locale), preset lists and saves.
class tst_PtzCommands : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void dahuaSequence_data();
    void dahuaSequence();
    void hikvisionSequence_data();
    void hikvisionSequence();
    void onvifSequence_data();
    void onvifSequence();
    void freshListAfterSave_data();
    void freshListAfterSave();
    void dahuaReader_data();
    void dahuaReader();
    void hikvisionReader_data();
    void hikvisionReader();
    void onvifReader_data();
    void onvifReader();
    void capsAddress_data();
    void capsAddress();
};

void tst_PtzCommands::initTestCase()
{
    // The program runs in Russian, whose decimal separator is a comma.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void tst_PtzCommands::dahuaSequence_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("requests");

    const QString start = QStringLiteral("action=start&channel=2&code=%1&arg1=%2&arg2=%3&arg3=0");
    const QString stop = QStringLiteral("action=stop&channel=2&code=%1&arg1=0&arg2=%2&arg3=0");
    const QString list = QStringLiteral("action=getPresets&channel=2");

    QTest::newRow("diagonal") << QStringList{"move 1 1 0 3"}
                              << QStringList{dahuaQuery(start.arg("RightUp", "3", "3"))};
    QTest::newRow("straight") << QStringList{"move 1 0 0 3"}
                              << QStringList{dahuaQuery(start.arg("Right", "0", "3"))};
    QTest::newRow("change of direction stops first")
        << QStringList{"move -1 0 0 2", "move 1 0 0 2"}
        << QStringList{dahuaQuery(start.arg("Left", "0", "2")), dahuaQuery(stop.arg("Left", "0")),
                       dahuaQuery(start.arg("Right", "0", "2"))};
    QTest::newRow("stop with nothing moving") << QStringList{"move 0 0 0 1"} << QStringList();
    QTest::newRow("stop after a move")
        << QStringList{"move 0 -1 0 4", "move 0 0 0 1"}
        << QStringList{dahuaQuery(start.arg("Down", "0", "4")), dahuaQuery(stop.arg("Down", "0"))};
    QTest::newRow("zoom wins over pan")
        << QStringList{"move -1 0 5 4"} << QStringList{dahuaQuery(start.arg("ZoomTele", "0", "4"))};
    QTest::newRow("zoom out, speed clamped")
        << QStringList{"move 0 0 -7 12"}
        << QStringList{dahuaQuery(start.arg("ZoomWide", "0", "8"))};
    QTest::newRow("same direction, new speed: no stop")
        << QStringList{"move 1 0 0 2", "move 1 0 0 6"}
        << QStringList{dahuaQuery(start.arg("Right", "0", "2")),
                       dahuaQuery(start.arg("Right", "0", "6"))};
    QTest::newRow("speed 0 is 1") << QStringList{"move 0 1 0 0"}
                                  << QStringList{dahuaQuery(start.arg("Up", "0", "1"))};
    QTest::newRow("focus stop stops a pan") << QStringList{"move 1 0 0 3", "focus 0 5"}
                                            << QStringList{dahuaQuery(start.arg("Right", "0", "3")),
                                                           dahuaQuery(stop.arg("Right", "5"))};
    QTest::newRow("focus near and stop")
        << QStringList{"focus -1 4", "focus 0 4"}
        << QStringList{dahuaQuery(start.arg("FocusNear", "0", "4")),
                       dahuaQuery(stop.arg("FocusNear", "4"))};
    QTest::newRow("focus stop with nothing running")
        << QStringList{"focus 0 3"} << QStringList{dahuaQuery(stop.arg("FocusNear", "3"))};
    QTest::newRow("moves behind a preset list: only the last")
        << QStringList{"presets", "move -1 0 0 3", "move 0 1 0 3", "move 1 0 0 3"}
        << QStringList{dahuaQuery(list), dahuaQuery(start.arg("Right", "0", "3"))};
    QTest::newRow("a later move keeps the waiting move's place")
        << QStringList{"presets", "move -1 0 0 3", "goto 4", "move 1 0 0 3"}
        << QStringList{dahuaQuery(list), dahuaQuery(start.arg("Right", "0", "3")),
                       dahuaQuery(start.arg("GotoPreset", "0", "4"))};
    QTest::newRow("a waiting focus replaced by a move")
        << QStringList{"presets", "focus 1 2", "move 0 1 0 2"}
        << QStringList{dahuaQuery(list), dahuaQuery(start.arg("Up", "0", "2"))};
    QTest::newRow("go to") << QStringList{"goto 3"}
                           << QStringList{dahuaQuery(start.arg("GotoPreset", "0", "3"))};
    QTest::newRow("go to nothing") << QStringList{"goto"} << QStringList();
    QTest::newRow("save with a name")
        << QStringList{"save 4 Ворота 2"}
        << QStringList{dahuaQuery(start.arg("SetPreset", "0", "4")),
                       dahuaQuery("action=setPreset&channel=2&index=4&name=%D0%92%D0%BE%D1%80%D0%BE"
                                  "%D1%82%D0%B0%202"),
                       dahuaQuery(list)};
    QTest::newRow("save without a name")
        << QStringList{"save 5"}
        << QStringList{dahuaQuery(start.arg("SetPreset", "0", "5")), dahuaQuery(list)};
}

void tst_PtzCommands::dahuaSequence()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, requests);

    FakeDahuaDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    PtzClient client(device(QStringLiteral("dh"), QStringLiteral("dahua"), fake.port(),
                            QLatin1String(FakeDahuaDevice::kUser),
                            QLatin1String(FakeDahuaDevice::kPassword)),
                     kChannel);
    QVERIFY(probe(client));
    fake.http().clearLog();
    QSignalSpy failed(&client, &PtzClient::failed);
    run(client, steps);
    requests.append(dahuaQuery(QStringLiteral("action=getPresets&channel=2")));
    QCOMPARE(sent(fake.http()), requests);
    QCOMPARE(failed.count(), 0);
}

void tst_PtzCommands::hikvisionSequence_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("requests");

    const QString move = QStringLiteral("PUT /ISAPI/PTZCtrl/channels/2/continuous "
                                        "<PTZData><pan>%1</pan><tilt>%2</tilt><zoom>%3</zoom>"
                                        "</PTZData>");
    const QString list = QStringLiteral("GET /ISAPI/PTZCtrl/channels/2/presets");

    QTest::newRow("slowest left") << QStringList{"move -1 0 0 1"}
                                  << QStringList{move.arg("-12", "0", "0")};
    QTest::newRow("fastest left") << QStringList{"move -1 0 0 8"}
                                  << QStringList{move.arg("-100", "0", "0")};
    QTest::newRow("up and zoom out at 3")
        << QStringList{"move 0 4 -2 3"} << QStringList{move.arg("0", "37", "-37")};
    QTest::newRow("stop") << QStringList{"move 0 0 0 5"} << QStringList{move.arg("0", "0", "0")};
    QTest::newRow("focus is Dahua only") << QStringList{"focus 1 3"} << QStringList();
    QTest::newRow("go to") << QStringList{"goto 5"}
                           << QStringList{"PUT /ISAPI/PTZCtrl/channels/2/presets/5/goto"};
    QTest::newRow("save without a name")
        << QStringList{"save 7"}
        << QStringList{"PUT /ISAPI/PTZCtrl/channels/2/presets/7 <PTZPreset><id>7</id>"
                       "<presetName>Preset 7</presetName></PTZPreset>",
                       list};
    QTest::newRow("save with a name to escape")
        << QStringList{"save 3 Двор & <въезд>"}
        << QStringList{"PUT /ISAPI/PTZCtrl/channels/2/presets/3 <PTZPreset><id>3</id>"
                       "<presetName>Двор &amp; &lt;въезд&gt;</presetName></PTZPreset>",
                       list};
}

void tst_PtzCommands::hikvisionSequence()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, requests);

    FakeHikvisionDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    PtzClient client(device(QStringLiteral("hk"), QStringLiteral("hikvision"), fake.port(),
                            QLatin1String(FakeHikvisionDevice::kUser),
                            QLatin1String(FakeHikvisionDevice::kPassword)),
                     kChannel);
    QVERIFY(probe(client));
    fake.http().clearLog();
    run(client, steps);
    requests.append(QStringLiteral("GET /ISAPI/PTZCtrl/channels/2/presets"));
    QCOMPARE(sent(fake.http()), requests);
    for (const FakeHttpServer::Request &r : fake.http().requests()) {
        if (r.method == "PUT" && r.authorized) {
            QCOMPARE(r.header("Content-Type"), QByteArray("application/xml"));
            if (!r.body.isEmpty())
                QVERIFY(r.body.startsWith(kXmlHead.toUtf8()));
        }
    }
}

void tst_PtzCommands::onvifSequence_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("bodies");

    const QString move =
        QStringLiteral("<ContinuousMove xmlns=\"%1\"><ProfileToken>Main&amp;PTZ</ProfileToken>"
                       "<Velocity><PanTilt xmlns=\"http://www.onvif.org/ver10/schema\" x=\"%2\" "
                       "y=\"%3\"/><Zoom xmlns=\"http://www.onvif.org/ver10/schema\" x=\"%4\"/>"
                       "</Velocity></ContinuousMove>");
    const QString stop =
        soap("<Stop xmlns=\"%1\"><ProfileToken>Main&amp;PTZ</ProfileToken><PanTilt>true</PanTilt>"
             "<Zoom>true</Zoom></Stop>");

    QTest::newRow("up and zoom out at 2")
        << QStringList{"move 0 1 -1 2"} << QStringList{move.arg(kPtzNs, "0.00", "0.25", "-0.25")};
    QTest::newRow("fastest right")
        << QStringList{"move 3 0 0 9"} << QStringList{move.arg(kPtzNs, "1.00", "0.00", "0.00")};
    QTest::newRow("half speed down")
        << QStringList{"move 0 -1 0 4"} << QStringList{move.arg(kPtzNs, "0.00", "-0.50", "0.00")};
    QTest::newRow("stop") << QStringList{"move 0 0 0 1"} << QStringList{stop};
    QTest::newRow("go to")
        << QStringList{"goto Home<1>"}
        << QStringList{soap("<GotoPreset xmlns=\"%1\"><ProfileToken>Main&amp;PTZ</ProfileToken>"
                            "<PresetToken>Home&lt;1&gt;</PresetToken></GotoPreset>")};
    QTest::newRow("save with a name only")
        << QStringList{"save  Вход"}
        << QStringList{soap("<SetPreset xmlns=\"%1\"><ProfileToken>Main&amp;PTZ</ProfileToken>"
                            "<PresetName>Вход</PresetName></SetPreset>"),
                       soap("<GetPresets xmlns=\"%1\"><ProfileToken>Main&amp;PTZ</ProfileToken>"
                            "</GetPresets>")};
    QTest::newRow("save over a token")
        << QStringList{"save Home<1>"}
        << QStringList{soap("<SetPreset xmlns=\"%1\"><ProfileToken>Main&amp;PTZ</ProfileToken>"
                            "<PresetToken>Home&lt;1&gt;</PresetToken></SetPreset>"),
                       soap("<GetPresets xmlns=\"%1\"><ProfileToken>Main&amp;PTZ</ProfileToken>"
                            "</GetPresets>")};
}

void tst_PtzCommands::onvifSequence()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, bodies);

    FakeOnvifDevice fake;
    QVERIFY(fake.listen());
    fake.setCredentials(kOnvifUser, kOnvifPassword);
    fake.setPtzService(true);
    FakeOnvifDevice::Profile profile{QStringLiteral("Main&PTZ"), QStringLiteral("src"), 640, 360,
                                     QString()};
    profile.ptz = true;
    fake.setProfiles({profile});
    fake.setPtzPresets({{QStringLiteral("Home<1>"), QStringLiteral("Дом")}});
    PtzClient client(device(QStringLiteral("ov"), QStringLiteral("onvif"), fake.port(), kOnvifUser,
                            kOnvifPassword),
                     kChannel);
    QVERIFY(probe(client));
    fake.http().clearLog();
    QSignalSpy failed(&client, &PtzClient::failed);
    run(client, steps);
    bodies.append(soap("<GetPresets xmlns=\"%1\"><ProfileToken>Main&amp;PTZ</ProfileToken>"
                       "</GetPresets>"));
    QCOMPARE(soapBodies(fake), bodies);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(fake.refusedLogins(), 0);
}

void tst_PtzCommands::freshListAfterSave_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Presets>("presets");

    QTest::newRow("Dahua") << "dahua"
                           << "2"
                           << "Ворота" << Presets{{"1", "Дом"}, {"2", "Ворота"}};
    QTest::newRow("Hikvision") << "hikvision"
                               << "7"
                               << "" << Presets{{"1", "Дом"}, {"7", "Preset 7"}};
    QTest::newRow("ONVIF") << "onvif"
                           << ""
                           << "Вход" << Presets{{"1", "Дом"}, {"Preset_2", "Вход"}};
}

void tst_PtzCommands::freshListAfterSave()
{
    QFETCH(QString, vendor);
    QFETCH(QString, token);
    QFETCH(QString, name);
    QFETCH(Presets, presets);

    FakeDahuaDevice dahuaFake;
    FakeHikvisionDevice hikFake;
    FakeOnvifDevice onvifFake;
    DeviceInfo d;
    if (vendor == QLatin1String("dahua")) {
        QVERIFY(dahuaFake.listen(QHostAddress::LocalHost));
        dahuaFake.ptzPresets.insert(1, QStringLiteral("Дом"));
        d = device(vendor, vendor, dahuaFake.port(), QLatin1String(FakeDahuaDevice::kUser),
                   QLatin1String(FakeDahuaDevice::kPassword));
    } else if (vendor == QLatin1String("hikvision")) {
        QVERIFY(hikFake.listen(QHostAddress::LocalHost));
        hikFake.ptzPresets.append({1, QStringLiteral("Дом"), true});
        hikFake.ptzPresets.append({2, QStringLiteral("Выключенная"), false});
        d = device(vendor, vendor, hikFake.port(), QLatin1String(FakeHikvisionDevice::kUser),
                   QLatin1String(FakeHikvisionDevice::kPassword));
    } else {
        QVERIFY(onvifFake.listen());
        onvifFake.setCredentials(kOnvifUser, kOnvifPassword);
        onvifFake.setPtzService(true);
        FakeOnvifDevice::Profile profile{QStringLiteral("P"), QStringLiteral("s"), 1, 1, QString()};
        profile.ptz = true;
        onvifFake.setProfiles({profile});
        onvifFake.setPtzPresets({{QStringLiteral("1"), QStringLiteral("Дом")}});
        d = device(vendor, vendor, onvifFake.port(), kOnvifUser, kOnvifPassword);
    }
    PtzClient client(d, 1);
    QVERIFY(probe(client));
    QCOMPARE(client.presets.size(), 1);

    QSignalSpy changed(&client, &PtzClient::presetsChanged);
    client.savePreset(token, name);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, kWaitMs);
    QCOMPARE(client.presets, presets);
}

void tst_PtzCommands::dahuaReader_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Presets>("presets");

    QTest::newRow("in bracket order, whatever the line order")
        << QByteArray("presets[2].Index=7\r\npresets[2].Name=Склад\r\n"
                      "presets[0].Name=Вход\r\npresets[0].Index=1\r\n")
        << Presets{{"1", "Вход"}, {"7", "Склад"}};
    QTest::newRow("a name without an index is no entry")
        << QByteArray("presets[0].Name=Нет номера\npresets[1].Index=3\n") << Presets{{"3", ""}};
    QTest::newRow("surrounding blanks")
        << QByteArray("  presets[0].Index= 4 \n") << Presets{{"4", ""}};
    QTest::newRow("error page") << QByteArray("Error\r\nBad Request!\r\n") << Presets{};
}

void tst_PtzCommands::dahuaReader()
{
    QFETCH(QByteArray, body);
    QFETCH(Presets, presets);
    QCOMPARE(PtzClient::dahuaPresets(body), presets);
}

void tst_PtzCommands::hikvisionReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<Presets>("presets");

    QTest::newRow("disabled left out, missing enabled listed")
        << QByteArray("<PTZPresetList xmlns=\"urn:x\"><PTZPreset><enabled>false</enabled><id>1</id>"
                      "<presetName>Off</presetName></PTZPreset><PTZPreset><id> 2 </id>"
                      "<presetName> Двор </presetName></PTZPreset><PTZPreset>"
                      "<enabled>true</enabled><id>3</id></PTZPreset></PTZPresetList>")
        << Presets{{"2", "Двор"}, {"3", ""}};
    QTest::newRow("entry without id") << QByteArray("<PTZPresetList><PTZPreset><presetName>x"
                                                    "</presetName></PTZPreset></PTZPresetList>")
                                      << Presets{};
    QTest::newRow("not XML") << QByteArray("<html>oops") << Presets{};
}

void tst_PtzCommands::hikvisionReader()
{
    QFETCH(QByteArray, xml);
    QFETCH(Presets, presets);
    QCOMPARE(PtzClient::hikvisionPresets(xml), presets);
}

void tst_PtzCommands::onvifReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<Presets>("presets");

    QTest::newRow("name missing, prefixed elements")
        << QByteArray("<r xmlns:tptz=\"urn:p\" xmlns:tt=\"urn:t\"><tptz:Preset token=\"a\">"
                      "<tt:Name> Вход </tt:Name><tt:PTZPosition/></tptz:Preset>"
                      "<tptz:Preset token=\"b\"><tt:PTZPosition/></tptz:Preset>"
                      "<tptz:Preset><tt:Name>no token</tt:Name></tptz:Preset></r>")
        << Presets{{"a", "Вход"}, {"b", ""}};
}

void tst_PtzCommands::onvifReader()
{
    QFETCH(QByteArray, xml);
    QFETCH(Presets, presets);
    QCOMPARE(PtzClient::onvifPresets(xml), presets);
}

void tst_PtzCommands::capsAddress_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("address");

    const QByteArray caps("<Capabilities><Device><XAddr>http://d/device</XAddr></Device>"
                          "<Media><Streaming/><XAddr> http://m/media </XAddr></Media>"
                          "<Extension><PTZ><XAddr>http://x/ext</XAddr></PTZ></Extension>"
                          "<PTZ><XAddr>http://p/ptz</XAddr></PTZ></Capabilities>");
    QTest::newRow("media, trimmed") << caps << "Media"
                                    << "http://m/media";
    QTest::newRow("first PTZ region") << caps << "PTZ"
                                      << "http://x/ext";
    QTest::newRow("absent") << caps << "Imaging"
                            << "";
    QTest::newRow("a region without XAddr, then one with")
        << QByteArray("<c><PTZ><Other/></PTZ><Device><XAddr>http://d</XAddr></Device>"
                      "<PTZ><XAddr>http://p2</XAddr></PTZ></c>")
        << "PTZ"
        << "http://p2";
    QTest::newRow("case-sensitive")
        << QByteArray("<c><ptz><XAddr>http://p</XAddr></ptz></c>") << "PTZ"
        << "";
}

void tst_PtzCommands::capsAddress()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, category);
    QFETCH(QString, address);
    QCOMPARE(capsXAddr(xml, category), address);
}

QTEST_GUILESS_MAIN(tst_PtzCommands)
#include "tst_PtzCommands.moc"
