#include "fakes/FakeOnvifDevice.h"
#include "protocols/OnvifClient.h"
#include "protocols/XmlText.h"

#include <QDateTime>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(OnvifResult)
Q_DECLARE_METATYPE(FakeOnvifDevice::Profile)
Q_DECLARE_METATYPE(FakeOnvifDevice::MediaAddress)
Q_DECLARE_METATYPE(FakeOnvifDevice::Script)

namespace {

const QString kUser = QStringLiteral("operator");
const QString kPassword = QStringLiteral("Pa&ss word");
const QString kDeviceInfoBody =
    QStringLiteral("<GetDeviceInformation xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>");
constexpr int kTimeoutMs = 8000;
constexpr int kWaitMs = 15000;
// Created is written in whole seconds and the request takes a moment.
constexpr qint64 kCreatedToleranceSeconds = 3;

struct CallOutcome {
    bool called = false;
    bool ok = false;
    QByteArray answer;
    QString error;
};

using Profiles = QVector<FakeOnvifDevice::Profile>;

FakeOnvifDevice::Profile profile(const QString &token, const QString &source, int width, int height,
                                 const QString &uri)
{
    return {token, source, width, height, uri};
}

// A text between the first <name...> and </name> of an envelope, or empty.
QString element(const QByteArray &envelope, const QString &name)
{
    return firstText(envelope, name);
}

QDateTime createdOf(const QByteArray &envelope)
{
    return QDateTime::fromString(element(envelope, QStringLiteral("Created")), Qt::ISODate);
}

} // namespace

// The ONVIF client against a fake device that checks WS-Security the way a
// device does: envelope and header rules, the digest, the device clock,
// how answers are judged by call and by the query, and the query's profile
// handling.
class tst_OnvifClient : public QObject {
    Q_OBJECT

private slots:
    void digest_data();
    void digest();
    void headerRules_data();
    void headerRules();
    void nonceIsFreshAndChallengesUnanswered();
    void clockOffset_data();
    void clockOffset();
    void callClassification_data();
    void callClassification();
    void queryClassification_data();
    void queryClassification();
    void queryProfiles_data();
    void queryProfiles();
    void profileParser_data();
    void profileParser();
    void mediaAddress_data();
    void mediaAddress();
    void addressFixes_data();
    void addressFixes();
    void firstTextReadsLocalNames_data();
    void firstTextReadsLocalNames();
    void noCallbackAfterTheClientIsGone();

private:
    void listen(FakeOnvifDevice &device);
    CallOutcome call(OnvifClient &client, const QString &url, const QString &body, bool auth,
                     const QString &action = QString(), const QString &to = QString(),
                     int timeoutMs = kTimeoutMs);
    OnvifResult query(OnvifClient &client, FakeOnvifDevice &device, int *reports = nullptr);
};

void tst_OnvifClient::listen(FakeOnvifDevice &device)
{
    QVERIFY(device.listen());
}

CallOutcome tst_OnvifClient::call(OnvifClient &client, const QString &url, const QString &body,
                                  bool auth, const QString &action, const QString &to,
                                  int timeoutMs)
{
    auto outcome = std::make_shared<CallOutcome>();
    client.call(
        url, body, auth,
        [outcome](bool ok, const QByteArray &answer, const QString &error) {
            outcome->called = true;
            outcome->ok = ok;
            outcome->answer = answer;
            outcome->error = error;
        },
        action, to, timeoutMs);
    (void)QTest::qWaitFor([&] { return outcome->called; },
                          kWaitMs); // called stays false on a time-out
    return *outcome;
}

OnvifResult tst_OnvifClient::query(OnvifClient &client, FakeOnvifDevice &device, int *reports)
{
    qRegisterMetaType<OnvifResult>();
    QSignalSpy finished(&client, &OnvifClient::finished);
    client.query(device.host(), device.port(), kUser, kPassword);
    if (!finished.wait(kWaitMs))
        return OnvifResult();
    QTest::qWait(50); // a second report would come now
    if (reports)
        *reports = finished.count();
    return finished.first().at(0).value<OnvifResult>();
}

