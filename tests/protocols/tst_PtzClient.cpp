#include "PtzFixture.h"
#include "core/Channel.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/FakeOnvifDevice.h"
#include "protocols/PtzClient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace PtzFixture;
using Profiles = QVector<FakeOnvifDevice::Profile>;

Q_DECLARE_METATYPE(FakeOnvifDevice::Profile)
Q_DECLARE_METATYPE(FakeOnvifDevice::Script)

namespace {

constexpr int kWaitMs = 20000;
const QString kRights = QStringLiteral("Нет прав на управление PTZ или неверный пароль");
const QString kOnvifRights = QStringLiteral("Нет прав или неверный пароль (ONVIF)");
const QString kNoPtz = QStringLiteral("Камера не поддерживает PTZ");
const QString kOnvifUser = QStringLiteral("ptzuser");
const QString kOnvifPassword = QStringLiteral("ptz&Pass");

// Writes a cache entry by hand, as an earlier probe of the channel would.
class SeedClient : public PtzClient {
public:
    using PtzClient::PtzClient;
    void finishProbe(bool ok, const QString &message, bool conclusive)
    {
        done(ok, message, conclusive);
    }
};

void seed(const DeviceInfo &d, int channel)
{
    SeedClient(d, channel).finishProbe(true, QStringLiteral("seeded"), true);
}

// A loopback port that refuses connections.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

FakeOnvifDevice::Profile prof(const QString &token, const QString &source, bool ptz)
{
    FakeOnvifDevice::Profile p{token, source, 640, 360, QString()};
    p.ptz = ptz;
    return p;
}

struct Probed {
    bool supported = false;
    QString message;
};

Probed runProbe(PtzClient &client)
{
    QSignalSpy ready(&client, &PtzClient::ready);
    client.probe();
    if (!ready.wait(kWaitMs) && ready.isEmpty())
        return {false, QStringLiteral("(no ready)")};
    return {ready.at(0).at(0).toBool(), ready.at(0).at(1).toString()};
}

} // namespace

// The PTZ client's probes against the vendor fakes (back-end, texts and the
// channel cache, requests sent), the queue's failure reports and a client
// that goes away mid-request.
class tst_PtzClient : public QObject {
    Q_OBJECT

private slots:
    void vendorProbe_data();
    void vendorProbe();
    void onvifProbe_data();
    void onvifProbe();
    void onvifOffline();
    void commandFailures();
    void deletedClientReportsNothing();
};

void tst_PtzClient::vendorProbe_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<int>("capsStatus"); // 0: the fake's own answer
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<bool>("seeded"); // the channel was known to have PTZ before
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("cache");
    QTest::addColumn<QStringList>("requests"); // of the vendor's own protocol
    QTest::addColumn<int>("onvifPosts");

    const QString dahuaCaps =
        QStringLiteral("GET /cgi-bin/ptz.cgi?action=getCurrentProtocolCaps&channel=2");
    const QString dahuaPresets = QStringLiteral("GET /cgi-bin/ptz.cgi?action=getPresets&channel=2");
    const QString hikCaps = QStringLiteral("GET /ISAPI/PTZCtrl/channels/2/capabilities");
    const QString hikPresets = QStringLiteral("GET /ISAPI/PTZCtrl/channels/2/presets");

    QTest::newRow("Dahua pan and tilt")
        << "dahua" << QByteArray("caps.Pan=true\r\ncaps.Tile=true\r\ncaps.Zoom=true\r\n") << 0
        << true << false << 1 << true << "Поворот и зум (Dahua)" << 1
        << QStringList{dahuaCaps, dahuaPresets} << 0;
    QTest::newRow("Dahua Tile with blanks")
        << "dahua" << QByteArray("caps.Tile  =  true\r\n") << 0 << true << false << 1 << true
        << "Поворот и зум (Dahua)" << 1 << QStringList{dahuaCaps, dahuaPresets} << 0;
    QTest::newRow("Dahua zoom only, capitals")
        << "dahua" << QByteArray("CAPS.PAN=false\r\nCAPS.ZOOM=TRUE\r\n") << 0 << true << false << 1
        << true << "Только зум (Dahua)" << 1 << QStringList{dahuaCaps, dahuaPresets} << 0;
    QTest::newRow("Dahua wrong password keeps the cache")
        << "dahua" << QByteArray() << 0 << false << true << 0 << false << kRights << 1
        << QStringList() << 0;
    // The fake's ONVIF path sits behind Digest too, which ONVIF never
    // answers: the fall-back ends on refused credentials.
    QTest::newRow("Dahua 404 falls back to ONVIF")
        << "dahua" << QByteArray() << 404 << true << false << 0 << false << kOnvifRights << -1
        << QStringList{dahuaCaps} << 2;
    QTest::newRow("Dahua unrelated body falls back to ONVIF")
        << "dahua" << QByteArray("Error\r\nBad Request!\r\n") << 0 << true << false << 0 << false
        << kOnvifRights << -1 << QStringList{dahuaCaps} << 2;
    QTest::newRow("Hikvision capabilities")
        << "hikvision" << QByteArray("<PTZChannelCap><AbsolutePanTiltSpace/></PTZChannelCap>") << 0
        << true << false << 2 << true << "Поворот и зум (Hikvision)" << 1
        << QStringList{hikCaps, hikPresets} << 0;
    QTest::newRow("Hikvision old key")
        << "hikvision_old" << QByteArray("<x><ContinuousPan/></x>") << 0 << true << false << 2
        << true << "Поворот и зум (Hikvision)" << 1 << QStringList{hikCaps, hikPresets} << 0;
    QTest::newRow("Hikvision wrong password keeps the cache")
        << "hikvision" << QByteArray() << 0 << false << true << 0 << false << kRights << 1
        << QStringList() << 0;
    QTest::newRow("Hikvision needle in the wrong case falls back")
        << "hikvision" << QByteArray("<ptzchanelcap/>") << 0 << true << false << 0 << false
        << kOnvifRights << -1 << QStringList{hikCaps} << 2;
}

