#include "common/OffThread.h"
#include "common/SilentListener.h"
#include "fakes/FakeXmeyeRecorder.h"
#include "protocols/XmeyeConnection.h"

#include <QtTest>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kShortTimeoutMs = 2500;
const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("admin");
// The hash of "admin", worked out by hand from its MD5 (not by the product).
const QString kPasswordHash = QStringLiteral("6QNMIQGe");

using Fault = FakeXmeyeRecorder::Fault;

} // namespace

Q_DECLARE_METATYPE(FakeXmeyeRecorder::Fault)

// The DVRIP connection against the fake recorder: framing both ways, the
// login and its texts, the password hash, and how a command survives or
// fails on a misbehaving peer.
class tst_XmeyeConnection : public QObject {
    Q_OBJECT

private slots:
    void init();
    void sofiaHash_data();
    void sofiaHash();
    void parseBody_data();
    void parseBody();
    void loginAndFraming();
    void aliveInterval_data();
    void aliveInterval();
    void loginTexts_data();
    void loginTexts();
    void commandOnFaultyPeer_data();
    void commandOnFaultyPeer();
    void openFailures_data();
    void openFailures();
    void cancelWhileConnecting();

private:
    // Opens and logs in on a worker thread; the fake answers from this one.
    bool connectAndLogin(Xmeye::Connection &connection, QString *error,
                         QJsonObject *reply = nullptr);

    std::unique_ptr<FakeXmeyeRecorder> fake;
};

void tst_XmeyeConnection::init()
{
    fake = std::make_unique<FakeXmeyeRecorder>();
    fake->user = kUser;
    fake->passwordHash = kPasswordHash;
    QVERIFY(fake->listen());
}

bool tst_XmeyeConnection::connectAndLogin(Xmeye::Connection &connection, QString *error,
                                          QJsonObject *reply)
{
    bool ok = false;
    runOffThread(
        [&] {
            ok = connection.open(QStringLiteral("127.0.0.1"), fake->port(), nullptr, error) &&
                 connection.login(kUser, kPassword, nullptr, error, reply);
        },
        kWaitMs);
    return ok;
}

void tst_XmeyeConnection::sofiaHash_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("hash");
    QTest::newRow("empty: the MD5 of no bytes") << ""
                                                << "tlJwpbo6";
    QTest::newRow("admin") << "admin"
                           << "6QNMIQGe";
    QTest::newRow("digits") << "123456"
                            << "nTBCS19C";
    QTest::newRow("Cyrillic, as UTF-8") << "пароль"
                                        << "iigYAvIp";
}

void tst_XmeyeConnection::sofiaHash()
{
    QFETCH(QString, password);
    QTEST(Xmeye::sofiaHash(password), "hash");
}

void tst_XmeyeConnection::parseBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("ret");
    QTest::newRow("trailing newline and zero") << QByteArray("{\"Ret\":100}\n\0", 13) << 100;
    QTest::newRow("mixed trailing bytes") << QByteArray("{\"Ret\":515}\0\n\0\n\n", 16) << 515;
    QTest::newRow("empty body") << QByteArray() << -1;
    QTest::newRow("an array is no object") << QByteArray("[1]\n") << -1;
    QTest::newRow("garbage") << QByteArray("\x01\x02") << -1;
}

void tst_XmeyeConnection::parseBody()
{
    QFETCH(QByteArray, body);
    QTEST(Xmeye::parseBody(body).value(QStringLiteral("Ret")).toInt(-1), "ret");
}

