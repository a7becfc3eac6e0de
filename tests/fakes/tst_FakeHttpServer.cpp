#include "fakes/FakeHttpServer.h"

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The shared fake every device fake is built on: it must route, authenticate
// Basic and Digest the way a real HTTP client answers, follow its script and
// report what it received.
class tst_FakeHttpServer : public QObject {
    Q_OBJECT

private slots:
    void routesAndLog();
    void scriptedStatuses();
    void authentication_data();
    void authentication();
    void delayAndSilence();
    void streamedAnswer();
    void faults_data();
    void faults();

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };
    Answer fetch(const QNetworkRequest &request, const QByteArray &verb = "GET",
                 const QByteArray &body = QByteArray());

    QNetworkAccessManager m_net;
};

tst_FakeHttpServer::Answer tst_FakeHttpServer::fetch(const QNetworkRequest &request,
                                                     const QByteArray &verb, const QByteArray &body)
{
    std::unique_ptr<QNetworkReply> reply(m_net.sendCustomRequest(request, verb, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(5000);
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    if (answer.status != 0)
        answer.body = reply->readAll();
    return answer;
}

void tst_FakeHttpServer::routesAndLog()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.route("POST", QStringLiteral("/a/b"), [](const FakeHttpServer::Request &request) {
        return FakeHttpServer::json(201, QJsonObject{{"echo", request.json().value("x")}});
    });
    http.route("", QStringLiteral("/any"), [](const FakeHttpServer::Request &request) {
        return FakeHttpServer::text(200, request.method);
    });

    QNetworkRequest post(QUrl(http.url(QStringLiteral("/a/b?cam=d%2F1&n=2"))));
    post.setRawHeader("X-Test", "yes");
    const Answer created = fetch(post, "POST", R"({"x":7})");
    QCOMPARE(created.status, 201);
    QCOMPARE(QJsonDocument::fromJson(created.body).object().value("echo").toInt(), 7);

    QCOMPARE(fetch(QNetworkRequest(QUrl(http.url(QStringLiteral("/any"))))).body,
             QByteArray("GET"));
    // The method matters for a method-bound route; unknown paths are 404.
    QCOMPARE(fetch(QNetworkRequest(QUrl(http.url(QStringLiteral("/a/b"))))).status, 404);
    QCOMPARE(fetch(QNetworkRequest(QUrl(http.url(QStringLiteral("/none"))))).status, 404);

    const QVector<FakeHttpServer::Request> log = http.requests(QStringLiteral("/a/b"));
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].method, QByteArray("POST"));
    QCOMPARE(log[0].query, QStringLiteral("cam=d%2F1&n=2"));
    QCOMPARE(log[0].item(QStringLiteral("cam")), QStringLiteral("d/1"));
    QCOMPARE(log[0].header("x-test"), QByteArray("yes"));
    QCOMPARE(log[0].body, QByteArray(R"({"x":7})"));
    QCOMPARE(http.requests().size(), 4);
    http.clearLog();
    QVERIFY(http.requests().isEmpty());
}

void tst_FakeHttpServer::scriptedStatuses()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.route("GET", QStringLiteral("/s"),
               [](const FakeHttpServer::Request &) { return FakeHttpServer::text(200, "ok"); });
    http.script(QStringLiteral("/s"), {500, 429}, R"({"error":"busy"})");

    const QNetworkRequest request(QUrl(http.url(QStringLiteral("/s"))));
    const Answer first = fetch(request);
    QCOMPARE(first.status, 500);
    QCOMPARE(first.body, QByteArray(R"({"error":"busy"})"));
    QCOMPARE(fetch(request).status, 429);
    // The script used up, the route answers again.
    QCOMPARE(fetch(request).body, QByteArray("ok"));
}

void tst_FakeHttpServer::authentication_data()
{
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");

    QTest::newRow("basic good") << int(FakeHttpServer::Auth::Basic) << "s3cret" << 200;
    QTest::newRow("basic wrong") << int(FakeHttpServer::Auth::Basic) << "nope" << 401;
    QTest::newRow("digest good") << int(FakeHttpServer::Auth::Digest) << "s3cret" << 200;
    QTest::newRow("digest wrong") << int(FakeHttpServer::Auth::Digest) << "nope" << 401;
}

