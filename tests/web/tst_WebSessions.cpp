// Login, throttling and sessions on a clock the test moves.

#include "core/Crypto.h"
#include "web/RawHttp.h"
#include "web/WebFixture.h"

#include <QEventLoop>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

using RawHttp::Reply;

namespace {

const QString kAdmin = QStringLiteral("admin");
const QString kPassword = QStringLiteral(" secret ");
constexpr qint64 kLockMs = 300000;
constexpr qint64 kDayMs = 86400000;
constexpr int kHoldMs = 60000;

QJsonObject credentials(const QString &user, const QString &password)
{
    return QJsonObject{{QStringLiteral("user"), user}, {QStringLiteral("password"), password}};
}

// A login sent from a loopback address of its own, answered later.
class Pending {
public:
    Pending(const QString &from, quint16 port, const QString &password)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { raw += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::connected, [this, password] {
            const QByteArray request = RawHttp::request(
                "POST", "/api/login",
                QJsonDocument(credentials(kAdmin, password)).toJson(QJsonDocument::Compact));
            unsent = request.size();
            socket.write(request);
        });
        QObject::connect(&socket, &QTcpSocket::bytesWritten,
                         [this](qint64 bytes) { unsent -= bytes; });
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool sent() const { return unsent == 0; }
    bool done() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    RawHttp::Reply reply() const { return RawHttp::parse(raw, true); }

private:
    QTcpSocket socket;
    QByteArray raw;
    qint64 unsent = -1; // before the connection
};

// Password checks that wait until the test lets them go, with how many ran
// at once and on which thread. Shared with the checks, which may outlive
// the test function; whatever happens, the gate opens when the test ends.
struct HeldChecks {
    QSemaphore gate;
    std::atomic<int> inCheck{0};
    std::atomic<int> most{0};
    std::atomic<QThread *> thread{nullptr};

