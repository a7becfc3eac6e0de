#include "fakes/FakeHttpServer.h"
#include "protocols/DeviceHttp.h"

#include <QPointer>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("Right-1");
constexpr int kTimeoutMs = 6000;
constexpr int kWaitMs = 15000;

struct Got {
    bool done = false;
    DeviceHttp::Answer answer;
};

} // namespace

// The device HTTP helper that identification, PTZ and details share: what the
// device receives (credentials once, only on a challenge, never from the
// address) and what the caller gets back (status, body, headers; nothing for
// answers that do not end).
class tst_DeviceHttp : public QObject {
    Q_OBJECT

private slots:
    void init();
    void credentials_data();
    void credentials();
    void endlessOrSilentAnswersCountAsNone_data();
    void endlessOrSilentAnswersCountAsNone();
    void deadlineCoversTheWholeRequest_data();
    void deadlineCoversTheWholeRequest();
    void brokenAnswersCountAsNone_data();
    void brokenAnswersCountAsNone();
    void noCallbackAfterTheOwnerIsGone();

private:
    Got get(const QString &path, const QString &user, const QString &password,
            const QString &addressUser = QString(), int timeoutMs = kTimeoutMs);

    std::unique_ptr<FakeHttpServer> http;
};

void tst_DeviceHttp::init()
{
    http = std::make_unique<FakeHttpServer>();
    QVERIFY(http->listen());
    http->route("GET", QStringLiteral("/info"), [](const FakeHttpServer::Request &) {
        FakeHttpServer::Response response = FakeHttpServer::text(200, "model=X1\r\n");
        response.headers.append({QByteArray("X-Device"), QByteArray("fake")});
        return response;
    });
}

Got tst_DeviceHttp::get(const QString &path, const QString &user, const QString &password,
                        const QString &addressUser, int timeoutMs)
{
    QUrl url(http->url(path));
    if (!addressUser.isEmpty()) {
        url.setUserName(addressUser);
        url.setPassword(kPassword); // right, unlike the ones given
    }
    QObject owner;
    auto got = std::make_shared<Got>();
    DeviceHttp::get(&owner, url, user, password, timeoutMs, [got](const DeviceHttp::Answer &a) {
        got->done = true;
        got->answer = a;
    });
    (void)QTest::qWaitFor([&] { return got->done; }, kWaitMs); // done stays false on a time-out
    return *got;
}

void tst_DeviceHttp::credentials_data()
{
    QTest::addColumn<int>("auth"); // FakeHttpServer::Auth
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("addressUser");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("requests");

    const int basic = int(FakeHttpServer::Auth::Basic);
    const int digest = int(FakeHttpServer::Auth::Digest);
    QTest::newRow("no challenge: sent without credentials")
        << int(FakeHttpServer::Auth::None) << kPassword << QString() << 200 << 1;
    QTest::newRow("digest: challenge, then once with credentials")
        << digest << kPassword << QString() << 200 << 2;
    QTest::newRow("basic") << basic << kPassword << QString() << 200 << 2;
    QTest::newRow("wrong password: refused once, no retry")
        << digest << QStringLiteral("wrong") << QString() << 401 << 2;
    QTest::newRow("credentials in the address are not used")
        << digest << QStringLiteral("wrong") << kUser << 401 << 2;
    QTest::newRow("no credentials: the challenge is not answered")
        << digest << QString() << QString() << 401 << 1;
}

void tst_DeviceHttp::credentials()
{
    QFETCH(int, auth);
    QFETCH(QString, password);
    QFETCH(QString, addressUser);
    QFETCH(int, status);
    QFETCH(int, requests);

    http->setAuth(FakeHttpServer::Auth(auth), kUser, kPassword);
    const QString user = password.isEmpty() ? QString() : kUser;
    const Got got = get(QStringLiteral("/info"), user, password, addressUser);
    QVERIFY(got.done);
    QCOMPARE(got.answer.status, status);
    QCOMPARE(http->requests().size(), requests);
    if (status == 200) {
        QCOMPARE(got.answer.body, QByteArray("model=X1\r\n"));
        QCOMPARE(got.answer.header("x-device"), QByteArray("fake"));
    }
    // The first request never carries credentials: they come only when asked.
    QVERIFY(http->requests().first().header("authorization").isEmpty());
}