void tst_OnvifClient::digest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");

    // Vectors made with: printf '<nonce bytes><created><password>' |
    // openssl dgst -sha1 -binary | base64
    QTest::newRow("UTF-8 password")
        << QStringLiteral("s3cr&tПароль") << QStringLiteral("/xW2kzdARsIgaUOhVIV+seDr37A=");
    QTest::newRow("empty password adds nothing")
        << QString() << QStringLiteral("5KJurrcJKNOFLcsR77nRc1IO8qg=");
}

void tst_OnvifClient::digest()
{
    QFETCH(QString, password);
    QFETCH(QString, expected);
    const QByteArray nonce = QByteArray::fromHex("4b9e017cd233aa1000ff5e618802c47f");
    QCOMPARE(OnvifClient::passwordDigest(nonce, QStringLiteral("2024-01-02T03:04:05Z"), password),
             expected);
}

void tst_OnvifClient::headerRules_data()
{
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("security");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QString>("expectedTo"); // "url": the request's own address

    const QString action = QStringLiteral("http://www.onvif.org/ver20/ptz/wsdl/GetNodes");
    QTest::newRow("auth with a user")
        << true << kUser << QString() << QString() << true << true << QString();
    QTest::newRow("auth without a user: no header at all")
        << true << QString() << QString() << QString() << false << false << QString();
    QTest::newRow("auth without a user, with an action: addressing only")
        << true << QString() << action << QString() << false << true << QStringLiteral("url");
    QTest::newRow("no auth, action and To")
        << false << kUser << action << QStringLiteral("http://x/?a=1&b=2") << false << true
        << QStringLiteral("http://x/?a=1&b=2");
    QTest::newRow("user with an ampersand, with an action")
        << true << QStringLiteral("a&b") << action << QString() << true << true
        << QStringLiteral("url");
}