    static std::shared_ptr<HeldChecks> install(WebSessions &sessions)
    {
        auto held = std::make_shared<HeldChecks>();
        sessions.checks.verify = [held](const DeviceStore::User &u, const QString &password) {
            held->thread = QThread::currentThread();
            const int now = ++held->inCheck;
            int seen = held->most;
            while (now > seen && !held->most.compare_exchange_weak(seen, now)) {
            }
            // Bounded, so that a check wrongly run on the test's own thread
            // ends in a failure rather than a hang.
            held->gate.tryAcquire(1, kHoldMs);
            --held->inCheck;
            return Auth::verify(u, password);
        };
        return held;
    }
};

struct OpenAtEnd {
    std::shared_ptr<HeldChecks> held;
    ~OpenAtEnd() { held->gate.release(1000); }
};

// One login straight on the table, waited for.
int attempt(WebSessions &table, const QString &peer, const QByteArray &body = "{}")
{
    QObject requester;
    QEventLoop loop;
    int status = 0;
    table.login(peer, body, &requester, [&](const WebSessions::Login &login) {
        status = login.status;
        loop.quit();
    });
    if (status == 0) {
        QTimer::singleShot(RawHttp::kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return status;
}

} // namespace

class tst_WebSessions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { WebFixture::setUpSuite(); }

    void init()
    {
        stand = std::make_unique<WebFixture::Stand>();
        stand->addUser(kAdmin, QStringLiteral("admin"), kPassword);
        QVERIFY(stand->start());
    }

    void cleanup() { stand.reset(); }

    Reply login(const QString &user, const QString &password)
    {
        return RawHttp::post(stand->port(), "/api/login", credentials(user, password));
    }

    Reply state(const QByteArray &cookie)
    {
        return RawHttp::get(stand->port(), "/api/state", cookie);
    }

    // The name is trimmed and matched ignoring case, the password is not
    // trimmed; state and cookie show the stored name.
    void loginAnswerAndCookie()
    {
        const Reply r = login(QStringLiteral("  ADMIN "), kPassword);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value(QStringLiteral("user")).toString(), kAdmin);
        QCOMPARE(r.json().value(QStringLiteral("roleTitle")).toString(),
                 QStringLiteral("Администратор"));
        const QByteArray set = r.header("Set-Cookie");
        QVERIFY(set.startsWith("orv_session="));
        const QByteArray token = RawHttp::sessionCookie(r).mid(12);
        QCOMPARE(token.size(), 64);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                    .match(QString::fromLatin1(token))
                    .hasMatch());
        QVERIFY(set.endsWith("; Max-Age=604800; Path=/; HttpOnly; SameSite=Strict"));
        QCOMPARE(state(RawHttp::sessionCookie(r)).json().value(QStringLiteral("user")).toString(),
                 kAdmin);
        QCOMPARE(login(kAdmin, kPassword.trimmed()).status, 401);
    }

    void refusedLogins_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("user=admin");
        QTest::newRow("empty name") << QByteArray(R"({"user":"  ","password":" secret "})");
        QTest::newRow("name not a string") << QByteArray(R"({"user":1,"password":" secret "})");
        QTest::newRow("wrong password") << QByteArray(R"({"user":"admin","password":"x"})");
    }

    // Each refusal counts as a failure: four of them, then a fifth locks.
    void refusedLogins()
    {
        QFETCH(QByteArray, body);
        for (int i = 0; i < 5; ++i) {
            const Reply r =
                RawHttp::exchange(stand->port(), {RawHttp::request("POST", "/api/login", body)});
            QCOMPARE(r.status, 401);
            QCOMPARE(r.error(), QStringLiteral("Неверное имя пользователя или пароль"));
        }
        QCOMPARE(login(kAdmin, kPassword).status, 429);
    }

    // Five failures are all 401; the lock's minutes count down; nothing is
    // counted while locked; after the lock a new run of five starts.
    void lockSequence()
    {
        for (int i = 0; i < 4; ++i)
            QCOMPARE(login(kAdmin, QStringLiteral("bad")).status, 401);
        QCOMPARE(login(kAdmin, QStringLiteral("bad")).status, 401);
        const qint64 lockedAt = stand->clock;

        stand->clock = lockedAt + 1;
        Reply r = login(kAdmin, kPassword);
        QCOMPARE(r.status, 429);
        QCOMPARE(r.error(),
                 QStringLiteral("Слишком много неверных попыток. Повторите через 5 мин."));
        stand->clock = lockedAt + kLockMs - 1;
        r = login(kAdmin, QStringLiteral("bad"));
        QCOMPARE(r.status, 429);
        QCOMPARE(r.error(),
                 QStringLiteral("Слишком много неверных попыток. Повторите через 1 мин."));

        stand->clock = lockedAt + kLockMs;
        for (int i = 0; i < 4; ++i)
            QCOMPARE(login(kAdmin, QStringLiteral("bad")).status, 401);
        QCOMPARE(login(kAdmin, kPassword).status, 200);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(login(kAdmin, QStringLiteral("bad")).status, 401);
        QCOMPARE(login(kAdmin, kPassword).status, 200);
    }

    // Two users differing only in case: the first whose password matches.
    void firstMatchingUserWins()
    {
        stand->addUser(QStringLiteral("Admin"), QStringLiteral("operator"),
                       QStringLiteral("other"));
        QCOMPARE(login(QStringLiteral("ADMIN"), QStringLiteral("other"))
                     .json()
                     .value(QStringLiteral("user"))
                     .toString(),
                 QStringLiteral("Admin"));
        QCOMPARE(login(QStringLiteral("admin"), kPassword)
                     .json()
                     .value(QStringLiteral("user"))
                     .toString(),
                 kAdmin);
    }

    void noUsers()
    {
        stand->store.users.clear();
        QCOMPARE(login(kAdmin, kPassword).status, 503);
        QCOMPARE(state(QByteArray()).status, 503);
        // A POST without JSON gets its 400 first; static files are served.
        QCOMPARE(RawHttp::exchange(stand->port(),
                                   {RawHttp::request("POST", "/api/login", "{}", {}, "text/plain")})
                     .status,
                 400);
        QCOMPARE(RawHttp::get(stand->port(), "/").status, 200);
    }

    // The session slides with use; one left alone longer than its lifetime
    // is gone, removed by the housekeeping too.
    void slidingExpiry()
    {
        const QByteArray cookie = stand->login(kAdmin, kPassword);
        QVERIFY(!cookie.isEmpty());
        for (int day = 0; day < 10; ++day) {
            stand->clock += kDayMs;
            QCOMPARE(state(cookie).status, 200);
        }
        stand->clock += 7 * kDayMs + 1;
        QTRY_VERIFY_WITH_TIMEOUT(stand->server->logins.sessions.isEmpty(), 30000);
        QCOMPARE(state(cookie).status, 401);
    }

    // The first session cookie decides; logout ends every one sent.
    void twoCookies()
    {
        const QByteArray one = stand->login(kAdmin, kPassword);
        const QByteArray two = stand->login(kAdmin, kPassword);
        QCOMPARE(state("orv_session=unknown; " + one).status, 401);
        QCOMPARE(state(one + "; " + two).status, 200);
        const Reply out = RawHttp::post(stand->port(), "/api/logout", {}, one + "; x=1; " + two);
        QCOMPARE(out.status, 200);
        QVERIFY(out.header("Set-Cookie").startsWith("orv_session=; Max-Age=0; Path=/"));
        QCOMPARE(state(one).status, 401);
        QCOMPARE(state(two).status, 401);
    }

    void userChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("deleted") << QStringLiteral("delete");
        QTest::newRow("renamed") << QStringLiteral("rename");
        QTest::newRow("name case changed") << QStringLiteral("case");
        QTest::newRow("password changed") << QStringLiteral("password");
        QTest::newRow("password set again to the same") << QStringLiteral("same password");
    }

    // A password reset must shut out a stolen cookie, like a deleted user.
    void userChanges()
    {
        QFETCH(QString, change);
        const QByteArray cookie = stand->login(kAdmin, kPassword);
        QCOMPARE(state(cookie).status, 200);
        DeviceStore::User &u = stand->store.users.first();
        if (change == QLatin1String("delete"))
            stand->store.users.clear();
        else if (change == QLatin1String("rename"))
            u.name = QStringLiteral("boss");
        else if (change == QLatin1String("case"))
            u.name = QStringLiteral("Admin");
        else if (change == QLatin1String("password"))
            Auth::setPassword(u, QStringLiteral("new"));
        else
            Auth::setPassword(u, kPassword);
        if (stand->store.users.isEmpty())
            stand->addUser(QStringLiteral("other"), QStringLiteral("admin"), QStringLiteral("x"));
        const Reply r = state(cookie);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.error(), QStringLiteral("Нужен вход"));
    }

    // A changed role applies from the next request.
    void roleIsReadAgain()
    {
        const QByteArray cookie = stand->login(kAdmin, kPassword);
        stand->store.users.first().role = QStringLiteral("operator");
        QCOMPARE(state(cookie).json().value(QStringLiteral("roleTitle")).toString(),
                 QStringLiteral("Оператор"));
    }

    // Sessions and failures survive a stop and a start.
    void survivesRestart()
    {
        const QByteArray cookie = stand->login(kAdmin, kPassword);
        for (int i = 0; i < 5; ++i)
            login(kAdmin, QStringLiteral("bad"));
        stand->server->stop();
        QVERIFY(stand->start());
        QCOMPARE(state(cookie).status, 200);
        QCOMPARE(login(kAdmin, kPassword).status, 429);
    }

    // Past the bound one record gives way for each new address: never a
    // running lock, and of the others the one with the fewest failures,
    // least recently failed among equals.
    void failureTableIsBounded()
    {
        WebLimits limits;
        limits.maxFailureRecords = 3;
        limits.now = [this] { return stand->clock; };
        WebSessions table(&stand->store, limits);
        table.checks.verify = [](const DeviceStore::User &, const QString &) { return false; };
        for (int i = 0; i < 5; ++i)
            QCOMPARE(attempt(table, QStringLiteral("10.0.0.1")), 401);
        QCOMPARE(attempt(table, QStringLiteral("10.0.0.2")), 401);
        QCOMPARE(attempt(table, QStringLiteral("10.0.0.3")), 401);
        QCOMPARE(attempt(table, QStringLiteral("10.0.0.3")), 401);
        QCOMPARE(attempt(table, QStringLiteral("10.0.0.4")), 401);
        QCOMPARE(table.loginFailures.size(), 3);
        QVERIFY(!table.loginFailures.contains(QStringLiteral("10.0.0.2")));
        QCOMPARE(attempt(table, QStringLiteral("10.0.0.1")), 429);
        QCOMPARE(table.loginFailures.value(QStringLiteral("10.0.0.3")).count, 2);

        // Every record locked: the lock that ends soonest goes.
        stand->clock += 1000;
        for (int i = 0; i < 3; ++i)
            attempt(table, QStringLiteral("10.0.0.3"));
        stand->clock += 1000;
        for (int i = 0; i < 4; ++i)
            attempt(table, QStringLiteral("10.0.0.4"));
        QCOMPARE(attempt(table, QStringLiteral("10.0.0.5")), 401);
        QVERIFY(!table.loginFailures.contains(QStringLiteral("10.0.0.1")));
        QCOMPARE(attempt(table, QStringLiteral("10.0.0.3")), 429);
        QCOMPARE(attempt(table, QStringLiteral("10.0.0.4")), 429);
    }

    // An address close to its lock keeps its count while thousands of
    // others try once each.
    void failureCountSurvivesAFlood()
    {
        WebLimits limits;
        limits.now = [this] { return stand->clock; };
        WebSessions table(&stand->store, limits);
        table.checks.verify = [](const DeviceStore::User &, const QString &) { return false; };
        const QString attacker = QStringLiteral("10.1.0.1");
        for (int i = 0; i < 4; ++i)
            QCOMPARE(attempt(table, attacker), 401);
        for (int i = 0; i < limits.maxFailureRecords; ++i)
            QCOMPARE(attempt(table, QStringLiteral("10.2.%1.%2").arg(i / 256).arg(i % 256)), 401);
        QCOMPARE(table.loginFailures.size(), limits.maxFailureRecords);
        QCOMPARE(attempt(table, attacker), 401);
        QCOMPARE(attempt(table, attacker), 429);
    }

    // The check runs on another thread, while the GUI thread goes on
    // serving; the answer comes when it is done.
    void passwordIsCheckedOffTheGuiThread()
    {
        const OpenAtEnd held{HeldChecks::install(stand->server->logins)};
        Pending login(QStringLiteral("127.0.0.1"), stand->port(), kPassword);
        QTRY_VERIFY_WITH_TIMEOUT(held.held->thread.load() != nullptr, 30000);
        QVERIFY(held.held->thread.load() != QThread::currentThread());
        QCOMPARE(RawHttp::get(stand->port(), "/app.css").status, 200);
        QVERIFY(!login.done());
        held.held->gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(login.done(), 30000);
        QCOMPARE(login.reply().status, 200);
    }

    // A client that leaves while its password is checked gets no session
    // for the right password, and a wrong one still counts as a failure.
    void leftClientGetsNoSession_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("failures"); // with the one of the login after it
        QTest::newRow("right password") << kPassword << 1;
        QTest::newRow("wrong password") << QStringLiteral("bad") << 2;
    }
    void leftClientGetsNoSession()
    {
        QFETCH(QString, password);
        QFETCH(int, failures);
        const OpenAtEnd held{HeldChecks::install(stand->server->logins)};
        const QString from = QStringLiteral("127.0.0.2");
        auto gone = std::make_unique<Pending>(from, stand->port(), password);
        QTRY_VERIFY_WITH_TIMEOUT(held.held->inCheck.load() == 1, 30000);
        gone.reset();
        QTRY_VERIFY_WITH_TIMEOUT(stand->server->findChildren<QTcpSocket *>().isEmpty(), 30000);
        held.held->gate.release(2);

        // Logins of one address are judged in turn: the answer to the next
        // one comes after the check of the one before has ended.
        Pending next(from, stand->port(), QStringLiteral("bad"));
        QTRY_VERIFY_WITH_TIMEOUT(next.done(), 30000);
        QCOMPARE(next.reply().status, 401);
        QVERIFY(stand->server->logins.sessions.isEmpty());
        QCOMPARE(stand->server->logins.loginFailures.value(from).count, failures);
    }

    // An unknown name, an empty one and an unreadable body cost one check
    // of a real record's size, as a wrong password for a known name does.
    void unknownNamesCostACheck_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("known name, wrong password")
            << QByteArray(R"({"user":"admin","password":"x"})");
        QTest::newRow("unknown name") << QByteArray(R"({"user":"nobody","password":"x"})");
        QTest::newRow("empty name") << QByteArray(R"({"user":"","password":"x"})");
        QTest::newRow("not JSON") << QByteArray("user=admin");
    }
    void unknownNamesCostACheck()
    {
        QFETCH(QByteArray, body);
        std::atomic<int> checks{0};
        std::atomic<bool> fullRecords{true};
        stand->server->logins.checks.verify = [&](const DeviceStore::User &u,
                                                  const QString &password) {
            ++checks;
            if (QByteArray::fromBase64(u.salt.toLatin1()).size() != Crypto::kSaltSize ||
                QByteArray::fromBase64(u.hash.toLatin1()).size() != Crypto::kKeySize)
                fullRecords = false;
            return Auth::verify(u, password);
        };
        const Reply r =
            RawHttp::exchange(stand->port(), {RawHttp::request("POST", "/api/login", body)});
        QCOMPARE(r.status, 401);
        QCOMPARE(checks.load(), 1);
        QVERIFY(fullRecords.load());
    }

    // At most two checks at once and three waiting; the next login is
    // refused at once. Logins of one address wait for each other.
    void checksAreBounded()
    {
        WebLimits limits;
        limits.loginChecksRunning = 2;
        limits.loginChecksWaiting = 3;
        stand->reset(limits);
        stand->addUser(kAdmin, QStringLiteral("admin"), kPassword);
        QVERIFY(stand->start());
        const OpenAtEnd held{HeldChecks::install(stand->server->logins)};
        // Two from one address, then four others.
        const QStringList from = {"127.0.0.2", "127.0.0.2", "127.0.0.3",
                                  "127.0.0.4", "127.0.0.5", "127.0.0.6"};
        std::vector<std::unique_ptr<Pending>> logins;
        for (const QString &address : from) {
            logins.push_back(
                std::make_unique<Pending>(address, stand->port(), QStringLiteral("x")));
            QTRY_VERIFY_WITH_TIMEOUT(logins.back()->sent(), 30000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(std::count_if(logins.begin(), logins.end(),
                                                    [](const auto &p) { return p->done(); })),
                                  1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(held.held->inCheck.load(), 2, 30000);
        QTest::qWait(100); // nothing else starts while two are held
        QCOMPARE(held.held->inCheck.load(), 2);
        int busy = 0;
        for (const auto &p : logins) {
            if (p->done()) {
                QCOMPARE(p->reply().status, 503);
                QCOMPARE(
                    p->reply().error(),
                    QStringLiteral(
                        "Слишком много входов одновременно, повторите через несколько секунд"));
                ++busy;
            }
        }
        QCOMPARE(busy, 1);
        held.held->gate.release(100);
        for (const auto &p : logins)
            QTRY_VERIFY_WITH_TIMEOUT(p->done(), 30000);
        QCOMPARE(held.held->most.load(), 2);
        int refused = 0;
        for (const auto &p : logins)
            refused += p->reply().status == 401;
        QCOMPARE(refused, 5);
    }

private:
    std::unique_ptr<WebFixture::Stand> stand;
};

QTEST_GUILESS_MAIN(tst_WebSessions)
#include "tst_WebSessions.moc"
