#include "fakes/FakeHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QtTest>

#include <memory>

namespace {

constexpr int kReplyWaitMs = 10000;

} // namespace

// The fake HTTP server's TLS mode: routes answer over HTTPS with a
// self-signed certificate for 127.0.0.1 that a verifying client refuses, and
// a plain client gets no answer.
class tst_TlsTcpServer : public QObject {
    Q_OBJECT

private slots:
    void servesHttps();
};

void tst_TlsTcpServer::servesHttps()
{
    FakeHttpServer http;
    QString why;
    if (!http.useTls(&why))
        QSKIP(qPrintable(why));
    QVERIFY(http.listen());
    http.route("GET", QStringLiteral("/hello"),
               [](const FakeHttpServer::Request &) { return FakeHttpServer::text(200, "secure"); });
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/hello?x=1").arg(http.port()));

    QNetworkAccessManager net;
    auto fetch = [&](const QUrl &target, bool trusting) {
        std::unique_ptr<QNetworkReply> reply(net.get(QNetworkRequest(target)));
        QList<QSslError> seen;
        connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                [&, trusting, raw = reply.get()](const QList<QSslError> &errors) {
                    seen = errors;
                    if (trusting)
                        raw->ignoreSslErrors();
                });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(kReplyWaitMs);
        return std::make_pair(reply->readAll(), seen);
    };

    // A verifying client refuses the certificate before any request is sent.
    const auto refused = fetch(url, false);
    QVERIFY(refused.first.isEmpty());
    QVERIFY(!refused.second.isEmpty());
    QCOMPARE(refused.second.first().certificate().subjectInfo(QSslCertificate::CommonName),
             QStringList{QStringLiteral("127.0.0.1")});
    QVERIFY(http.requests().isEmpty());

    // One that trusts it gets the route's answer; the log reads as for HTTP.
    QCOMPARE(fetch(url, true).first, QByteArray("secure"));
    QCOMPARE(http.requests(QStringLiteral("/hello")).size(), 1);
    QCOMPARE(http.requests().at(0).item(QStringLiteral("x")), QStringLiteral("1"));

    // Plain HTTP on the TLS port is no request at all.
    QUrl plain = url;
    plain.setScheme(QStringLiteral("http"));
    QVERIFY(fetch(plain, true).first.isEmpty());
    QCOMPARE(http.requests().size(), 1);
}

QTEST_GUILESS_MAIN(tst_TlsTcpServer)
#include "tst_TlsTcpServer.moc"