void tst_OnvifClient::headerRules()
{
    QFETCH(bool, auth);
    QFETCH(QString, user);
    QFETCH(QString, action);
    QFETCH(QString, to);
    QFETCH(bool, security);
    QFETCH(bool, header);
    QFETCH(QString, expectedTo);

    FakeOnvifDevice device;
    listen(device);
    device.setCredentials(user, kPassword);
    OnvifClient client;
    client.setTarget(device.host(), device.port(), user, kPassword);
    const QString url = QStringLiteral("http://%1:%2/onvif/device_service?x=1")
                            .arg(device.host())
                            .arg(device.port());
    const CallOutcome outcome = call(client, url, kDeviceInfoBody, auth, action, to);
    QVERIFY(outcome.called);

    const QVector<FakeHttpServer::Request> sent = device.http().requests();
    QCOMPARE(sent.size(), 1);
    const FakeHttpServer::Request &request = sent.first();
    const QByteArray &body = request.body;
    QVERIFY(body.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "));
    QVERIFY(!body.contains('\n'));
    QVERIFY(body.contains("xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""));
    QVERIFY(body.contains("xmlns:wsa=\"http://www.w3.org/2005/08/addressing\""));
    QVERIFY(body.contains("<s:Body>" + kDeviceInfoBody.toUtf8() + "</s:Body>"));
    QCOMPARE(body.contains("<s:Header>"), header);
    QCOMPARE(body.contains("<Security s:mustUnderstand=\"1\""), security);
    QCOMPARE(body.contains("<wsa:Action>"), !action.isEmpty());
    if (!expectedTo.isEmpty())
        QCOMPARE(element(body, QStringLiteral("To")),
                 expectedTo == QLatin1String("url") ? url : to);
    if (security) {
        QVERIFY(body.contains("<Username>" + user.toHtmlEscaped().toUtf8() + "</Username>"));
        // The fake recomputes the digest from the raw password: accepted.
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        // Security comes first, then the addressing part.
        if (!action.isEmpty())
            QVERIFY(body.indexOf("</Security><wsa:Action>") > 0);
    }
    QCOMPARE(request.header("content-type"), QByteArray("application/soap+xml; charset=utf-8"));
    QVERIFY(request.header("soapaction").isEmpty());
    QVERIFY(request.header("authorization").isEmpty());
}

void tst_OnvifClient::nonceIsFreshAndChallengesUnanswered()
{
    FakeOnvifDevice device;
    listen(device);
    device.setCredentials(kUser, kPassword);
    OnvifClient client;
    client.setTarget(device.host(), device.port(), kUser, kPassword);
    const QString url =
        QStringLiteral("http://%1:%2/onvif/device_service").arg(device.host()).arg(device.port());
    QVERIFY(call(client, url, kDeviceInfoBody, true).ok);
    QVERIFY(call(client, url, kDeviceInfoBody, true).ok);
    const QVector<FakeHttpServer::Request> sent = device.http().requests();
    QCOMPARE(sent.size(), 2);
    const QString first = element(sent[0].body, QStringLiteral("Nonce"));
    QCOMPARE(QByteArray::fromBase64(first.toLatin1()).size(), 16);
    QVERIFY(first != element(sent[1].body, QStringLiteral("Nonce")));

    // HTTP authentication is never answered, not even with credentials in
    // the address: one request, 401, nothing more.
    device.http().clearLog();
    device.http().setAuth(FakeHttpServer::Auth::Digest, kUser, kPassword);
    const QString withUser = QStringLiteral("http://%1:%2@%3:%4/onvif/device_service")
                                 .arg(kUser, QStringLiteral("pw"), device.host())
                                 .arg(device.port());
    const CallOutcome refused = call(client, withUser, kDeviceInfoBody, true);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.error, QStringLiteral("неверный логин/пароль"));
    QCOMPARE(device.http().requests().size(), 1);
    QVERIFY(device.http().requests().first().header("authorization").isEmpty());
}

void tst_OnvifClient::clockOffset_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::newRow("device an hour ahead") << qint64(3600);
    QTest::newRow("device 90 minutes behind") << qint64(-5400);
}

void tst_OnvifClient::clockOffset()
{
    QFETCH(qint64, offset);
    FakeOnvifDevice device;
    listen(device);
    device.setCredentials(kUser, kPassword);
    device.setClockOffset(offset);
    OnvifClient client;
    client.setTarget(device.host(), device.port(), kUser, kPassword);
    const QString url =
        QStringLiteral("http://%1:%2/onvif/device_service").arg(device.host()).arg(device.port());

    // Dated by the PC's clock, the token is refused.
    const CallOutcome early = call(client, url, kDeviceInfoBody, true);
    QVERIFY(!early.ok);
    QCOMPARE(early.error, QStringLiteral("Sender not Authorized"));

    bool synced = false;
    QByteArray syncAnswer;
    client.syncClock([&](const QByteArray &answer) {
        synced = true;
        syncAnswer = answer;
    });
    QTRY_VERIFY_WITH_TIMEOUT(synced, kWaitMs);
    QVERIFY(!syncAnswer.isEmpty());
    // The clock request carries no security header.
    QVERIFY(!device.requests(QStringLiteral("GetSystemDateAndTime"))
                 .first()
                 .body.contains("<Security"));

    const CallOutcome later = call(client, url, kDeviceInfoBody, true);
    QVERIFY2(later.ok, qPrintable(later.error));
    const QDateTime created =
        createdOf(device.requests(QStringLiteral("GetDeviceInformation")).last().body);
    const QDateTime expected = QDateTime::currentDateTimeUtc().addSecs(offset);
    QVERIFY(qAbs(created.secsTo(expected)) <= kCreatedToleranceSeconds);

    // An answer without UTCDateTime (only the local time) keeps the offset.
    device.script(QStringLiteral("GetSystemDateAndTime"),
                  {200,
                   "<?xml version=\"1.0\"?><e:Envelope "
                   "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
                   "<R><LocalDateTime><Date><Year>2001</Year><Month>1</Month><Day>1</Day></Date>"
                   "<Time><Hour>1</Hour><Minute>1</Minute><Second>1</Second></Time>"
                   "</LocalDateTime></R></e:Body></e:Envelope>",
                   0});
    synced = false;
    client.syncClock([&](const QByteArray &) { synced = true; });
    QTRY_VERIFY_WITH_TIMEOUT(synced, kWaitMs);
    QVERIFY(call(client, url, kDeviceInfoBody, true).ok);

    // So does a failed one, whose callback gets an empty answer.
    device.script(QStringLiteral("GetSystemDateAndTime"), {503, QByteArray(), 0});
    synced = false;
    client.syncClock([&](const QByteArray &answer) {
        synced = true;
        syncAnswer = answer;
    });
    QTRY_VERIFY_WITH_TIMEOUT(synced, kWaitMs);
    QVERIFY(syncAnswer.isEmpty());
    QVERIFY(call(client, url, kDeviceInfoBody, true).ok);
}

void tst_OnvifClient::callClassification_data()
{
    QTest::addColumn<FakeOnvifDevice::Script>("script");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<QString>("error"); // "*": any text but the login text

    using Script = FakeOnvifDevice::Script;
    QTest::newRow("good answer") << Script() << false << kTimeoutMs << true << true << QString();
    QTest::newRow("HTTP 500 with a SOAP 1.2 fault")
        << Script{500, FakeOnvifDevice::senderFault(QStringLiteral("Sender not Authorized")), 0}
        << false << kTimeoutMs << false << true << QStringLiteral("Sender not Authorized");
    QTest::newRow("401 with a body")
        << Script{401, QByteArrayLiteral("denied"), 0} << false << kTimeoutMs << false << true
        << QStringLiteral("неверный логин/пароль");
    QTest::newRow("401 without a body: still the login text")
        << Script{401, QByteArray(), 0} << false << kTimeoutMs << false << false
        << QStringLiteral("неверный логин/пароль");
    QTest::newRow("an error status without a body: the network error")
        << Script{503, QByteArray(), 0} << false << kTimeoutMs << false << false
        << QStringLiteral("*");
    QTest::newRow("200 carrying a fault")
        << Script{200, FakeOnvifDevice::receiverFault(QStringLiteral("Action not supported")), 0}
        << false << kTimeoutMs << false << true << QStringLiteral("Action not supported");
    QTest::newRow("SOAP 1.1 faultstring")
        << Script{500,
                  "<Envelope><Body><Fault><faultcode>Client</faultcode>"
                  "<faultstring>bad token</faultstring></Fault></Body></Envelope>",
                  0}
        << false << kTimeoutMs << false << true << QStringLiteral("bad token");
    QTest::newRow("404 without a fault")
        << Script{404, QByteArrayLiteral("nope"), 0} << false << kTimeoutMs << false << true
        << QStringLiteral("HTTP 404");
    QTest::newRow("silence until the deadline: no answer, not a cancelled operation")
        << Script{0, QByteArray(), 60000} << false << 500 << false << false
        << QStringLiteral("нет ответа");
    QTest::newRow("endless answer") << Script() << true << kTimeoutMs << false << false
                                    << QStringLiteral("ответ устройства больше 8 МиБ");
}

void tst_OnvifClient::callClassification()
{
    QFETCH(FakeOnvifDevice::Script, script);
    QFETCH(bool, endless);
    QFETCH(int, timeoutMs);
    QFETCH(bool, ok);
    QFETCH(bool, withBody);
    QFETCH(QString, error);

    FakeOnvifDevice device;
    listen(device);
    device.script(QStringLiteral("GetDeviceInformation"), script);
    if (endless)
        device.http().endless(QLatin1String(FakeOnvifDevice::kDevicePath));
    OnvifClient client;
    client.setTarget(device.host(), device.port(), QString(), QString());
    const QString url =
        QStringLiteral("http://%1:%2/onvif/device_service").arg(device.host()).arg(device.port());
    const CallOutcome outcome =
        call(client, url, kDeviceInfoBody, true, QString(), QString(), timeoutMs);
    QVERIFY(outcome.called);
    QCOMPARE(outcome.ok, ok);
    QCOMPARE(!outcome.answer.isEmpty(), withBody);
    if (error == QLatin1String("*")) {
        QVERIFY(!outcome.error.isEmpty());
        QVERIFY(outcome.error != QLatin1String("неверный логин/пароль"));
    } else {
        QCOMPARE(outcome.error, error);
    }
}

void tst_OnvifClient::queryClassification_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<FakeOnvifDevice::Script>("script");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("identityKept");

    using Script = FakeOnvifDevice::Script;
    const QString login =
        QStringLiteral("ONVIF: неверный логин/пароль или пользователь ONVIF не создан (%1)");
    // A refusal without a fault text has no brackets to fill.
    const QString bareLogin =
        QStringLiteral("ONVIF: неверный логин/пароль или пользователь ONVIF не создан");
    QTest::newRow("401 to the unauthenticated clock request")
        << QStringLiteral("GetSystemDateAndTime") << Script{401, QByteArrayLiteral("no"), 0}
        << false << bareLogin << false;
    QTest::newRow("wrong password: the device's Sender fault")
        << QString() << Script() << true << login.arg(QStringLiteral("Sender not Authorized"))
        << false;
    QTest::newRow("fault naming auth")
        << QStringLiteral("GetDeviceInformation")
        << Script{400, FakeOnvifDevice::receiverFault(QStringLiteral("Not authorized")), 0} << false
        << login.arg(QStringLiteral("Not authorized")) << false;
    QTest::newRow("200 carrying another fault")
        << QStringLiteral("GetProfiles")
        << Script{200, FakeOnvifDevice::receiverFault(QStringLiteral("Action not supported")), 0}
        << false << QStringLiteral("ONVIF: ошибка 200 Action not supported") << true;
    QTest::newRow("one failing stream address fails the query")
        << QStringLiteral("GetStreamUri") << Script{503, QByteArrayLiteral("busy"), 0} << false
        << QStringLiteral("ONVIF: ошибка 503") << true;
    QTest::newRow("an error status without a body is no answer")
        << QStringLiteral("GetStreamUri") << Script{503, QByteArray(), 0} << false
        << QStringLiteral("Нет ответа ONVIF (") << true;
    QTest::newRow("no answer: the deadline named")
        << QStringLiteral("GetCapabilities") << Script{0, QByteArray(), 60000} << false
        << QStringLiteral("Нет ответа ONVIF за 8 с") << true;
    QTest::newRow("401 without a body to a step")
        << QStringLiteral("GetProfiles") << Script{401, QByteArray(), 0} << false << bareLogin
        << true;
}

