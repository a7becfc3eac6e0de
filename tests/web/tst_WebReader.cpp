// Reading a request off the wire, static files and the answer's head.

#include "web/RawHttp.h"
#include "web/WebFixture.h"
#include "web/WebReply.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

namespace {

// The parts as the chunks of a chunked body, with its last chunk.
QByteArray chunked(const QList<QByteArray> &parts)
{
    QByteArray body;
    for (const QByteArray &part : parts)
        body += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    return body + "0\r\n\r\n";
}

} // namespace

class tst_WebReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WebFixture::setUpSuite();
        stand.addUser(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("pw"));
        QVERIFY(stand.start());
    }

    void reader_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const QByteArray filler(20000, 'a');
        const QByteArray bigHead = "GET /index.html HTTP/1.1\r\nX-Fill: " + filler + "\r\n\r\n";
        QTest::newRow("20000 header bytes without a blank line")
            << QList<QByteArray>{"GET / HTTP/1.1\r\nX-Fill: " + filler} << 413
            << QByteArray("header too large");
        QTest::newRow("20000 header bytes in one write")
            << QList<QByteArray>{bigHead} << 200 << QByteArray();
        QTest::newRow("request line of one word")
            << QList<QByteArray>{"GET\r\n\r\n"} << 400 << QByteArray("bad request");

        const QByteArray body65536(65536, ' ');
        QTest::newRow("content length 65536 with its body")
            << QList<QByteArray>{RawHttp::request("POST", "/api/nothing", body65536)} << 401
            << QByteArray();
        QTest::newRow("content length 65537 before any body")
            << QList<QByteArray>{"POST /api/login HTTP/1.1\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 65537\r\n\r\n"}
            << 413 << QByteArray("body too large");

        const QByteArray json = R"({"user":"admin","password":"pw"})";
        const QByteArray head = "POST /api/login HTTP/1.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                QByteArray::number(json.size()) + "\r\n\r\n";
        QTest::newRow("body in pieces")
            << QList<QByteArray>{head.left(10), head.mid(10) + json.left(5), json.mid(5, 10),
                                 json.mid(15)}
            << 200 << QByteArray();

        // Chunked bodies, as clients send a body they stream.
        const QByteArray chunkedHead =
            "POST /api/login HTTP/1.1\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n";
        const QByteArray chunks = chunked({json.left(7), json.mid(7, 20), json.mid(27)});
        QTest::newRow("chunked login")
            << QList<QByteArray>{chunkedHead + chunks} << 200 << QByteArray();
        QTest::newRow("chunked login in pieces")
            << QList<QByteArray>{chunkedHead.left(20), chunkedHead.mid(20) + chunks.left(1),
                                 chunks.mid(1, 3), chunks.mid(4, 9), chunks.mid(13)}
            << 200 << QByteArray();
        QTest::newRow("chunked with an extension, upper-case hex and a trailer")
            << QList<QByteArray>{chunkedHead + "000" +
                                 QByteArray::number(json.size(), 16).toUpper() +
                                 ";name=\"value\"\r\n" + json + "\r\n0\r\nX-Trailer: 1\r\n\r\n"}
            << 200 << QByteArray();
        const QByteArray padded = json + QByteArray(65536 - json.size(), ' ');
        QTest::newRow("chunked login of 65536 bytes")
            << QList<QByteArray>{chunkedHead + chunked({padded.left(40000), padded.mid(40000)})}
            << 200 << QByteArray();
        QTest::newRow("chunked body past 65536 bytes, refused at its size")
            << QList<QByteArray>{chunkedHead + "8000\r\n" + QByteArray(32768, ' ') + "\r\n8001\r\n"}
            << 413 << QByteArray("body too large");
        QTest::newRow("both Content-Length and chunked")
            << QList<QByteArray>{"POST /api/login HTTP/1.1\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " +
                                 QByteArray::number(chunks.size()) +
                                 "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks}
            << 400 << QByteArray("bad request");
        for (const char *size : {"zz", "", "-1", "0x10", "1 2", ";x"})
            QTest::addRow("chunk size \"%s\"", size)
                << QList<QByteArray>{chunkedHead + size + "\r\nabc\r\n0\r\n\r\n"} << 400
                << QByteArray("bad request");
        QTest::newRow("chunk size line without an end")
            << QList<QByteArray>{chunkedHead + "1;" + QByteArray(5000, 'x')} << 400
            << QByteArray("bad request");
        QTest::newRow("chunk longer than its size")
            << QList<QByteArray>{chunkedHead + "2\r\nabc\r\n0\r\n\r\n"} << 400
            << QByteArray("bad request");
        QTest::newRow("trailers past the header bound")
            << QList<QByteArray>{chunkedHead + "0\r\nX: " + QByteArray(20000, 'x')} << 413
            << QByteArray("body too large");
        for (const char *codings : {"chunked, chunked", "chunked, gzip", "identity", ""})
            QTest::addRow("transfer codings \"%s\"", codings)
                << QList<
                       QByteArray>{"POST /api/login HTTP/1.1\r\nContent-Type: application/json\r\n"
                                   "Transfer-Encoding: " +
                                   QByteArray(codings) + "\r\n\r\n" + chunks}
                << 400 << QByteArray("bad request");
        QTest::newRow("transfer coding not decoded")
            << QList<QByteArray>{"POST /api/login HTTP/1.1\r\nContent-Type: application/json\r\n"
                                 "Transfer-Encoding: gzip, Chunked\r\n\r\n" +
                                 chunks}
            << 501 << QByteArray("transfer coding not supported");
    }

    // Each case gets one answer, then the connection closes.
    void reader()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const RawHttp::Reply r = RawHttp::exchange(stand.port(), pieces);
        QVERIFY(r.closed);
        QCOMPARE(r.status, status);
        if (!body.isEmpty())
            QCOMPARE(r.body, body);
        QCOMPARE(r.raw.count("HTTP/1.1 "), 1);
    }

    // A body refused as it is read never reaches the login: no failure is
    // counted, and the right password still logs in after many.
    void refusedBodiesCountNoFailure()
    {
        const QByteArray chunkedHead =
            "POST /api/login HTTP/1.1\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 6; ++i)
            QCOMPARE(RawHttp::exchange(stand.port(), {chunkedHead + "zz\r\n"}).status, 400);
        QVERIFY(stand.server->logins.loginFailures.isEmpty());
        QVERIFY(!stand.login(QStringLiteral("admin"), QStringLiteral("pw")).isEmpty());
    }

    void secondRequestGetsNoAnswer()
    {
        const QByteArray one = RawHttp::request("GET", "/missing.js");
        const RawHttp::Reply r =
            RawHttp::exchange(stand.port(), {one + RawHttp::request("GET", "/")});
        QVERIFY(r.closed);
        QCOMPARE(r.status, 404);
        QCOMPARE(r.raw.count("HTTP/1.1 "), 1);
    }

    // A request never finished is cut off at the deadline without a byte.
    void unfinishedRequestIsAbortedSilently()
    {
        WebFixture::Stand quick;
        WebLimits limits;
        limits.requestTimeoutMs = 300;
        quick.reset(limits);
        QVERIFY(quick.start());
        const RawHttp::Reply r = RawHttp::exchange(
            quick.port(), {"POST /api/login HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"});
        QVERIFY(r.closed);
        QVERIFY(r.raw.isEmpty());
    }

    void staticFiles_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("policy");
        QTest::addColumn<QString>("resource");

        QTest::newRow("/ is the page, with its policy")
            << RawHttp::request("GET", "/") << 200 << QByteArray("text/html; charset=utf-8") << true
            << QStringLiteral(":/web/index.html");
        QTest::newRow("/logo.png is the application icon")
            << RawHttp::request("GET", "/logo.png") << 200 << QByteArray("image/png") << false
            << QStringLiteral(":/app_icon.png");
        QTest::newRow("missing file") << RawHttp::request("GET", "/missing.js") << 404
                                      << QByteArray("text/plain") << false << QString();
        QTest::newRow("dots as percent escapes")
            << RawHttp::request("GET", "/%2e%2e/app_icon.png") << 400 << QByteArray("text/plain")
            << false << QString();
        QTest::newRow("HEAD") << RawHttp::request("HEAD", "/index.html") << 405
                              << QByteArray("text/plain") << false << QString();
        QTest::newRow("POST") << RawHttp::request("POST", "/index.html", "{}") << 405
                              << QByteArray("text/plain") << false << QString();
        QTest::newRow("a file from disk is never served")
            << RawHttp::request("GET", "/etc/passwd") << 404 << QByteArray("text/plain") << false
            << QString();
        // The resource folder and files spelt as folders are not files.
        for (const char *target :
             {"//", "//app.js", "/.", "/./app.js", "/app.js/", "/app.js/.", "/index.html/", "/%2e"})
            QTest::newRow(target) << RawHttp::request("GET", target) << 404
                                  << QByteArray("text/plain") << false << QString();
    }

    void staticFiles()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(bool, policy);
        QFETCH(QString, resource);
        const RawHttp::Reply r = RawHttp::exchange(stand.port(), {request});
        QCOMPARE(r.status, status);
        QCOMPARE(r.header("Content-Type"), type);
        QCOMPARE(r.header("Content-Security-Policy").isEmpty(), !policy);
        QCOMPARE(r.header("X-Content-Type-Options"), QByteArray("nosniff"));
        QCOMPARE(r.header("X-Frame-Options"), QByteArray("DENY"));
        QCOMPARE(r.header("Referrer-Policy"), QByteArray("no-referrer"));
        QCOMPARE(r.header("Cache-Control"), QByteArray("no-store"));
        QCOMPARE(r.header("Connection"), QByteArray("close"));
        QCOMPARE(r.header("Content-Length").toInt(), r.body.size());
        if (!resource.isEmpty()) {
            QFile file(resource);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(r.body, file.readAll());
        }
    }

    void reasons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("413") << 413 << QByteArray("Payload Too Large");
        QTest::newRow("429") << 429 << QByteArray("Too Many Requests");
        QTest::newRow("415") << 415 << QByteArray("Error");
        QTest::newRow("500") << 500 << QByteArray("Error");
    }

    void reasons()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QCOMPARE(WebReply::reasonFor(status), reason);
    }

    void mimeTypes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("js") << QStringLiteral("/app.js")
                            << QByteArray("application/javascript; charset=utf-8");
        QTest::newRow("css") << QStringLiteral("/app.css") << QByteArray("text/css; charset=utf-8");
        QTest::newRow("svg") << QStringLiteral("/a.svg") << QByteArray("image/svg+xml");
        QTest::newRow("manifest") << QStringLiteral("/m.webmanifest")
                                  << QByteArray("application/manifest+json");
        QTest::newRow("case-sensitive")
            << QStringLiteral("/A.HTML") << QByteArray("application/octet-stream");
    }

    void mimeTypes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, type);
        QCOMPARE(WebReply::mimeFor(path), type);
    }

    void localUrls()
    {
        QCOMPARE(WebServer::localUrls(8088,
                                      {QStringLiteral("192.168.1.10"),
                                       QStringLiteral("169.254.3.4"), QStringLiteral("127.0.0.1")},
                                      false),
                 QStringList{QStringLiteral("http://192.168.1.10:8088/")});
        QCOMPARE(WebServer::localUrls(8088, {QStringLiteral("192.168.1.10")}, true),
                 QStringList{QStringLiteral("https://192.168.1.10:8088/")});
    }

    // With HTTPS on (the default) the server itself listens on loopback
    // only, behind the front end on the public port, and its cookie is Secure.
    void httpsPutsTheServerBehindTheFrontEnd()
    {
        QSettings().setValue(QStringLiteral("web/https"), true);
        WebFixture::Stand https;
        const bool started = https.start();
        QSettings().setValue(QStringLiteral("web/https"), false);
        QVERIFY(started);
        auto *inner = https.server->findChild<QTcpServer *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(inner);
        QCOMPARE(inner->serverAddress(), QHostAddress(QHostAddress::LocalHost));
        QVERIFY(inner->serverPort() != https.port());
        QVERIFY(https.server->cookieFlags().endsWith("; Secure"));
        QVERIFY(!stand.server->cookieFlags().contains("Secure"));
    }

private:
    WebFixture::Stand stand;
};

QTEST_GUILESS_MAIN(tst_WebReader)
#include "tst_WebReader.moc"