void tst_PtzClient::vendorProbe()
{
    QFETCH(QString, vendor);
    QFETCH(QByteArray, caps);
    QFETCH(int, capsStatus);
    QFETCH(bool, rightPassword);
    QFETCH(bool, seeded);
    QFETCH(int, kind);
    QFETCH(bool, supported);
    QFETCH(QString, message);
    QFETCH(int, cache);
    QFETCH(QStringList, requests);
    QFETCH(int, onvifPosts);

    const bool dahua = vendor == QLatin1String("dahua");
    FakeDahuaDevice dahuaFake;
    FakeHikvisionDevice hikFake;
    FakeHttpServer &http = dahua ? dahuaFake.http() : hikFake.http();
    QVERIFY(dahua ? dahuaFake.listen(QHostAddress::LocalHost)
                  : hikFake.listen(QHostAddress::LocalHost));
    if (!caps.isEmpty())
        (dahua ? dahuaFake.ptzCaps : hikFake.ptzCaps) = caps;
    const QString capsPath = dahua ? QStringLiteral("/cgi-bin/ptz.cgi")
                                   : QStringLiteral("/ISAPI/PTZCtrl/channels/2/capabilities");
    if (capsStatus != 0)
        http.script(capsPath, {capsStatus}, "not found");

    const QString user = QLatin1String(dahua ? FakeDahuaDevice::kUser : FakeHikvisionDevice::kUser);
    const QString password = rightPassword ? QLatin1String(dahua ? FakeDahuaDevice::kPassword
                                                                 : FakeHikvisionDevice::kPassword)
                                           : QStringLiteral("wrong");
    const DeviceInfo d = device(QStringLiteral("probe-") + QLatin1String(QTest::currentDataTag()),
                                vendor, http.port(), user, password);
    if (seeded)
        seed(d, 2);

    PtzClient client(d, 2);
    QSignalSpy presets(&client, &PtzClient::presetsChanged);
    const Probed probed = runProbe(client);
    QCOMPARE(probed.message, message);
    QCOMPARE(probed.supported, supported);
    QCOMPARE(client.kind, kind);
    QCOMPARE(PtzClient::known(channelId(d.id, 2)), cache);
    if (supported)
        QTRY_COMPARE_WITH_TIMEOUT(presets.count(), 1, kWaitMs);

    QStringList vendorRequests;
    for (const QString &line : sent(http)) {
        if (!line.startsWith(QLatin1String("POST /onvif/")))
            vendorRequests.append(line);
    }
    QCOMPARE(vendorRequests, requests);
    int posts = 0;
    for (const FakeHttpServer::Request &r : http.requests())
        posts += r.path == QLatin1String(FakeOnvifDevice::kDevicePath) ? 1 : 0;
    QCOMPARE(posts, onvifPosts);
}

