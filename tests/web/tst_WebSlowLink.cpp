// Clients on a slow link with a queue in front of it, reading all the while:
// the close of a large answer and the end of a live stream that was too
// fast for the link reach them whole, over HTTP and HTTPS. The bound on a
// close must count what the client takes, not what the server hands to
// the system: on such a link the system wakes a writer only after a third
// of a large send buffer has drained, seconds apart.

#include "fakes/PrivateNetwork.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamManager.h"
#include "web/ClosingSide.h"
#include "web/SlowLink.h"
#include "web/WebFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

using RawHttp::waitUntil;

namespace {

// Well past what the system holds for one connection (a 4 MiB send buffer
// and the link's queue), so that most of it waits in the program.
constexpr int kAnswerBytes = 6 << 20;
constexpr int kTransferWaitMs = 400000;
constexpr int kStreamWaitMs = 120000;

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("pw");

// curl's report: bytes, bytes per second.
QList<QByteArray> report(QProcess &curl)
{
    return curl.readAllStandardOutput().trimmed().split(' ');
}

} // namespace

class tst_WebSlowLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrivateNetwork::active())
            QSKIP(qPrintable(PrivateNetwork::skipReason()));
        WebFixture::setUpSuite();
    }

    void cleanup()
    {
        stand.reset();
        link.reset();
        QSettings().setValue(QStringLiteral("web/https"), false);
    }

    // An answer of several MiB that the server closes once it is queued,
    // over links that take 50 and 100 KB/s and queue half a second and
    // three seconds of it: the client, reading all the while, gets every
    // byte and the clean end, from the web server's socket and from the
    // HTTPS front end's (each side on one of the links: a transfer takes
    // one to two minutes).
    void largeAnswerCrossesASlowLink_data()
    {
        QTest::addColumn<bool>("frontEnd");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("queue");
        QTest::newRow("web server, 400 kbit, 0.5 s queue")
            << false << QStringLiteral("400kbit") << QStringLiteral("500ms");
        QTest::newRow("front end, 800 kbit, 3 s queue")
            << true << QStringLiteral("800kbit") << QStringLiteral("3000ms");
    }
    void largeAnswerCrossesASlowLink()
    {
        QFETCH(bool, frontEnd);
        QFETCH(QString, rate);
        QFETCH(QString, queue);
        startLink(rate, queue);
        ClosingSide server(frontEnd, WebLimits().close, SlowLink::serverAddress());
        QVERIFY(server.port() != 0);
        QProcess curl;
        link->fetch(&curl, {QStringLiteral("http://%1:%2/")
                                .arg(SlowLink::serverAddress().toString())
                                .arg(server.port())});
        QVERIFY(waitUntil([&] { return server.accepted(); }));
        server.answerAndClose("HTTP/1.1 200 OK\r\nContent-Length: " +
                              QByteArray::number(kAnswerBytes) +
                              "\r\nConnection: close\r\n\r\n" + QByteArray(kAnswerBytes, 'a'));
        QElapsedTimer took;
        took.start();
        QVERIFY(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, kTransferWaitMs));
        const QList<QByteArray> got = report(curl);
        qInfo("curl ended %d after %lld ms: %s of %d bytes at %s B/s%s", curl.exitCode(),
              took.elapsed(), got.value(0).constData(), kAnswerBytes, got.value(1).constData(),
              curl.readAllStandardError().trimmed().prepend(' ').constData());
        QCOMPARE(curl.exitCode(), 0);
        QCOMPARE(got.value(0).toLongLong(), qint64(kAnswerBytes));
        QVERIFY(waitUntil([&] { return server.closed(); }));
    }

    // A live camera whose stream (about 256 KB/s) is twice what the link
    // takes: the viewer, reading all the while, falls behind until the
    // stream ends as too slow, and then gets what was queued for it and the
    // stream's end (the last chunk, after HTTPS's close notify), not a
    // reset.
    void slowViewerGetsTheStreamsEnd_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }
    void slowViewerGetsTheStreamsEnd()
    {
        QFETCH(bool, https);
        QString why;
        if (!rtsp.isRunning() && !rtsp.start(&why))
            QSKIP(qPrintable(QStringLiteral("RTSP test peer: ") + why));
        startLink(QStringLiteral("1mbit"), QStringLiteral("500ms"));
        QVERIFY(startStand(https));
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        QProcess curl;
        link->fetch(&curl, {QStringLiteral("-k"), QStringLiteral("-H"),
                            QStringLiteral("Cookie: ") + QString::fromLatin1(cookie),
                            QStringLiteral("%1://%2:%3/api/live?cam=%4")
                                .arg(https ? QStringLiteral("https") : QStringLiteral("http"),
                                     SlowLink::serverAddress().toString())
                                .arg(stand->port())
                                .arg(stand->addCamera(rtsp.url(QStringLiteral("/h264"))))});
        QVERIFY(
            waitUntil([] { return StreamManager::instance()->aliveCount() == 1; }, kStreamWaitMs));
        QElapsedTimer took;
        took.start();
        // The only viewer of its camera: the decoder goes as its stream ends.
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; },
                          kTransferWaitMs));
        const qint64 streamEnded = took.elapsed();
        QVERIFY(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, kTransferWaitMs));
        const QList<QByteArray> got = report(curl);
        qInfo("stream ended after %lld ms; curl ended %d after %lld ms: %s bytes at %s B/s%s",
              streamEnded, curl.exitCode(), took.elapsed(), got.value(0).constData(),
              got.value(1).constData(),
              curl.readAllStandardError().trimmed().prepend(' ').constData());
        QCOMPARE(curl.exitCode(), 0);
        QVERIFY(got.value(0).toLongLong() > 0);
    }

private:
    void startLink(const QString &rate, const QString &queue)
    {
        link = std::make_unique<SlowLink>();
        QString why;
        if (!link->start(rate, queue, &why))
            QFAIL(qPrintable(why));
    }

    bool startStand(bool https)
    {
        stand = WebFixture::loggedInStand(WebLimits(), https, kUser, kPassword, &cookie);
        return !cookie.isEmpty();
    }

    RtspTestServer rtsp{1500};
    std::unique_ptr<SlowLink> link;
    std::unique_ptr<WebFixture::Stand> stand;
    QByteArray cookie;
};

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_WebSlowLink, QCoreApplication)
#include "tst_WebSlowLink.moc"