void tst_XmeyeConnection::loginAndFraming()
{
    fake->loginFacts = {{QStringLiteral("ChannelNum"), 4}};
    Xmeye::Connection connection;
    QString error;
    QJsonObject reply;
    QVERIFY2(connectAndLogin(connection, &error, &reply), qPrintable(error));
    QCOMPARE(connection.sessionId(), 26u);
    QCOMPARE(connection.sid(), QStringLiteral("0x0000001A"));
    QCOMPARE(reply.value(QStringLiteral("ChannelNum")).toInt(), 4);

    QJsonObject answer;
    runOffThread(
        [&] {
            answer =
                connection.command(1020, {{"Name", "SystemInfo"}, {"SessionID", connection.sid()}},
                                   nullptr, Xmeye::kCommandTimeoutMs);
        },
        kWaitMs);
    QVERIFY(Xmeye::okRet(answer));

    const QVector<FakeXmeyeRecorder::Message> sent = fake->messages();
    QCOMPARE(sent.size(), 2);
    // The login: exactly the four members, the hash for the password.
    QCOMPARE(sent[0].id, quint16(1000));
    QCOMPARE(sent[0].session, 0u);
    QCOMPARE(sent[0].sequence, 0u);
    QCOMPARE(sent[0].json, (QJsonObject{{"EncryptType", "MD5"},
                                        {"LoginType", "DVRIP-Web"},
                                        {"PassWord", kPasswordHash},
                                        {"UserName", kUser}}));
    // Compact JSON and the two closing bytes, counted in the length.
    QVERIFY(sent[0].body.endsWith(QByteArray("}\n\0", 3)));
    QVERIFY(!sent[0].body.contains(' '));
    // The next request carries the session and the next sequence number.
    QCOMPARE(sent[1].id, quint16(1020));
    QCOMPARE(sent[1].session, 26u);
    QCOMPARE(sent[1].sequence, 1u);
    QCOMPARE(sent[1].json.value("SessionID").toString(), QStringLiteral("0x0000001A"));
}

void tst_XmeyeConnection::aliveInterval_data()
{
    QTest::addColumn<QJsonValue>("given");
    QTest::addColumn<int>("interval");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 20;
    QTest::newRow("3 is raised to 5") << QJsonValue(3) << 5;
    QTest::newRow("5") << QJsonValue(5) << 5;
    QTest::newRow("30") << QJsonValue(30) << 30;
}

void tst_XmeyeConnection::aliveInterval()
{
    QFETCH(QJsonValue, given);
    fake->aliveInterval = given;
    Xmeye::Connection connection;
    QString error;
    QVERIFY2(connectAndLogin(connection, &error), qPrintable(error));
    QTEST(connection.aliveInterval(), "interval");
}

void tst_XmeyeConnection::loginTexts_data()
{
    QTest::addColumn<int>("ret");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("error");
    const Fault none = Fault::None;
    QTest::newRow("150 is success") << 150 << kPassword << none << "";
    QTest::newRow("515 is success") << 515 << kPassword << none << "";
    QTest::newRow("wrong password") << 100 << "nope" << none << "XMeye: неверный пароль";
    QTest::newRow("205") << 205 << kPassword << none
                         << "XMeye: пользователь заблокирован (много неверных попыток)";
    QTest::newRow("206") << 206 << kPassword << none << "XMeye: пользователь не найден";
    QTest::newRow("207") << 207 << kPassword << none
                         << "XMeye: пользователь уже вошёл с другого места";
    QTest::newRow("any other") << 999 << kPassword << none << "XMeye: ошибка 999";
    QTest::newRow("no answer: the device hangs up")
        << 100 << kPassword << Fault::Disconnect << "XMeye: нет ответа";
}

void tst_XmeyeConnection::loginTexts()
{
    QFETCH(int, ret);
    QFETCH(QString, password);
    QFETCH(Fault, fault);
    QFETCH(QString, error);
    fake->loginRet = ret;
    fake->fault = fault;
    fake->faultOn = 1000;
    Xmeye::Connection connection;
    QString text;
    bool ok = false;
    runOffThread(
        [&] {
            ok = connection.open(QStringLiteral("127.0.0.1"), fake->port(), nullptr, &text) &&
                 connection.login(kUser, password, nullptr, &text);
        },
        kWaitMs);
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(text, error);
}

