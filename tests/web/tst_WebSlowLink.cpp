// Clients on a slow link with a queue in front of it, reading all the while:
// the close of a large answer reaches them whole, over HTTP and HTTPS. The
// bound on a close must count what the client takes, not what the server
// hands to the system: on such a link the system wakes a writer only after
// a third of a large send buffer has drained, seconds apart. A live stream
// too fast for the link ends as too slow a few seconds behind, counted with
// what the system and the link's queue hold for the viewer, and the viewer
// gets what was queued and then an end that says the stream was cut.
//
// Each case waits up to a minute on the link's real time: ctest runs them
// side by side, one entry each (tests/web/CMakeLists.txt).

#include "fakes/PrivateNetwork.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamManager.h"
#include "web/ClosingSide.h"
#include "web/SlowLink.h"
#include "web/StreamReading.h"
#include "web/WebFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using RawHttp::waitUntil;

namespace {

// Well past what the system holds for one connection (a 4 MiB send buffer
// and the link's queue), so that most of it waits in the program.
constexpr int kAnswerBytes = 6 << 20;
constexpr int kTransferWaitMs = 400000;
constexpr int kStreamWaitMs = 120000;
constexpr int kFramesPerS = 25; // the RTSP peer's; one fragment a frame
// The stream's backlog: 2 s of its video, over a floor below them, so that
// the video's own seconds make the bound; short, so that what the system
// and the link's queue alone hold for the viewer (seconds of this video)
// passes it clearly.
constexpr qint64 kBacklogMs = 2000;
constexpr qint64 kThinFloorBytes = 65536;
// The backlog, with the slack of its rate measured over a window, of key
// frames larger than the rest and of what curl has written out when the
// stream's end is seen here.
constexpr int kMostBehindMs = kBacklogMs + 1500;
// curl's "transfer closed with outstanding read data remaining": the
// connection ended by its FIN before the answer's end.
constexpr int kCurlPartialFile = 18;

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("pw");

// curl's report: bytes, bytes per second.
QList<QByteArray> report(QProcess &curl)
{
    return curl.readAllStandardOutput().trimmed().split(' ');
}

// The fragments of the stream curl has written to the file so far.
int fragmentsIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? StreamReading::fragmentsIn(file.readAll()) : 0;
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
    // over a link that takes 100 KB/s (a third of a large send buffer
    // drains in over ten seconds) and queues half a second or three seconds
    // of it: the client, reading all the while, gets every byte and the
    // clean end, from the web server's socket and from the HTTPS front
    // end's (each side on one of the queues: a transfer takes a minute).
    void largeAnswerCrossesASlowLink_data()
    {
        QTest::addColumn<bool>("frontEnd");
        QTest::addColumn<QString>("queue");
        QTest::newRow("web server") << false << QStringLiteral("500ms");
        QTest::newRow("front end") << true << QStringLiteral("3000ms");
    }
    void largeAnswerCrossesASlowLink()
    {
        QFETCH(bool, frontEnd);
        QFETCH(QString, queue);
        startLink(QStringLiteral("800kbit"), queue);
        ClosingSide server(frontEnd, WebLimits().close, SlowLink::serverAddress());
        QVERIFY(server.port() != 0);
        QProcess curl;
        link->fetch(&curl, {QStringLiteral("-o"), QStringLiteral("/dev/null"),
                            QStringLiteral("http://%1:%2/")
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
    // stream ends as too slow with a few seconds of its video waiting for
    // the viewer, counted with what the system and the link's queue hold;
    // the viewer then gets what was queued for it, and an answer without
    // its last chunk (over HTTPS without the close notify) ended by TCP's
    // FIN, not a reset.
    void slowViewerGetsTheTooSlowEnd_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }
    void slowViewerGetsTheTooSlowEnd()
    {
        QFETCH(bool, https);
        QString why;
        if (!rtsp.isRunning() && !rtsp.start(&why))
            QSKIP(qPrintable(QStringLiteral("RTSP test peer: ") + why));
        startLink(QStringLiteral("1mbit"), QStringLiteral("500ms"));
        QVERIFY(startStand(https));
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString video = dir.filePath(QStringLiteral("live.mp4"));
        QProcess curl;
        link->fetch(&curl, {QStringLiteral("-k"), QStringLiteral("-o"), video, QStringLiteral("-H"),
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
        const int framesAtTheEnd = fragmentsIn(video);
        QVERIFY(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, kTransferWaitMs));
        const QList<QByteArray> got = report(curl);
        const int frames = fragmentsIn(video);
        qInfo("stream ended after %lld ms with %d frames waiting; curl ended %d after %lld ms: "
              "%s bytes (%d frames) at %s B/s%s",
              streamEnded, frames - framesAtTheEnd, curl.exitCode(), took.elapsed(),
              got.value(0).constData(), frames, got.value(1).constData(),
              curl.readAllStandardError().trimmed().prepend(' ').constData());
        QVERIFY(frames - framesAtTheEnd <= kMostBehindMs * kFramesPerS / 1000);
        QCOMPARE(curl.exitCode(), kCurlPartialFile);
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
        WebLimits limits;
        limits.streamBacklogMs = kBacklogMs;
        limits.streamBacklogMinBytes = kThinFloorBytes;
        stand = WebFixture::loggedInStand(limits, https, kUser, kPassword, &cookie);
        return !cookie.isEmpty();
    }

    RtspTestServer rtsp{1500};
    std::unique_ptr<SlowLink> link;
    std::unique_ptr<WebFixture::Stand> stand;
    QByteArray cookie;
};

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_WebSlowLink, QCoreApplication)
#include "tst_WebSlowLink.moc"
