#include "common/OffThread.h"
#include "fakes/FakeTrassirServer.h"
#include "protocols/Trassir.h"
#include "protocols/TrassirSdk.h"

#include <QJsonArray>
#include <QtTest>

#include <atomic>

using namespace Trassir::Sdk;

namespace {

constexpr int kCallMs = 30000;
constexpr qint64 kUsPerMs = 1000;
constexpr qint64 kStart = 1000000000000; // any moment well past zero ("never logged in")
constexpr qint64 kCacheExpiredMs = 15 * 60 * 1000; // past the sessions' 14-minute reuse
const QString kLoginText = QStringLiteral(
    "TRASSIR: неверный логин/пароль (нужен пользователь с правом входа с мобильных/веб)");

// The login cache's clock: it moves only when the adapter sleeps or a test
// says so; a sleep may set a cancel flag after a number of slices.
std::atomic<qint64> g_now{kStart};
std::atomic<qint64> g_sleptMs{0};
std::atomic<int> g_cancelAfterSlices{-1};
std::atomic<bool> *g_cancelFlag = nullptr;

qint64 fakeNow()
{
    return g_now;
}

void fakeSleep(int ms)
{
    g_sleptMs += ms;
    g_now += ms * kUsPerMs;
    if (g_cancelAfterSlices > 0 && --g_cancelAfterSlices == 0)
        *g_cancelFlag = true;
}

void advanceMs(qint64 ms)
{
    g_now += ms * kUsPerMs;
}

Server serverFor(const FakeTrassirServer &fake, bool trust = true)
{
    Server server;
    server.host = QStringLiteral("127.0.0.1");
    server.base = QStringLiteral("https://127.0.0.1:%1").arg(fake.port());
    server.videoPort = fake.videoPort();
    server.user = fake.user;
    server.password = fake.password;
    server.trust = trust;
    return server;
}

struct Login {
    bool ok = false;
    Session session;
    QString error;
};

Login login(const Server &server, bool fresh, const std::atomic<bool> *cancel = nullptr)
{
    Login result;
    runOffThread(
        [&] { result.ok = session(server, &result.session, &result.error, cancel, fresh); },
        kCallMs);
    return result;
}

} // namespace

// The SDK client's base: JSON reading and texts as tables, then the login
// cache on a fake clock against a fake server over HTTPS: reuse for 14
// minutes from the last use, logins 5.5 s apart, the cancelled wait, the key
// that includes the password, the one forced re-login of a request, the
// channel list and its guid lookup, and the certificate check.
class TestTrassirSdk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void parseJson_data();
    void parseJson();
    void okResult_data();
    void okResult();
    void errorTexts_data();
    void errorTexts();
    void sidReusedWhileInUse();
    void loginsSpacedFromPreviousStart();
    void cancelEndsTheWait();
    void passwordIsPartOfTheKey();
    void lockNotHeldAcrossRequest();
    void callRetriesOnceOnSidError_data();
    void callRetriesOnceOnSidError();
    void callAppendsSid();
    void channelsAndGuids();
    void emptyCachedListLogsInAgain();
    void replyShapes_data();
    void replyShapes();
    void certificateCheck();

private:
    std::unique_ptr<FakeTrassirServer> startFake();
};

void TestTrassirSdk::initTestCase()
{
    setClockForTest(&fakeNow, &fakeSleep);
}

void TestTrassirSdk::init()
{
    // A fake of an earlier test may have had this test's port, and the login
    // cache is keyed by address: whatever it cached then has long expired.
    advanceMs(kCacheExpiredMs);
    g_sleptMs = 0;
    g_cancelAfterSlices = -1;
}

void TestTrassirSdk::cleanupTestCase()
{
    setClockForTest(nullptr, nullptr);
}

std::unique_ptr<FakeTrassirServer> TestTrassirSdk::startFake()
{
    auto fake = std::make_unique<FakeTrassirServer>();
    QString why;
    if (!fake->start(&why))
        return nullptr;
    return fake;
}

#define START_FAKE(name)                                                                           \
    const std::unique_ptr<FakeTrassirServer> name = startFake();                                   \
    if (!name)                                                                                     \
        QSKIP("no TLS server here (Qt without TLS or no openssl tool)");

void TestTrassirSdk::parseJson_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("plain") << QByteArray(R"({"sid":"a"})") << "sid" << QVariant("a");
    QTest::newRow("wrapped") << QByteArray("/* head */{\"sid\":\"a\"}/* tail */") << "sid"
                             << QVariant("a");
    QTest::newRow("between members")
        << QByteArray("{\"x\":1,/* one */\"sid\":/* two */\"b\"}") << "sid" << QVariant("b");
    QTest::newRow("over lines") << QByteArray("/*\n * SDK\n */\n{\"sid\":\"c\"}") << "sid"
                                << QVariant("c");
    // The shortest match: the text between two comments stays.
    QTest::newRow("two on a line")
        << QByteArray("/* a */{\"sid\":\"d\"}/* b */") << "sid" << QVariant("d");
    QTest::newRow("up to a NUL") << QByteArray("{\"sid\":\"e\"}\0garbage", 19) << "sid"
                                 << QVariant("e");
    QTest::newRow("not JSON") << QByteArray("<html>") << "sid" << QVariant();
    QTest::newRow("unclosed comment") << QByteArray("/* {\"sid\":\"f\"}") << "sid" << QVariant();
}