void tst_FakeHttpServer::authentication()
{
    QFETCH(int, scheme);
    QFETCH(QString, password);
    QFETCH(int, status);

    FakeHttpServer http;
    QVERIFY(http.listen());
    http.setAuth(FakeHttpServer::Auth(scheme), QStringLiteral("admin"), QStringLiteral("s3cret"));
    http.route("GET", QStringLiteral("/cgi"),
               [](const FakeHttpServer::Request &) { return FakeHttpServer::text(200, "in"); });

    // A fresh manager: Qt caches credentials per manager.
    QNetworkAccessManager net;
    int asked = 0;
    connect(&net, &QNetworkAccessManager::authenticationRequired, this,
            [&](QNetworkReply *, QAuthenticator *authenticator) {
                // Answer once; a second question means the credentials failed.
                if (asked++ > 0)
                    return;
                authenticator->setUser(QStringLiteral("admin"));
                authenticator->setPassword(password);
            });
    std::unique_ptr<QNetworkReply> reply(
        net.get(QNetworkRequest(QUrl(http.url(QStringLiteral("/cgi?x=1"))))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);

    const QVector<FakeHttpServer::Request> log = http.requests(QStringLiteral("/cgi"));
    QVERIFY(log.size() >= 2); // the challenge, then the answer
    QVERIFY(!log.first().authorized);
    QCOMPARE(log.last().authorized, status == 200);
    QCOMPARE(log.last().user, status == 200 ? QStringLiteral("admin") : QString());
}

void tst_FakeHttpServer::delayAndSilence()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.route("GET", QStringLiteral("/slow"),
               [](const FakeHttpServer::Request &) { return FakeHttpServer::text(200, "late"); });
    http.setDelay(QStringLiteral("/slow"), 300);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fetch(QNetworkRequest(QUrl(http.url(QStringLiteral("/slow"))))).body,
             QByteArray("late"));
    QVERIFY(clock.elapsed() >= 250);

    // Dropped: the request is logged, the client gets no HTTP answer at all
    // (Qt sends it once more on a new connection first).
    http.setMode(FakeHttpServer::Mode::Drop);
    http.setDelay(QStringLiteral("/slow"), 0);
    const Answer dropped = fetch(QNetworkRequest(QUrl(http.url(QStringLiteral("/slow")))));
    QCOMPARE(dropped.status, 0);
    QVERIFY(dropped.error != QNetworkReply::NoError);
    const int afterDrop = http.requests(QStringLiteral("/slow")).size();
    QVERIFY(afterDrop >= 2);

    // Hanging: only the client's own time-out ends the request.
    http.setMode(FakeHttpServer::Mode::Hang);
    QNetworkRequest request(QUrl(http.url(QStringLiteral("/slow"))));
    request.setTransferTimeout(200);
    const Answer hung = fetch(request);
    QCOMPARE(hung.status, 0);
    QCOMPARE(hung.error, QNetworkReply::OperationCanceledError);
    QCOMPARE(http.requests(QStringLiteral("/slow")).size(), afterDrop + 1);

    // Scripted silence hits single requests; the route answers afterwards.
    http.setMode(FakeHttpServer::Mode::Answer);
    http.script(QStringLiteral("/slow"), {FakeHttpServer::kHang});
    QCOMPARE(fetch(request).status, 0);
    QCOMPARE(fetch(request).body, QByteArray("late"));
}

// A streamed answer: authentication first, then the paced bytes in order
// until the handler ends, and the closed hook once the connection is gone.
void tst_FakeHttpServer::streamedAnswer()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.setAuth(FakeHttpServer::Auth::Basic, QStringLiteral("u"), QStringLiteral("p"));
    int closed = 0;
    http.streamed(QStringLiteral("/stream"), [&closed](const FakeHttpServer::Request &) {
        FakeHttpServer::Streamed answer;
        answer.chunks = [](qint64 elapsedUs, bool *end) {
            const int due = int(qMin<qint64>(elapsedUs / 2000 + 1, 100));
            *end = due >= 100;
            return QByteArray::number(due) + ';';
        };
        answer.closed = [&closed] { ++closed; };
        return answer;
    });
    QNetworkRequest anonymous(QUrl(http.url(QStringLiteral("/stream"))));
    QCOMPARE(fetch(anonymous).status, 401);
    QCOMPARE(closed, 0);

    QNetworkRequest request(QUrl(http.url(QStringLiteral("/stream"))));
    request.setRawHeader("Authorization", "Basic " + QByteArray("u:p").toBase64());
    const Answer answer = fetch(request);
    QCOMPARE(answer.status, 200);
    const QList<QByteArray> parts = answer.body.split(';');
    QVERIFY(parts.size() >= 2);
    QCOMPARE(parts.at(parts.size() - 2), QByteArray("100"));
    for (int i = 1; i < parts.size() - 1; ++i)
        QVERIFY(parts.at(i).toInt() >= parts.at(i - 1).toInt());
    QTRY_COMPARE(closed, 1);
}

