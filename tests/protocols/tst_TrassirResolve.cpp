#include "common/OffThread.h"
#include "fakes/FakeEchdServer.h"
#include "fakes/FakeTrassirServer.h"
#include "protocols/Trassir.h"
#include "protocols/TrassirSdk.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

constexpr int kCallMs = 30000;
constexpr quint16 kDefaultSdkPort = 8080;
const QString kLoginText = QStringLiteral(
    "TRASSIR: неверный логин/пароль (нужен пользователь с правом входа с мобильных/веб)");
const QString kNoStream =
    QStringLiteral("TRASSIR: сервер не выдал поток (проверьте права пользователя на канал)");

std::unique_ptr<FakeTrassirServer> startFake(quint16 sdkPort = 0)
{
    auto fake = std::make_unique<FakeTrassirServer>();
    fake->tokens = {{QStringLiteral("main"), QStringLiteral("tok-main")},
                    {QStringLiteral("sub"), QStringLiteral("tok-sub")},
                    {QStringLiteral("archive_main"), QStringLiteral("tok-arch")}};
    QString why;
    if (!fake->start(&why, sdkPort)) {
        qWarning("%s", qPrintable(why));
        return nullptr;
    }
    return fake;
}

// "trassir://user:password@127.0.0.1:<SDK port><tail>", the user info encoded.
QString pseudoFor(const FakeTrassirServer &fake, const QString &tail, int port = -1)
{
    QUrl url(QStringLiteral("trassir://127.0.0.1") + tail);
    url.setUserName(fake.user);
    url.setPassword(fake.password);
    url.setPort(port < 0 ? fake.port() : port);
    return url.toString(QUrl::FullyEncoded);
}

// The text equals the pattern, whose one "*" (if any) stands for FFmpeg's
// own words.
bool matches(const QString &text, const QString &pattern)
{
    const int star = pattern.indexOf(QLatin1Char('*'));
    if (star < 0)
        return text == pattern;
    return text.size() > pattern.size() && text.startsWith(pattern.left(star)) &&
           text.endsWith(pattern.mid(star + 1));
}

Trassir::Resolved resolveOff(const QString &url, const std::atomic<bool> *cancel = nullptr)
{
    Trassir::Resolved resolved;
    runOffThread([&] { resolved = Trassir::resolve(url, cancel); }, kCallMs);
    return resolved;
}

} // namespace

// The resolver against a fake TRASSIR server over HTTPS: its failure table,
// the path and stream rules, the default ports, passwords that need
// encoding, the archive play command that afterOpen sends once, and ЕЦХД
// addresses handed on.
class TestTrassirResolve : public QObject {
    Q_OBJECT

private slots:
    void init();
    void failures_data();
    void failures();
    void streams_data();
    void streams();
    void defaultSdkPort();
    void passwordsRoundTrip_data();
    void passwordsRoundTrip();
    void playCommandAfterOpen();
    void echdHandedOn();
};

#define START_FAKE(name, ...)                                                                      \
    const std::unique_ptr<FakeTrassirServer> name = startFake(__VA_ARGS__);                        \
    if (!name)                                                                                     \
        QSKIP("no TLS server here (Qt without TLS, no openssl tool, or the port is taken)");

void TestTrassirResolve::init()
{
    // Every test has a fake of its own, which may listen on a port an
    // earlier one had; the login cache is keyed by address, and a sid cached
    // then is refused by the new fake, which costs a login and a request
    // more. Setting the clock drops the cache.
    Trassir::Sdk::setClockForTest(nullptr, nullptr);
}

void TestTrassirResolve::failures_data()
{
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("tokens");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("error");

    const QString query = QStringLiteral("?stream=main&trust=1");
    const QString missing = QStringLiteral("TRASSIR: канала %1 нет на сервере (каналов: 1)");
    const QString badPath = QStringLiteral("TRASSIR: неверный адрес потока");
    QTest::newRow("three parts") << "/live/1/extra" + query << "" << true << false << badPath;
    QTest::newRow("one part") << "/live" + query << "" << true << false << badPath;
    QTest::newRow("no path") << query << "" << true << false << badPath;
    QTest::newRow("channel zero") << "/live/0" + query << "" << true << false << missing.arg(0);
    QTest::newRow("channel not a number")
        << "/live/one" + query << "" << true << false << missing.arg(0);
    QTest::newRow("channel above") << "/live/2" + query << "" << true << false << missing.arg(2);
    QTest::newRow("wrong password") << "/live/1" + query << "guess" << true << false << kLoginText;
    QTest::newRow("no token") << "/live/1" + query << "" << false << false << kNoStream;
    QTest::newRow("archive without token") << "/archive/1?from=1&to=2&trust=1"
                                           << "" << false << false << kNoStream;
    QTest::newRow("certificate not trusted")
        << "/live/1?stream=main"
        << "" << true << false
        << "TRASSIR SDK недоступен (*). Если на сервере самоподписанный сертификат — включите "
           "«Доверять сертификату сервера» в настройках устройства. Также проверьте порт SDK и "
           "что SDK включён";
    QTest::newRow("nobody on the SDK port")
        << "/live/1" + query << "" << true << true
        << "TRASSIR SDK недоступен (*). Проверьте порт SDK и что SDK включён на сервере";
}