void tst_OnvifClient::queryClassification()
{
    QFETCH(QString, operation);
    QFETCH(FakeOnvifDevice::Script, script);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, error);
    QFETCH(bool, identityKept);

    FakeOnvifDevice device;
    listen(device);
    device.setCredentials(kUser, wrongPassword ? QStringLiteral("other") : kPassword);
    device.setIdentity(QStringLiteral("Acme"), QStringLiteral("Z1"), QStringLiteral("1.2"),
                       QStringLiteral("S9"));
    device.setProfiles({profile(QStringLiteral("P1"), QStringLiteral("V1"), 1920, 1080,
                                QStringLiteral("rtsp://x/main"))});
    if (!operation.isEmpty())
        device.script(operation, script);
    OnvifClient client;
    int reports = 0;
    const OnvifResult r = query(client, device, &reports);
    QCOMPARE(reports, 1);
    QVERIFY(!r.ok);
    if (error.endsWith(QLatin1Char('(')))
        QVERIFY2(r.error.startsWith(error) && r.error.endsWith(QLatin1Char(')')),
                 qPrintable(r.error));
    else
        QCOMPARE(r.error, error);
    QCOMPARE(r.manufacturer, identityKept ? QStringLiteral("Acme") : QString());
    QVERIFY(r.streams.isEmpty());
}