Q_DECLARE_METATYPE(FakeHttpServer::Fault)

void tst_FakeHttpServer::faults_data()
{
    QTest::addColumn<FakeHttpServer::Fault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("atLeastMs");

    FakeHttpServer::Fault trickle;
    trickle.trickleMs = 40;
    QTest::newRow("a trickle brings the whole body, slowly")
        << trickle << 200 << QByteArray("12345") << false << 150;
    FakeHttpServer::Fault afterHead;
    afterHead.cutAfter = 0;
    QTest::newRow("cut after the head") << afterHead << 200 << QByteArray() << true << 0;
    FakeHttpServer::Fault midBody;
    midBody.cutAfter = 2;
    QTest::newRow("cut mid-body") << midBody << 200 << QByteArray("12") << true << 0;
    FakeHttpServer::Fault afterText;
    afterText.cutAfterText = "23";
    QTest::newRow("cut after a text") << afterText << 200 << QByteArray("123") << true << 0;
    FakeHttpServer::Fault slowCut = midBody;
    slowCut.trickleMs = 40;
    QTest::newRow("a trickle that breaks off") << slowCut << 200 << QByteArray("12") << true << 40;
    FakeHttpServer::Fault garbage;
    garbage.garbage = true;
    QTest::newRow("garbage under a 200, even for an error")
        << garbage << 200 << QByteArray("\x1f\x8b\x08 ~~ not an answer ~~ \xff\xfe\r\n") << false
        << 0;
    FakeHttpServer::Fault huge;
    huge.padTo = 4 * 1024 * 1024;
    QTest::newRow("a huge body") << huge << 200
                                 << QByteArray("12345") + QByteArray(huge.padTo - 5, '\n') << false
                                 << 0;
}

// Faults hit the answers of their path, or of every path through the empty
// one; a path's own fault wins, and the challenge is never disturbed.
void tst_FakeHttpServer::faults()
{
    QFETCH(FakeHttpServer::Fault, fault);
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.setAuth(FakeHttpServer::Auth::Basic, QStringLiteral("u"), QStringLiteral("p"));
    http.route("GET", QStringLiteral("/a"),
               [](const FakeHttpServer::Request &) { return FakeHttpServer::text(200, "12345"); });
    http.route("GET", QStringLiteral("/b"),
               [](const FakeHttpServer::Request &) { return FakeHttpServer::text(200, "fine"); });
    http.setFault(QString(), fault);
    FakeHttpServer::Fault harmless;
    harmless.padTo = 1;
    http.setFault(QStringLiteral("/b"), harmless);

    QCOMPARE(fetch(QNetworkRequest(QUrl(http.url(QStringLiteral("/a"))))).status, 401);
    QNetworkRequest request(QUrl(http.url(QStringLiteral("/a"))));
    request.setRawHeader("Authorization", "Basic " + QByteArray("u:p").toBase64());
    QElapsedTimer clock;
    clock.start();
    const Answer answer = fetch(request);
    QFETCH(int, atLeastMs);
    QVERIFY(clock.elapsed() >= atLeastMs);
    QTEST(answer.status, "status");
    QTEST(answer.body, "body");
    QFETCH(bool, cut);
    QCOMPARE(answer.error == QNetworkReply::RemoteHostClosedError, cut);
    if (!cut)
        QCOMPARE(answer.error, QNetworkReply::NoError);

    QNetworkRequest other(QUrl(http.url(QStringLiteral("/b"))));
    other.setRawHeader("Authorization", "Basic " + QByteArray("u:p").toBase64());
    QCOMPARE(fetch(other).body, QByteArray("fine"));
    // A default fault lifts it again.
    http.setFault(QString(), FakeHttpServer::Fault());
    QCOMPARE(fetch(request).body, QByteArray("12345"));
}

QTEST_GUILESS_MAIN(tst_FakeHttpServer)
#include "tst_FakeHttpServer.moc"