void TestTrassirResolve::failures()
{
    QFETCH(QString, tail);
    QFETCH(QString, password);
    QFETCH(bool, tokens);
    QFETCH(bool, closed);
    QFETCH(QString, error);
    START_FAKE(fake);
    if (!tokens)
        fake->tokens.clear();
    QString url = pseudoFor(*fake, tail, closed ? fake->videoPort() : -1);
    if (!password.isEmpty())
        url.replace(QUrl::toPercentEncoding(fake->password), password);
    if (closed)
        fake->video().close();

    const Trassir::Resolved resolved = resolveOff(url);
    QVERIFY(resolved.url.isEmpty());
    QVERIFY(resolved.playCmd.isEmpty());
    QVERIFY2(matches(resolved.error, error), qPrintable(resolved.error));
    QVERIFY(!resolved.error.contains(fake->password));
}

void TestTrassirResolve::streams_data()
{
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("videoPort"); // 0: the fake's
    QTest::addColumn<bool>("archive");

    QTest::newRow("main") << "/live/1?stream=main&video=%1&trust=1"
                          << "main"
                          << "tok-main" << 0 << false;
    QTest::newRow("sub") << "/live/1?stream=sub&video=%1&trust=1"
                         << "sub"
                         << "tok-sub" << 0 << false;
    QTest::newRow("SUB asks for main") << "/live/1?stream=SUB&video=%1&trust=1"
                                       << "main"
                                       << "tok-main" << 0 << false;
    QTest::newRow("no stream item") << "/live/1?video=%1&trust=1"
                                    << "main"
                                    << "tok-main" << 0 << false;
    QTest::newRow("other first part is live") << "/view/1?stream=sub&video=%1&trust=1"
                                              << "sub"
                                              << "tok-sub" << 0 << false;
    QTest::newRow("no video item") << "/live/1?stream=main&trust=1"
                                   << "main"
                                   << "tok-main" << 555 << false;
    QTest::newRow("video 0") << "/live/1?stream=main&video=0&trust=1"
                             << "main"
                             << "tok-main" << 555 << false;
    QTest::newRow("archive") << "/archive/1?from=1700000000&to=1700003600&video=%1&trust=1"
                             << "archive_main"
                             << "tok-arch" << 0 << true;
}

void TestTrassirResolve::streams()
{
    QFETCH(QString, tail);
    QFETCH(QString, stream);
    QFETCH(QString, token);
    QFETCH(int, videoPort);
    QFETCH(bool, archive);
    START_FAKE(fake);
    const int video = videoPort ? videoPort : fake->videoPort();
    const Trassir::Resolved resolved = resolveOff(pseudoFor(*fake, tail.arg(fake->videoPort())));
    QCOMPARE(resolved.error, QString());
    QCOMPARE(resolved.url, QStringLiteral("rtsp://127.0.0.1:%1/%2").arg(video).arg(token));

    const auto asked = fake->sdk().requests(QStringLiteral("/get_video"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].item(QStringLiteral("stream")), stream);
    QCOMPARE(asked[0].item(QStringLiteral("container")), QStringLiteral("rtsp"));
    QCOMPARE(asked[0].item(QStringLiteral("channel")), QStringLiteral("guid-1"));
    QCOMPARE(resolved.trust, archive);
    QCOMPARE(resolved.playCmd,
             archive ? QStringLiteral("https://127.0.0.1:%1/archive_command?command=play"
                                      "&start=1700000000&stop=1700003600&speed=1&sid=sid-1"
                                      "&token=tok-arch")
                           .arg(fake->port())
                     : QString());
    QCOMPARE(fake->logins(), 1);
    QVERIFY(fake->commands().isEmpty()); // the command waits for afterOpen
}