void tst_OnvifClient::queryProfiles_data()
{
    QTest::addColumn<Profiles>("profiles");
    QTest::addColumn<QStringList>("expected"); // "main|sub" per source; %H the device host
    QTest::addColumn<QString>("error");

    const QString a = QStringLiteral("rtsp://camera.invalid:554/a");
    const QString b = QStringLiteral("rtsp://camera.invalid:554/b");
    const QString c = QStringLiteral("rtsp://camera.invalid:554/c");
    const QString fa = QStringLiteral("rtsp://%H:554/a");
    const QString fb = QStringLiteral("rtsp://%H:554/b");
    const QString fc = QStringLiteral("rtsp://%H:554/c");

    QTest::newRow("three sizes on one source: largest main, next sub")
        << Profiles{profile("P1", "V1", 1920, 1080, a), profile("P2", "V1", 640, 360, b),
                    profile("P3", "V1", 1280, 720, c)}
        << QStringList{fa + "|" + fc} << QString();
    QTest::newRow("equal sizes: the first collected is main")
        << Profiles{profile("P1", "V1", 1280, 720, a), profile("P2", "V1", 1280, 720, b)}
        << QStringList{fa + "|" + fb} << QString();
    QTest::newRow("sources in order of first appearance")
        << Profiles{profile("P1", "V2", 1280, 720, a), profile("P2", "V1", 1280, 720, b),
                    profile("P3", "V2", 640, 360, c)}
        << QStringList{fa + "|" + fc, fb + "|"} << QString();
    QTest::newRow("same address twice: no sub")
        << Profiles{profile("P1", "V1", 1920, 1080, a), profile("P2", "V1", 640, 360, a)}
        << QStringList{fa + "|"} << QString();
    QTest::newRow("no source token: a pair of its own")
        << Profiles{profile("P1", "", 1920, 1080, a), profile("P2", "", 640, 360, b)}
        << QStringList{fa + "|", fb + "|"} << QString();
    QTest::newRow("no width: not collected")
        << Profiles{profile("P1", "V1", 0, 0, a), profile("P2", "V1", 640, 360, b)}
        << QStringList{fb + "|"} << QString();
    QTest::newRow("only profiles without width")
        << Profiles{profile("P1", "V1", 0, 0, a)} << QStringList()
        << QStringLiteral("ONVIF: у устройства нет видеопрофилей");
    QTest::newRow("no Uri: left out of the pairs")
        << Profiles{profile("P1", "V1", 1920, 1080, ""), profile("P2", "V1", 640, 360, b)}
        << QStringList{fb + "|"} << QString();
    QTest::newRow("a foreign host keeps its port")
        << Profiles{profile("P1", "V1", 1920, 1080,
                            "rtsp://user:pw@192.0.2.7:10554/Streaming/101?transport=unicast")}
        << QStringList{"rtsp://user:pw@%H:10554/Streaming/101?transport=unicast|"} << QString();
    QTest::newRow("bare paths and local files are dropped")
        << Profiles{profile("P1", "V1", 1920, 1080, "/stream1"),
                    profile("P2", "V1", 1280, 720, "file:///etc/passwd"),
                    profile("P3", "V1", 640, 360, "http://camera.invalid/snap.mjpg")}
        << QStringList{"http://%H/snap.mjpg|"} << QString();
    QTest::newRow("no usable address at all")
        << Profiles{profile("P1", "V1", 1920, 1080, "/stream1")} << QStringList()
        << QStringLiteral("ONVIF: не удалось получить адреса потоков");
}

