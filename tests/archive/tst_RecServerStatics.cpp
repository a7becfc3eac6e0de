#include "archive/RecServer.h"

#include <QtTest>

// The two statics that stream decoder threads call while they open a
// playback address of the recording service.
class TestRecServerStatics : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void authHeaders();
    void isPlayUrl_data();
    void isPlayUrl();
    void isPlayUrlFollowsPort();
};

void TestRecServerStatics::cleanup()
{
    RecServer::setToken(QByteArray());
    RecServer::setServicePort(RecServer::kDefaultPort);
}

void TestRecServerStatics::authHeaders()
{
    QVERIFY(RecServer::authHeaders().isEmpty());

    RecServer::setToken("tok-123");
    QCOMPARE(RecServer::authHeaders(), QByteArray("Authorization: Bearer tok-123\r\n"));

    // A token reset (refused login, lost service) must stop the header at once.
    RecServer::setToken(QByteArray());
    QVERIFY(RecServer::authHeaders().isEmpty());
}

void TestRecServerStatics::isPlayUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("expected");

    QTest::newRow("play") << "http://127.0.0.1:8095/api/play?cam=d1/1&from=1" << true;
    QTest::newRow("bare api") << "http://127.0.0.1:8095/api/" << true;
    QTest::newRow("localhost") << "http://localhost:8095/api/play" << false;
    QTest::newRow("ipv6 loopback") << "http://[::1]:8095/api/play" << false;
    QTest::newRow("other loopback") << "http://127.0.0.2:8095/api/play" << false;
    QTest::newRow("other port") << "http://127.0.0.1:8096/api/play" << false;
    QTest::newRow("port prefix") << "http://127.0.0.1:80950/api/play" << false;
    QTest::newRow("no port") << "http://127.0.0.1/api/play" << false;
    QTest::newRow("https") << "https://127.0.0.1:8095/api/play" << false;
    QTest::newRow("upper-case scheme") << "HTTP://127.0.0.1:8095/api/play" << false;
    QTest::newRow("upper-case path") << "http://127.0.0.1:8095/API/play" << false;
    QTest::newRow("not api") << "http://127.0.0.1:8095/apix/play" << false;
    QTest::newRow("user info") << "http://u:p@127.0.0.1:8095/api/play" << false;
    QTest::newRow("rtsp") << "rtsp://127.0.0.1:8095/api/play" << false;
    QTest::newRow("embedded") << "http://evil.example/?http://127.0.0.1:8095/api/" << false;
    QTest::newRow("empty") << "" << false;
}

void TestRecServerStatics::isPlayUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, expected);
    QCOMPARE(RecServer::isPlayUrl(url), expected);
}

void TestRecServerStatics::isPlayUrlFollowsPort()
{
    RecServer::setServicePort(9123);
    QVERIFY(RecServer::isPlayUrl(QStringLiteral("http://127.0.0.1:9123/api/play")));
    QVERIFY(!RecServer::isPlayUrl(QStringLiteral("http://127.0.0.1:8095/api/play")));
}

QTEST_GUILESS_MAIN(TestRecServerStatics)
#include "tst_RecServerStatics.moc"