void tst_DeviceHttp::endlessOrSilentAnswersCountAsNone_data()
{
    QTest::addColumn<bool>("endless");
    QTest::newRow("endless answer cut at 8 MiB") << true;
    QTest::newRow("no answer within the time-out") << false;
}

void tst_DeviceHttp::endlessOrSilentAnswersCountAsNone()
{
    QFETCH(bool, endless);
    if (endless)
        http->endless(QStringLiteral("/info"));
    else
        http->setMode(FakeHttpServer::Mode::Hang);
    const Got got =
        get(QStringLiteral("/info"), kUser, kPassword, QString(), endless ? kTimeoutMs : 300);
    QVERIFY(got.done);
    QCOMPARE(got.answer.status, 0);
    QVERIFY(got.answer.body.isEmpty());
}

void tst_DeviceHttp::deadlineCoversTheWholeRequest_data()
{
    QTest::addColumn<int>("padTo");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("status");
    QTest::newRow("a trickle that would take a minute ends at the deadline") << 3000 << 1000 << 0;
    QTest::newRow("a trickle that ends in time is an answer") << 0 << 5000 << 200;
}

// A byte every 20 ms keeps Qt's own transfer time-out from ever firing; the
// deadline counts from sending all the same.
void tst_DeviceHttp::deadlineCoversTheWholeRequest()
{
    QFETCH(int, padTo);
    QFETCH(int, timeoutMs);
    FakeHttpServer::Fault trickle;
    trickle.trickleMs = 20;
    trickle.padTo = padTo;
    http->setFault(QStringLiteral("/info"), trickle);
    const Got got = get(QStringLiteral("/info"), kUser, kPassword, QString(), timeoutMs);
    QVERIFY(got.done);
    QTEST(got.answer.status, "status");
    QCOMPARE(got.answer.timedOut, got.answer.status == 0);
    if (got.answer.status == 0)
        QVERIFY(got.answer.body.isEmpty());
    else
        QCOMPARE(got.answer.body, QByteArray("model=X1\r\n"));
}

void tst_DeviceHttp::brokenAnswersCountAsNone_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("cutAfter");
    QTest::addColumn<int>("gotStatus");
    QTest::addColumn<QByteArray>("gotBody");
    QTest::newRow("cut after the head") << 200 << 0 << 0 << QByteArray();
    QTest::newRow("cut mid-body") << 200 << 6 << 0 << QByteArray();
    QTest::newRow("an error page broken off") << 404 << 3 << 0 << QByteArray();
    // Qt calls an error status a network error too; it is an answer all the same.
    QTest::newRow("a whole error page") << 404 << -1 << 404 << QByteArray("model=X1\r\n");
    QTest::newRow("a whole server error") << 500 << -1 << 500 << QByteArray("model=X1\r\n");
}

// An answer that breaks off before its announced end is no answer: the
// status of its head and the start of its body do not reach the caller.
void tst_DeviceHttp::brokenAnswersCountAsNone()
{
    QFETCH(int, status);
    QFETCH(int, cutAfter);
    http->route("GET", QStringLiteral("/info"), [status](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(status, "model=X1\r\n");
    });
    FakeHttpServer::Fault cut;
    cut.cutAfter = cutAfter;
    http->setFault(QStringLiteral("/info"), cut);
    const Got got = get(QStringLiteral("/info"), kUser, kPassword);
    QVERIFY(got.done);
    QTEST(got.answer.status, "gotStatus");
    QTEST(got.answer.body, "gotBody");
    QCOMPARE(got.answer.error.isEmpty(), got.answer.status == 200);
    QVERIFY(!got.answer.timedOut);
}

void tst_DeviceHttp::noCallbackAfterTheOwnerIsGone()
{
    http->setDelay(QStringLiteral("/info"), 300);
    auto *owner = new QObject;
    bool called = false;
    DeviceHttp::get(owner, QUrl(http->url(QStringLiteral("/info"))), kUser, kPassword, kTimeoutMs,
                    [&called](const DeviceHttp::Answer &) { called = true; });
    QTRY_COMPARE(http->requests().size(), 1);
    delete owner;
    QTest::qWait(600);
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(tst_DeviceHttp)
#include "tst_DeviceHttp.moc"