void tst_OnvifClient::queryProfiles()
{
    QFETCH(Profiles, profiles);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);

    FakeOnvifDevice device;
    listen(device);
    device.setCredentials(kUser, kPassword);
    device.setClockOffset(-600); // the query's first step learns it
    device.setIdentity(QStringLiteral("Acme <Lab>"), QStringLiteral("Z1"), QStringLiteral("1.2"),
                       QStringLiteral("S9"));
    device.setProfiles(profiles);
    OnvifClient client;
    int reports = 0;
    const OnvifResult r = query(client, device, &reports);
    QCOMPARE(reports, 1);
    QCOMPARE(r.ok, error.isEmpty());
    QCOMPARE(r.error, error);
    QCOMPARE(r.manufacturer, QStringLiteral("Acme <Lab>"));
    QCOMPARE(r.model, QStringLiteral("Z1"));
    QCOMPARE(r.firmware, QStringLiteral("1.2"));
    QCOMPARE(r.serial, QStringLiteral("S9"));
    QStringList got;
    for (const StreamUris &pair : r.streams)
        got.append(QString(pair.main + QLatin1Char('|') + pair.sub)
                       .replace(device.host(), QStringLiteral("%H")));
    QCOMPARE(got, expected);

    // The chain: clock, identity, media, profiles, then one address per
    // collected profile, each asked once.
    QStringList ops = device.operations();
    QCOMPARE(ops.mid(0, 4), (QStringList{"GetSystemDateAndTime", "GetDeviceInformation",
                                         "GetCapabilities", "GetProfiles"}));
    QCOMPARE(device.refusedLogins(), 0);
}