void tst_PtzClient::onvifProbe_data()
{
    QTest::addColumn<Profiles>("profiles");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("ptzService");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QString>("scriptedOperation");
    QTest::addColumn<FakeOnvifDevice::Script>("script");
    QTest::addColumn<bool>("seeded");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("cache");
    QTest::addColumn<QString>("profile"); // the profile GetPresets is asked for; empty: none

    const Profiles oneSource{prof("A", "src1", false), prof("B", "src1", true),
                             prof("C", "src1", true)};
    const Profiles twoSources{prof("P1", "src1", true), prof("P2", "src2", false),
                              prof("P3", "src2", true), prof("P4", "src2", true)};
    const Profiles secondWithout{prof("P1", "src1", true), prof("P2", "src2", false)};
    const FakeOnvifDevice::Script none;
    const QString ok = QStringLiteral("Поворот и зум (ONVIF)");

    QTest::newRow("one source, any channel")
        << oneSource << 3 << true << true << QString() << none << false << ok << 1 << "B";
    QTest::newRow("second channel, second source")
        << twoSources << 2 << true << true << QString() << none << false << ok << 1 << "P3";
    QTest::newRow("no PTZ profile of the source")
        << secondWithout << 2 << true << true << QString() << none << false << kNoPtz << 0 << "";
    QTest::newRow("no PTZ service")
        << oneSource << 1 << false << true << QString() << none << true << kNoPtz << 0 << "";
    QTest::newRow("wrong password keeps the cache")
        << oneSource << 1 << true << false << QString() << none << true << kOnvifRights << 1 << "";
    QTest::newRow("capabilities 404") << oneSource << 1 << true << true << "GetCapabilities"
                                      << FakeOnvifDevice::Script{404, "not found", 0} << true
                                      << "PTZ не поддерживается (нет ответа ONVIF)" << 0 << "";
    QTest::newRow("profiles receiver fault")
        << oneSource << 1 << true << true << "GetProfiles"
        << FakeOnvifDevice::Script{500, FakeOnvifDevice::receiverFault("Internal error"), 0} << true
        << "PTZ не поддерживается (нет профилей ONVIF)" << 0 << "";
    QTest::newRow("profiles refused as not authorized")
        << oneSource << 1 << true << true << "GetProfiles"
        << FakeOnvifDevice::Script{400, FakeOnvifDevice::receiverFault("Not Authorized"), 0}
        << false << kOnvifRights << -1 << "";
}

void tst_PtzClient::onvifProbe()
{
    QFETCH(Profiles, profiles);
    QFETCH(int, channel);
    QFETCH(bool, ptzService);
    QFETCH(bool, rightPassword);
    QFETCH(QString, scriptedOperation);
    QFETCH(FakeOnvifDevice::Script, script);
    QFETCH(bool, seeded);
    QFETCH(QString, message);
    QFETCH(int, cache);
    QFETCH(QString, profile);

    FakeOnvifDevice onvif;
    QVERIFY(onvif.listen());
    onvif.setCredentials(kOnvifUser, kOnvifPassword);
    onvif.setClockOffset(-7200); // a device two hours behind: the probe syncs first
    onvif.setProfiles(profiles);
    onvif.setPtzService(ptzService);
    if (!scriptedOperation.isEmpty())
        onvif.script(scriptedOperation, script);

    const DeviceInfo d = device(QStringLiteral("onvif-") + QLatin1String(QTest::currentDataTag()),
                                QStringLiteral("onvif"), onvif.port(), kOnvifUser,
                                rightPassword ? kOnvifPassword : QStringLiteral("wrong"));
    if (seeded)
        seed(d, channel);

    PtzClient client(d, channel);
    QSignalSpy presets(&client, &PtzClient::presetsChanged);
    const Probed probed = runProbe(client);
    QCOMPARE(probed.message, message);
    QCOMPARE(probed.supported, !profile.isEmpty());
    QCOMPARE(client.kind, profile.isEmpty() ? 0 : 3);
    QCOMPARE(PtzClient::known(channelId(d.id, channel)), cache);

    const QStringList operations = onvif.operations();
    QCOMPARE(operations.value(0), QStringLiteral("GetSystemDateAndTime"));
    QCOMPARE(operations.value(1), QStringLiteral("GetCapabilities"));
    QVERIFY(onvif.requests(QStringLiteral("GetCapabilities"))
                .at(0)
                .body.contains("<GetCapabilities xmlns=\"http://www.onvif.org/ver10/device/wsdl\">"
                               "<Category>All</Category></GetCapabilities>"));
    if (profile.isEmpty())
        return;
    // Both services were reported at another host and port and were moved
    // back to the device before any request.
    QTRY_COMPARE_WITH_TIMEOUT(presets.count(), 1, kWaitMs);
    const auto profileRequests = onvif.requests(QStringLiteral("GetProfiles"));
    QCOMPARE(profileRequests.size(), 1);
    QCOMPARE(profileRequests.at(0).path, QLatin1String(FakeOnvifDevice::kMediaPath));
    const auto presetRequests = onvif.requests(QStringLiteral("GetPresets"));
    QCOMPARE(presetRequests.size(), 1);
    QCOMPARE(presetRequests.at(0).path, QLatin1String(FakeOnvifDevice::kPtzPath));
    QVERIFY(presetRequests.at(0).body.contains(
        QStringLiteral("<ProfileToken>%1</ProfileToken>").arg(profile).toUtf8()));
    QCOMPARE(onvif.refusedLogins(), 0);
}

