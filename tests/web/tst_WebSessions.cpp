// Login, throttling and sessions on a clock the test moves.

#include "web/RawHttp.h"
#include "web/WebFixture.h"

#include <QTest>

using RawHttp::Reply;

namespace {

const QString kAdmin = QStringLiteral("admin");
const QString kPassword = QStringLiteral(" secret ");
constexpr qint64 kLockMs = 300000;
constexpr qint64 kDayMs = 86400000;

QJsonObject credentials(const QString &user, const QString &password)
{
    return QJsonObject{{QStringLiteral("user"), user}, {QStringLiteral("password"), password}};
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

    // Past the bound, addresses without a running lock go first; a locked
    // address keeps its lock.
    void failureTableIsBounded()
    {
        WebLimits limits;
        limits.maxFailureRecords = 3;
        WebSessions table(&stand->store, limits);
        limits.now = [this] { return stand->clock; };
        for (int i = 0; i < 5; ++i)
            table.login(QStringLiteral("10.0.0.1"), "{}");
        table.login(QStringLiteral("10.0.0.2"), "{}");
        table.login(QStringLiteral("10.0.0.3"), "{}");
        table.login(QStringLiteral("10.0.0.4"), "{}");
        QCOMPARE(table.loginFailures.size(), 2);
        QVERIFY(table.loginFailures.contains(QStringLiteral("10.0.0.1")));
        QVERIFY(table.loginFailures.contains(QStringLiteral("10.0.0.4")));
        QCOMPARE(table.login(QStringLiteral("10.0.0.1"), "{}").status, 429);
    }

private:
    std::unique_ptr<WebFixture::Stand> stand;
};

QTEST_GUILESS_MAIN(tst_WebSessions)
#include "tst_WebSessions.moc"