void tst_OnvifClient::profileParser_data()
{
    QTest::addColumn<QByteArray>("profiles"); // the GetProfiles body
    QTest::addColumn<QString>("main");        // "": the query fails
    QTest::addColumn<QString>("error");

    const QByteArray head = "<?xml version=\"1.0\"?><e:Envelope "
                            "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
                            "xmlns:t=\"http://www.onvif.org/ver10/schema\" "
                            "xmlns:m=\"http://www.onvif.org/ver10/media/wsdl\"><e:Body>"
                            "<m:GetProfilesResponse>";
    const QByteArray tail = "</m:GetProfilesResponse></e:Body></e:Envelope>";
    const QByteArray small = "<m:Profiles token=\"S\"><t:VideoSourceConfiguration><t:SourceToken>V1"
                             "</t:SourceToken></t:VideoSourceConfiguration>"
                             "<t:VideoEncoderConfiguration><t:Resolution><t:Width>1280</t:Width>"
                             "<t:Height>720</t:Height></t:Resolution></t:VideoEncoderConfiguration>"
                             "</m:Profiles>";
    QTest::newRow("only the first size inside the encoder counts")
        << head +
               "<m:Profiles "
               "token=\"A\"><t:VideoSourceConfiguration><t:SourceToken>V1</t:SourceToken>"
               "</t:VideoSourceConfiguration><t:VideoEncoderConfiguration><t:Resolution>"
               "<t:Width>640</t:Width><t:Height>360</t:Height></t:Resolution><t:Extension>"
               "<t:Width>3840</t:Width><t:Height>2160</t:Height></t:Extension>"
               "</t:VideoEncoderConfiguration></m:Profiles>" +
               small + tail
        << "S" << QString();
    QTest::newRow("a size outside the encoder does not count")
        << head +
               "<m:Profiles "
               "token=\"A\"><t:VideoSourceConfiguration><t:SourceToken>V1</t:SourceToken>"
               "<t:Width>3840</t:Width><t:Height>2160</t:Height></t:VideoSourceConfiguration>"
               "<t:VideoEncoderConfiguration><t:Encoding>H264</t:Encoding>"
               "</t:VideoEncoderConfiguration></m:Profiles>" +
               tail
        << "" << QStringLiteral("ONVIF: у устройства нет видеопрофилей");
    QTest::newRow("nested elements do not end the profile early")
        << head +
               "<m:Profiles token=\"A\"><t:Extension><t:Extension><t:Name>x</t:Name></t:Extension>"
               "</t:Extension><t:VideoSourceConfiguration><t:SourceToken>V1</t:SourceToken>"
               "</t:VideoSourceConfiguration><t:VideoEncoderConfiguration><t:Resolution>"
               "<t:Width>1920</t:Width><t:Height>1080</t:Height></t:Resolution>"
               "</t:VideoEncoderConfiguration></m:Profiles>" +
               small + tail
        << "A" << QString();
    QTest::newRow("a profile without a token is not collected")
        << head +
               "<m:Profiles><t:VideoEncoderConfiguration><t:Resolution><t:Width>1920</t:Width>"
               "<t:Height>1080</t:Height></t:Resolution></t:VideoEncoderConfiguration></"
               "m:Profiles>" +
               small + tail
        << "S" << QString();
}

void tst_OnvifClient::profileParser()
{
    QFETCH(QByteArray, profiles);
    QFETCH(QString, main);
    QFETCH(QString, error);

    FakeOnvifDevice device;
    listen(device);
    // The stream addresses name their profile.
    device.setProfiles({profile("A", "V1", 1, 1, "rtsp://camera.invalid/A"),
                        profile("S", "V1", 1, 1, "rtsp://camera.invalid/S")});
    device.script(QStringLiteral("GetProfiles"), {200, profiles, 0});
    OnvifClient client;
    const OnvifResult r = query(client, device);
    QCOMPARE(r.error, error);
    if (main.isEmpty())
        return;
    QCOMPARE(r.streams.size(), 1);
    QCOMPARE(r.streams.first().main, QStringLiteral("rtsp://%1/%2").arg(device.host(), main));
}

void tst_OnvifClient::mediaAddress_data()
{
    QTest::addColumn<FakeOnvifDevice::MediaAddress>("media");
    QTest::addColumn<QString>("path");

    QTest::newRow("reported at the device")
        << FakeOnvifDevice::MediaAddress::Own << QString(FakeOnvifDevice::kMediaPath);
    QTest::newRow("no Media element")
        << FakeOnvifDevice::MediaAddress::NoMedia << QString(FakeOnvifDevice::kMediaPath);
    QTest::newRow("Media without XAddr")
        << FakeOnvifDevice::MediaAddress::NoXAddr << QString(FakeOnvifDevice::kMediaPath);
    QTest::newRow("foreign host: path kept, host and port the target's")
        << FakeOnvifDevice::MediaAddress::ForeignHost << QString(FakeOnvifDevice::kOtherMediaPath);
    QTest::newRow("broken address: the device's own media service")
        << FakeOnvifDevice::MediaAddress::Broken << QString(FakeOnvifDevice::kMediaPath);
}