void TestTrassirSdk::parseJson()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, member);
    QFETCH(QVariant, value);
    const QJsonDocument document = Trassir::Sdk::parseJson(bytes);
    QCOMPARE(document.object().value(member).toVariant(), value);
}

void TestTrassirSdk::okResult_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::newRow("number") << QByteArray(R"({"success":1})") << true;
    QTest::newRow("fraction") << QByteArray(R"({"success":1.0})") << true;
    QTest::newRow("text") << QByteArray(R"({"success":"1"})") << true;
    QTest::newRow("true") << QByteArray(R"({"success":true})") << true;
    QTest::newRow("zero") << QByteArray(R"({"success":0})") << false;
    QTest::newRow("false") << QByteArray(R"({"success":false})") << false;
    QTest::newRow("text true") << QByteArray(R"({"success":"true"})") << false;
    QTest::newRow("two") << QByteArray(R"({"success":2})") << false;
    QTest::newRow("missing") << QByteArray(R"({"sid":"x"})") << false;
}

void TestTrassirSdk::okResult()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QCOMPARE(Trassir::Sdk::okResult(QJsonDocument::fromJson(reply).object()), ok);
}

void TestTrassirSdk::errorTexts_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    QTest::newRow("password") << QByteArray(R"({"success":0,"error_code":"wrong password"})")
                              << kLoginText;
    QTest::newRow("user") << QByteArray(R"({"error_code":"USER is blocked"})") << kLoginText;
    QTest::newRow("other code") << QByteArray(R"({"error_code":"channel not found"})")
                                << "TRASSIR: channel not found";
    QTest::newRow("numeric code") << QByteArray(R"({"error_code":42})") << "TRASSIR: 42";
    QTest::newRow("no code") << QByteArray(R"({"success":0})") << "запасной";
}

void TestTrassirSdk::errorTexts()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    QCOMPARE(sdkError(QJsonDocument::fromJson(reply).object(), QStringLiteral("запасной")), text);
}

void TestTrassirSdk::sidReusedWhileInUse()
{
    START_FAKE(fake);
    const Server server = serverFor(*fake);
    const Login first = login(server, false);
    QVERIFY2(first.ok, qPrintable(first.error));
    QCOMPARE(fake->logins(), 1);

    // Steady use keeps the sid, however long it lasts in all.
    for (int i = 0; i < 3; ++i) {
        advanceMs(14 * 60 * 1000 - 1);
        const Login again = login(server, false);
        QVERIFY(again.ok);
        QCOMPARE(again.session.sid, first.session.sid);
    }
    QCOMPARE(fake->logins(), 1);
    QCOMPARE(fake->sdk().requests().size(), 2); // the login and its channel list, nothing since

    // Fourteen minutes idle: a new login.
    advanceMs(14 * 60 * 1000);
    const Login late = login(server, false);
    QVERIFY(late.ok);
    QCOMPARE(fake->logins(), 2);
    QVERIFY(late.session.sid != first.session.sid);
    QCOMPARE(g_sleptMs.load(), 0); // long past the spacing
}

void TestTrassirSdk::loginsSpacedFromPreviousStart()
{
    START_FAKE(fake);
    const Server server = serverFor(*fake);
    QVERIFY(login(server, true).ok);
    QCOMPARE(g_sleptMs.load(), 0); // a key's first login does not wait

    QVERIFY(login(server, true).ok);
    QCOMPARE(g_sleptMs.load(), 5500);
    QCOMPARE(fake->logins(), 2);

    // Counted from the previous attempt's start, failed ones included.
    g_sleptMs = 0;
    fake->password = QStringLiteral("changed");
    const Login refused = login(server, true);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.error, kLoginText);
    QCOMPARE(g_sleptMs.load(), 5500);
    advanceMs(2000);
    g_sleptMs = 0;
    QVERIFY(!login(server, true).ok);
    QCOMPARE(g_sleptMs.load(), 3500);
    QCOMPARE(fake->logins(), 4);
}