void TestTrassirResolve::defaultSdkPort()
{
    START_FAKE(fake, kDefaultSdkPort);
    QUrl url(pseudoFor(*fake, QStringLiteral("/live/1?stream=main&trust=1")));
    url.setPort(-1);
    const Trassir::Resolved resolved = resolveOff(url.toString(QUrl::FullyEncoded));
    QCOMPARE(resolved.error, QString());
    QCOMPARE(resolved.url, QStringLiteral("rtsp://127.0.0.1:555/tok-main"));
}

void TestTrassirResolve::passwordsRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("at colon slash") << "a@b:c/d";
    QTest::newRow("percent") << "100%25 %41%";
    QTest::newRow("query characters") << "#?&=+ пароль";
}

// What goes into liveUrl comes out at the server's login exactly.
void TestTrassirResolve::passwordsRoundTrip()
{
    QFETCH(QString, password);
    START_FAKE(fake);
    fake->password = password;
    DeviceInfo device;
    device.vendor = QStringLiteral("trassir_server");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = fake->port();
    device.rtspPort = fake->videoPort();
    device.user = QStringLiteral("op:er@tor");
    fake->user = device.user;
    device.password = password;
    device.trustSelfSigned = true;
    const Trassir::Resolved resolved = resolveOff(Trassir::liveUrl(device, 1, true));
    QCOMPARE(resolved.error, QString());
    QCOMPARE(resolved.url, QStringLiteral("rtsp://127.0.0.1:%1/tok-main").arg(fake->videoPort()));
    QCOMPARE(fake->sdk().requests(QStringLiteral("/login")).at(0).item(QStringLiteral("password")),
             password);
}

void TestTrassirResolve::playCommandAfterOpen()
{
    START_FAKE(fake);
    const Trassir::Resolved live =
        resolveOff(pseudoFor(*fake, QStringLiteral("/live/1?stream=main&trust=1")));
    const Trassir::Resolved archive =
        resolveOff(pseudoFor(*fake, QStringLiteral("/archive/1?from=10&to=20&trust=1")));
    QVERIFY(!live.url.isEmpty() && !archive.url.isEmpty());
    const int before = fake->sdk().requests().size();

    // Nothing for a live stream.
    runOffThread([&] { Trassir::afterOpen(live, nullptr); }, kCallMs);
    QCOMPARE(fake->sdk().requests().size(), before);

    // A set cancel flag: nothing reaches the server.
    std::atomic<bool> cancel{true};
    runOffThread([&] { Trassir::afterOpen(archive, &cancel); }, kCallMs);
    QVERIFY(fake->commands().isEmpty());

    // The certificate check follows the address's trust.
    Trassir::Resolved checked = archive;
    checked.trust = false;
    runOffThread([&] { Trassir::afterOpen(checked, nullptr); }, kCallMs);
    QVERIFY(fake->commands().isEmpty());

    runOffThread([&] { Trassir::afterOpen(archive, nullptr); }, kCallMs);
    const auto sent = fake->sdk().requests(QStringLiteral("/archive_command"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].query, QStringLiteral("command=play&start=10&stop=20&speed=1&sid=sid-1"
                                           "&token=tok-arch"));
}

void TestTrassirResolve::echdHandedOn()
{
    FakeEchdServer echd;
    echd.cameras = {{QStringLiteral("cam-1"), 1, QStringLiteral("Вход"),
                     QStringLiteral("rtsp://127.0.0.1:8554/live/cam-1"), QString()}};
    QVERIFY(echd.listen());
    QVERIFY(Trassir::isPseudo(QStringLiteral("echd://127.0.0.1/live/1")));
    const Trassir::Resolved resolved =
        resolveOff(QStringLiteral("echd://127.0.0.1:%1/live/1").arg(echd.port()));
    QCOMPARE(resolved.error, QString());
    QCOMPARE(resolved.url, QStringLiteral("rtsp://127.0.0.1:8554/live/cam-1"));
    QVERIFY(resolved.playCmd.isEmpty());
    QVERIFY(!resolved.trust);

    const Trassir::Resolved missing =
        resolveOff(QStringLiteral("echd://127.0.0.1:%1/live/7").arg(echd.port()));
    QVERIFY(missing.url.isEmpty());
    QCOMPARE(missing.error, QStringLiteral("ЕЦХД API: на сервере нет канала 7"));
}

QTEST_GUILESS_MAIN(TestTrassirResolve)
#include "tst_TrassirResolve.moc"