void tst_OnvifClient::mediaAddress()
{
    QFETCH(FakeOnvifDevice::MediaAddress, media);
    QFETCH(QString, path);

    FakeOnvifDevice device;
    listen(device);
    device.setMediaAddress(media);
    device.setProfiles({profile("P1", "V1", 1920, 1080, "rtsp://camera.invalid/a")});
    OnvifClient client;
    const OnvifResult r = query(client, device);
    QVERIFY2(r.ok, qPrintable(r.error));
    const QVector<FakeHttpServer::Request> asked = device.requests(QStringLiteral("GetProfiles"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().path, path);
}

void tst_OnvifClient::addressFixes_data()
{
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("fixHost");
    QTest::addColumn<QString>("fixedUrl");

    QTest::newRow("media service elsewhere") << "http://192.168.1.10:8080/onvif/media_service"
                                             << "http://10.0.0.5:8080/onvif/media_service"
                                             << "http://10.0.0.5:80/onvif/media_service";
    QTest::newRow("credentials and query stay, on the device's host")
        << "rtsp://u:p@198.51.100.9:554/live?ch=1&s=0"
        << "rtsp://u:p@10.0.0.5:554/live?ch=1&s=0"
        << "rtsp://u:p@10.0.0.5:80/live?ch=1&s=0";
    QTest::newRow("no port reported") << "rtsp://cam.example/live"
                                      << "rtsp://10.0.0.5/live"
                                      << "rtsp://10.0.0.5:80/live";
    QTest::newRow("bare path unchanged") << "/onvif/media"
                                         << "/onvif/media"
                                         << "/onvif/media";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_OnvifClient::addressFixes()
{
    QFETCH(QString, reported);
    QFETCH(QString, fixHost);
    QFETCH(QString, fixedUrl);
    OnvifClient client;
    client.setTarget(QStringLiteral("10.0.0.5"), 80, kUser, kPassword);
    QCOMPARE(client.fixHost(reported), fixHost);
    QCOMPARE(client.fixedUrl(reported), fixedUrl);
}

void tst_OnvifClient::firstTextReadsLocalNames_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("prefixed element")
        << QByteArray("<a xmlns:tds=\"urn:x\"><tds:Manufacturer> Acme </tds:Manufacturer></a>")
        << "Manufacturer"
        << "Acme";
    QTest::newRow("nested text included")
        << QByteArray("<a><Reason><Text>Sender</Text> not authorized</Reason></a>") << "Reason"
        << "Sender not authorized";
    QTest::newRow("exact letter case only")
        << QByteArray("<a><manufacturer>x</manufacturer></a>") << "Manufacturer"
        << "";
    QTest::newRow("broken before the element")
        << QByteArray("<a><b></a><Manufacturer>x</Manufacturer>") << "Manufacturer"
        << "";
}

void tst_OnvifClient::firstTextReadsLocalNames()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(firstText(xml, name), expected);
}

void tst_OnvifClient::noCallbackAfterTheClientIsGone()
{
    FakeOnvifDevice device;
    listen(device);
    device.script(QStringLiteral("GetDeviceInformation"), {0, QByteArray(), 300});
    device.script(QStringLiteral("GetSystemDateAndTime"), {0, QByteArray(), 300});
    const QString url =
        QStringLiteral("http://%1:%2/onvif/device_service").arg(device.host()).arg(device.port());
    bool called = false;
    auto *client = new OnvifClient;
    client->setTarget(device.host(), device.port(), QString(), QString());
    client->call(
        url, kDeviceInfoBody, true,
        [&](bool, const QByteArray &, const QString &) { called = true; }, QString(), QString(),
        kTimeoutMs);
    auto *queried = new OnvifClient;
    QSignalSpy finished(queried, &OnvifClient::finished);
    queried->query(device.host(), device.port(), QString(), QString());
    QTRY_COMPARE(device.http().requests().size(), 2);
    delete client;
    delete queried;
    QTest::qWait(600); // the slow answers arrive now
    QVERIFY(!called);
    QCOMPARE(finished.count(), 0);
}

QTEST_GUILESS_MAIN(tst_OnvifClient)
#include "tst_OnvifClient.moc"