void TestTrassirSdk::cancelEndsTheWait()
{
    START_FAKE(fake);
    const Server server = serverFor(*fake);
    QVERIFY(login(server, true).ok);

    std::atomic<bool> cancel{false};
    g_cancelFlag = &cancel;
    g_cancelAfterSlices = 3;
    Login waited;
    waited.error = QStringLiteral("untouched");
    runOffThread(
        [&] { waited.ok = session(server, &waited.session, &waited.error, &cancel, true); },
        kCallMs);
    QVERIFY(!waited.ok);
    QCOMPARE(waited.error, QStringLiteral("untouched"));
    QCOMPARE(g_sleptMs.load(), 150); // no slice after the flag was set
    QCOMPARE(fake->logins(), 1);
}

void TestTrassirSdk::passwordIsPartOfTheKey()
{
    START_FAKE(fake);
    const Server good = serverFor(*fake);
    QVERIFY(login(good, false).ok);

    Server wrong = good;
    wrong.password = QStringLiteral("guess");
    const Login intruder = login(wrong, false);
    QVERIFY(!intruder.ok);
    QCOMPARE(intruder.error, kLoginText);
    QCOMPARE(fake->logins(), 2);
    QCOMPARE(g_sleptMs.load(), 0); // another key: no spacing either
    QVERIFY(!key(good).contains(good.password));
    QVERIFY(key(good) != key(wrong));
}

void TestTrassirSdk::lockNotHeldAcrossRequest()
{
    START_FAKE(hanging);
    START_FAKE(other);
    hanging->sdk().script(QStringLiteral("/login"), {FakeHttpServer::kHang});

    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    Login stuck;
    std::thread worker([&] {
        stuck.ok = session(serverFor(*hanging), &stuck.session, &stuck.error, &cancel, true);
        done = true;
    });
    QTRY_COMPARE(hanging->logins(), 1);
    // The hanging login does not keep another server from logging in.
    QVERIFY(login(serverFor(*other), true).ok);
    QVERIFY(!done);
    cancel = true;
    QTRY_VERIFY(done.load());
    worker.join();
    QVERIFY(!stuck.ok);
    QVERIFY2(stuck.error.startsWith(QStringLiteral("TRASSIR SDK недоступен (")),
             qPrintable(stuck.error));
}

void TestTrassirSdk::callRetriesOnceOnSidError_data()
{
    QTest::addColumn<int>("sidErrors");
    QTest::addColumn<bool>("ok");
    QTest::newRow("once") << 1 << true;
    QTest::newRow("twice") << 2 << false;
}

void TestTrassirSdk::callRetriesOnceOnSidError()
{
    QFETCH(int, sidErrors);
    QFETCH(bool, ok);
    START_FAKE(fake);
    const Server server = serverFor(*fake);
    QVERIFY(login(server, false).ok);
    fake->sidErrors = sidErrors;

    QJsonObject reply;
    QString error;
    runOffThread(
        [&] {
            reply =
                call(server, QStringLiteral("/get_video?channel=guid-1&container=rtsp&stream=main"),
                     &error, nullptr);
        },
        kCallMs);
    QCOMPARE(reply.value(QStringLiteral("token")).toString(),
             ok ? QStringLiteral("h264") : QString());
    QCOMPARE(error, ok ? QString() : QStringLiteral("TRASSIR: invalid sid"));
    QCOMPARE(fake->logins(), 2); // exactly one forced re-login
    QCOMPARE(fake->sdk().requests(QStringLiteral("/get_video")).size(), 2);
    QCOMPARE(g_sleptMs.load(), 5500); // spaced from the first login
}

void TestTrassirSdk::callAppendsSid()
{
    START_FAKE(fake);
    const Server server = serverFor(*fake);
    QString error;
    runOffThread(
        [&] {
            call(server, QStringLiteral("/archive_command?command=stop&token=t"), &error, nullptr);
            call(server, QStringLiteral("/archive_command"), &error, nullptr);
        },
        kCallMs);
    const auto requests = fake->sdk().requests(QStringLiteral("/archive_command"));
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].target, QByteArray("/archive_command?command=stop&token=t&sid=sid-1"));
    QCOMPARE(requests[1].target, QByteArray("/archive_command?sid=sid-1"));
}