void tst_XmeyeConnection::commandOnFaultyPeer_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("padTo");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("ret");
    const int shortMs = kShortTimeoutMs;
    const int fullMs = Xmeye::kCommandTimeoutMs;
    QTest::newRow("silence until the deadline") << Fault::Silence << 0 << 0 << shortMs << 101;
    QTest::newRow("silence before the header only starts a new cycle")
        << Fault::None << 0 << 1500 << fullMs << 100;
    QTest::newRow("a partial header, then silence")
        << Fault::PartialHeader << 0 << 0 << shortMs << 101;
    QTest::newRow("a first byte other than 0xFF")
        << Fault::BadFirstByte << 0 << 0 << shortMs << 101;
    QTest::newRow("16 MiB + 1 announced") << Fault::Oversize << 0 << 0 << shortMs << 101;
    QTest::newRow("exactly 16 MiB is accepted")
        << Fault::None << int(Xmeye::kMaxBody) << 0 << fullMs << 100;
    QTest::newRow("foreign ids before the reply are skipped")
        << Fault::ForeignFirst << 0 << 0 << shortMs << 100;
    QTest::newRow("the device hangs up") << Fault::Disconnect << 0 << 0 << shortMs << 101;
    // A byte per 20 ms: the reply is in within the deadline.
    QTest::newRow("a slow drip that ends in time") << Fault::SlowDrip << 0 << 0 << fullMs << 100;
    // A megabyte a byte at a time would take hours; every byte keeps the
    // line busy, but the deadline holds for the whole exchange.
    QTest::newRow("a huge body dripped: the deadline")
        << Fault::SlowDrip << 1024 * 1024 << 0 << shortMs << 101;
}

void tst_XmeyeConnection::commandOnFaultyPeer()
{
    QFETCH(Fault, fault);
    QFETCH(int, padTo);
    QFETCH(int, delayMs);
    QFETCH(int, timeoutMs);
    Xmeye::Connection connection;
    QString error;
    QVERIFY2(connectAndLogin(connection, &error), qPrintable(error));
    fake->fault = fault;
    fake->faultOn = 1020;
    fake->padReplyTo = padTo;
    fake->replyDelayMs = delayMs;
    QJsonObject answer;
    // A command that outlives its deadline is stopped by the test, and fails.
    std::atomic<bool> stop{false};
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&stop] { stop = true; });
    watchdog.start(kWaitMs);
    const bool inTime = runOffThread(
        [&] {
            answer = connection.command(
                1020, {{"Name", "SystemInfo"}, {"SessionID", connection.sid()}}, &stop, timeoutMs);
        },
        kWaitMs);
    QVERIFY2(inTime && !stop, "the command ran past its deadline");
    QTEST(answer.value(QStringLiteral("Ret")).toInt(), "ret");
    if (answer.value(QStringLiteral("Ret")).toInt() == 101)
        QCOMPARE(answer.size(), 1);
}

void tst_XmeyeConnection::openFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<QString>("error");
    QTest::newRow("a closed port") << "127.0.0.1" << true
                                   << "XMeye: нет подключения к 127.0.0.1:%1 (порт DVRIP закрыт "
                                      "или устройство недоступно)";
    QTest::newRow("a name that does not resolve")
        << "device.invalid" << false << "XMeye: адрес device.invalid не найден";
}

void tst_XmeyeConnection::openFailures()
{
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);
    QFETCH(QString, error);
    int port = Xmeye::kPort;
    if (refusedPort) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort(); // closed again below
    }
    Xmeye::Connection connection;
    QString text;
    QVERIFY(!connection.open(host, port, nullptr, &text));
    QCOMPARE(text, refusedPort ? error.arg(port) : error);
    QVERIFY(!connection.isOpen());
    QVERIFY(!connection.send(1006, "{}"));
}

void tst_XmeyeConnection::cancelWhileConnecting()
{
    SilentListener silent("127.0.0.31");
    QVERIFY(silent.ok);
    std::atomic<bool> cancel{false};
    Xmeye::Connection connection;
    QString text;
    bool ok = true;
    std::thread worker(
        [&] { ok = connection.open(QStringLiteral("127.0.0.31"), silent.port, &cancel, &text); });
    QTest::qWait(300); // the outcome is the same whether the connect began or not
    cancel = true;
    worker.join();
    QVERIFY(!ok);
    QCOMPARE(text, QStringLiteral("XMeye: нет подключения к 127.0.0.31:%1 (порт DVRIP закрыт или "
                                  "устройство недоступно)")
                       .arg(silent.port));
}

QTEST_GUILESS_MAIN(tst_XmeyeConnection)
#include "tst_XmeyeConnection.moc"