void tst_PtzClient::onvifOffline()
{
    // No answer at all says nothing about PTZ: the cache keeps its value,
    // whichever back-end the vendor key guessed first.
    for (const QString &vendor : {QStringLiteral("onvif"), QStringLiteral("dahua")}) {
        const DeviceInfo d = device(QStringLiteral("offline-") + vendor, vendor, closedPort(),
                                    QStringLiteral("admin"), QStringLiteral("x"));
        seed(d, 1);
        PtzClient client(d, 1);
        const Probed probed = runProbe(client);
        QCOMPARE(probed.supported, false);
        QCOMPARE(probed.message, QStringLiteral("PTZ не поддерживается (нет ответа ONVIF)"));
        QCOMPARE(client.kind, 0);
        QCOMPARE(PtzClient::known(channelId(d.id, 1)), 1);
    }
}

void tst_PtzClient::commandFailures()
{
    FakeDahuaDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    PtzClient client(device(QStringLiteral("failures"), QStringLiteral("dahua"), fake.port(),
                            QLatin1String(FakeDahuaDevice::kUser),
                            QLatin1String(FakeDahuaDevice::kPassword)),
                     1);
    QSignalSpy presets(&client, &PtzClient::presetsChanged);
    QVERIFY(runProbe(client).supported);
    QTRY_COMPARE_WITH_TIMEOUT(presets.count(), 1, kWaitMs);
    QSignalSpy failed(&client, &PtzClient::failed);

    // The device stops taking the password: the rights text once, then the
    // device's error. The stop sent before the change of direction reports
    // nothing.
    fake.http().setAuth(FakeHttpServer::Auth::Digest, QLatin1String(FakeDahuaDevice::kUser),
                        QStringLiteral("changed"));
    client.move(-1, 0, 0, 3);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kWaitMs);
    client.move(1, 0, 0, 3);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, kWaitMs);
    client.gotoPreset(QStringLiteral("3"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 3, kWaitMs);

    // A device that is gone: no answer.
    fake.http().close();
    client.move(0, 0, 0, 1);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 4, kWaitMs);

    QStringList texts;
    for (const QList<QVariant> &args : failed)
        texts.append(args.at(0).toString());
    QCOMPARE(texts, (QStringList{kRights, "Поворот: устройство ответило ошибкой (HTTP 401)",
                                 "Переход к предустановке: устройство ответило ошибкой (HTTP 401)",
                                 "Остановка: нет ответа от устройства"}));
}

void tst_PtzClient::deletedClientReportsNothing()
{
    FakeHikvisionDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    const DeviceInfo d = device(QStringLiteral("deleted"), QStringLiteral("hikvision"), fake.port(),
                                QLatin1String(FakeHikvisionDevice::kUser),
                                QLatin1String(FakeHikvisionDevice::kPassword));
    const QString presetsPath = QStringLiteral("/ISAPI/PTZCtrl/channels/1/presets");
    fake.http().setDelay(presetsPath, 300);

    auto doomed = std::make_unique<PtzClient>(d, 1);
    bool heard = false;
    connect(doomed.get(), &PtzClient::presetsChanged, this, [&heard] { heard = true; });
    connect(doomed.get(), &PtzClient::failed, this, [&heard] { heard = true; });
    doomed->refreshPresets();
    QTRY_VERIFY_WITH_TIMEOUT(!sent(fake.http(), presetsPath).isEmpty(), kWaitMs);
    doomed.reset();

    // A second client's identical request, answered after the first one's
    // answer, marks the point by which a late callback would have run.
    PtzClient witness(d, 1);
    QSignalSpy witnessed(&witness, &PtzClient::presetsChanged);
    witness.refreshPresets();
    QTRY_COMPARE_WITH_TIMEOUT(witnessed.count(), 1, kWaitMs);
    QVERIFY(!heard);
}

QTEST_GUILESS_MAIN(tst_PtzClient)
#include "tst_PtzClient.moc"