void TestTrassirSdk::channelsAndGuids()
{
    START_FAKE(fake);
    fake->channels = {{QStringLiteral("g-a"), QStringLiteral("Ворота"), true},
                      {QStringLiteral(""), QStringLiteral("без guid")},
                      {QStringLiteral("g-b"), QStringLiteral("Склад")},
                      {QStringLiteral("g-c"), QStringLiteral("Двор")}};
    DeviceInfo device;
    device.vendor = QStringLiteral("trassir_server");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = fake->port();
    device.user = fake->user;
    device.password = fake->password;
    device.trustSelfSigned = true;

    // Local channels first, then remote ones; entries without a guid skipped.
    QPair<QString, QStringList> names;
    runOffThread([&] { names = Trassir::channels(device); }, kCallMs);
    QCOMPARE(names.first, QString());
    QCOMPARE(names.second, (QStringList{QStringLiteral("Склад"), QStringLiteral("Двор"),
                                        QStringLiteral("Ворота")}));

    const Server server = serverOf(device);
    struct Case {
        int channel;
        QString guid;
        QString error;
    };
    const QString missing = QStringLiteral("TRASSIR: канала %1 нет на сервере (каналов: 3)");
    for (const Case &c :
         {Case{1, QStringLiteral("g-b"), QString()}, Case{3, QStringLiteral("g-a"), QString()},
          Case{0, QString(), missing.arg(0)}, Case{-1, QString(), missing.arg(-1)},
          Case{4, QString(), missing.arg(4)}}) {
        QString error;
        QString guid;
        runOffThread([&] { guid = guidOf(server, c.channel, &error, nullptr); }, kCallMs);
        QCOMPARE(guid, c.guid);
        QCOMPARE(error, c.error);
    }
    QCOMPARE(fake->logins(), 1); // channels() logged in; the lookups used its sid

    // channels() always logs in anew, and says when the user sees nothing.
    fake->channels.clear();
    runOffThread([&] { names = Trassir::channels(device); }, kCallMs);
    QCOMPARE(names.first, QStringLiteral("TRASSIR: у пользователя нет доступных каналов"));
    QVERIFY(names.second.isEmpty());
    QCOMPARE(fake->logins(), 2);

    device.password = QStringLiteral("wrong");
    runOffThread([&] { names = Trassir::channels(device); }, kCallMs);
    QCOMPARE(names.first, kLoginText);
}

// A channel list lost at login (here: a reply past the size cap) is asked
// for again by one new login, not reported as "no channels" for the sid's life.
void TestTrassirSdk::emptyCachedListLogsInAgain()
{
    START_FAKE(fake);
    fake->oversizedChannels = true;
    const Server server = serverFor(*fake);
    QString error;
    QString guid;
    runOffThread([&] { guid = guidOf(server, 1, &error, nullptr); }, kCallMs);
    QVERIFY(guid.isEmpty());
    QCOMPARE(error, QStringLiteral("TRASSIR: канала 1 нет на сервере (каналов: 0)"));
    QCOMPARE(fake->logins(), 1);

    fake->oversizedChannels = false;
    error.clear();
    runOffThread([&] { guid = guidOf(server, 1, &error, nullptr); }, kCallMs);
    QCOMPARE(guid, QStringLiteral("guid-1"));
    QCOMPARE(error, QString());
    QCOMPARE(fake->logins(), 2);
    QCOMPARE(g_sleptMs.load(), 5500);
}

void TestTrassirSdk::replyShapes_data()
{
    QTest::addColumn<int>("success");
    QTest::addColumn<bool>("commented");
    QTest::newRow("success as text") << int(FakeTrassirServer::Success::Text) << false;
    QTest::newRow("success as true") << int(FakeTrassirServer::Success::Bool) << false;
    QTest::newRow("commented") << int(FakeTrassirServer::Success::Number) << true;
}

void TestTrassirSdk::replyShapes()
{
    QFETCH(int, success);
    QFETCH(bool, commented);
    START_FAKE(fake);
    fake->success = FakeTrassirServer::Success(success);
    fake->commented = commented;
    QString error;
    QString guid;
    runOffThread([&] { guid = guidOf(serverFor(*fake), 1, &error, nullptr); }, kCallMs);
    QCOMPARE(guid, QStringLiteral("guid-1"));
    QCOMPARE(error, QString());
}

void TestTrassirSdk::certificateCheck()
{
    START_FAKE(fake);
    // Verified: the self-signed certificate is refused, with the hint.
    const Login checked = login(serverFor(*fake, false), true);
    QVERIFY(!checked.ok);
    QVERIFY2(checked.error.startsWith(QStringLiteral("TRASSIR SDK недоступен (")) &&
                 checked.error.endsWith(
                     QStringLiteral("). Если на сервере самоподписанный сертификат — включите "
                                    "«Доверять сертификату сервера» в настройках устройства. "
                                    "Также проверьте порт SDK и что SDK включён")),
             qPrintable(checked.error));
    QCOMPARE(fake->logins(), 0); // nothing reached the server

    // Trusted but nobody there: the short text.
    Server closed = serverFor(*fake, true);
    closed.base = QStringLiteral("https://127.0.0.1:%1").arg(fake->videoPort());
    fake->video().close();
    const Login refused = login(closed, true);
    QVERIFY(!refused.ok);
    QVERIFY2(refused.error.endsWith(
                 QStringLiteral("). Проверьте порт SDK и что SDK включён на сервере")),
             qPrintable(refused.error));
    QVERIFY(!refused.error.contains(fake->password));
}

QTEST_GUILESS_MAIN(TestTrassirSdk)
#include "tst_TrassirSdk.moc"
