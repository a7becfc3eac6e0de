#include "RecordingProbe.h"
#include "common/PlantedLinks.h"
#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kPlayTimeoutMs = 15000;
constexpr int kPartTimeoutMs = 20000; // a key frame, which a starved encoder sends late
constexpr int kPartMs = 1000;
constexpr int kFinalizeTimeoutMs = 10000;
constexpr int kReconnectTimeoutMs = 20000;
constexpr int kFastBackoffMs = 100;
constexpr int kSliceMs = 10;

// Back-off without the real seconds, still ending on stop like the real wait.
bool fastBackoff(StreamDecoder &decoder, int delayMs)
{
    for (int waited = 0; waited < std::min(delayMs, kFastBackoffMs); waited += kSliceMs) {
        if (decoder.stopFlag)
            return false;
        QThread::msleep(kSliceMs);
    }
    return !decoder.stopFlag;
}

} // namespace

// A manual recording across a reconnect, against a real RTSP server
// (GStreamer) that goes away and comes back: the recording goes on in a
// second part file, and packet sinks see the next session number; in a
// shared folder with links at the parts' names, every part takes a free name
// and the files behind the links stay as they were.
class TestStreamDecoderRecordReconnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void reconnectOpensNextPart();
    void linksAtThePartsNamesAreLeftAlone();

private:
    RtspTestServer rtsp;
    QTemporaryDir dir;
};

void TestStreamDecoderRecordReconnect::initTestCase()
{
    QVERIFY(dir.isValid());
    StreamLog::init(false);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestStreamDecoderRecordReconnect::cleanupTestCase()
{
    StreamDecoder::setBackoffWaitForTest(nullptr);
}

void TestStreamDecoderRecordReconnect::reconnectOpensNextPart()
{
    StreamDecoder::Options options;
    options.url = rtsp.url(QStringLiteral("/h264aac"));
    auto decoder = std::make_unique<StreamDecoder>(options);
    QMutex mutex;
    QList<int> sessions;
    decoder->addSink([&](const AVFormatContext *, const AVPacket *, int, int, int session) {
        QMutexLocker lock(&mutex);
        if (sessions.isEmpty() || sessions.last() != session)
            sessions << session;
    });
    QTRY_VERIFY_WITH_TIMEOUT(decoder->state == 1, kPlayTimeoutMs);
    const QString base = dir.filePath(QStringLiteral("reconnect/cam"));
    decoder->startRecording(base);
    QVERIFY(RecordingProbe::waitForPart(*decoder, base + QStringLiteral(".mp4"), kPartTimeoutMs));
    QTest::qWait(kPartMs);

    // The camera drops off the network and comes back.
    rtsp.stop();
    QString why;
    QVERIFY2(rtsp.start(&why), qPrintable(why));
    QVERIFY(RecordingProbe::waitForPart(*decoder, base + QStringLiteral("_часть2.mp4"),
                                        kReconnectTimeoutMs));
    QVERIFY(decoder->recording);
    QTest::qWait(kPartMs);
    decoder->stopRecording();
    decoder.reset();
    QCOMPARE(StreamDecoder::waitFinalizers(kFinalizeTimeoutMs), 0);

    for (const QString &path :
         {base + QStringLiteral(".mp4"), base + QStringLiteral("_часть2.mp4")}) {
        QVERIFY2(RecordingProbe::indexInFront(path), qPrintable(path));
        const RecordingProbe::Info info = RecordingProbe::inspect(path, false);
        QVERIFY2(info.error.isEmpty(), qPrintable(path));
        QVERIFY(info.firstVideoKey);
        QCOMPARE(info.audioCodec, QStringLiteral("aac"));
    }
    QVERIFY(!QFile::exists(base + QStringLiteral("_часть3.mp4")));
    // Sinks saw the reconnect as the next session number.
    QMutexLocker lock(&mutex);
    QCOMPARE(sessions.size(), 2);
    QCOMPARE(sessions.at(1), sessions.at(0) + 1);
}

void TestStreamDecoderRecordReconnect::linksAtThePartsNamesAreLeftAlone()
{
    const QString shared = dir.filePath(QStringLiteral("shared"));
    PlantedLinks traps(shared, dir.filePath(QStringLiteral("own")));
    QVERIFY(traps.make());
    for (const QString &name : {QStringLiteral("cam.mp4"), QStringLiteral("cam.mp4.tmp.mp4"),
                                QStringLiteral("cam_часть2.mp4"),
                                QStringLiteral("cam_часть2.mp4.tmp.mp4")})
        QVERIFY(traps.plant(name));
    const QString operatorSizes = traps.sizes();

    StreamDecoder::Options options;
    options.url = rtsp.url(QStringLiteral("/h264aac"));
    auto decoder = std::make_unique<StreamDecoder>(options);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->state == 1, kPlayTimeoutMs);
    const QString base = QDir(shared).filePath(QStringLiteral("cam"));
    const QString first = base + QStringLiteral(" (2).mp4");
    const QString second = base + QStringLiteral("_часть2 (2).mp4");
    decoder->startRecording(base);
    QVERIFY(RecordingProbe::waitForPart(*decoder, first, kPartTimeoutMs));
    QTest::qWait(kPartMs);
    rtsp.stop();
    QString why;
    QVERIFY2(rtsp.start(&why), qPrintable(why));
    QVERIFY(RecordingProbe::waitForPart(*decoder, second, kReconnectTimeoutMs));
    QTest::qWait(kPartMs);
    decoder->stopRecording();
    decoder.reset();
    QCOMPARE(StreamDecoder::waitFinalizers(kFinalizeTimeoutMs), 0);

    qInfo().noquote() << "the operator's files:" << operatorSizes << "bytes before,"
                      << traps.sizes() << "after";
    QVERIFY2(traps.damage().isEmpty(), qPrintable(traps.damage()));
    for (const QString &path : {first, second}) {
        QVERIFY2(RecordingProbe::indexInFront(path), qPrintable(path));
        const RecordingProbe::Info info = RecordingProbe::inspect(path, false);
        QVERIFY2(info.error.isEmpty(), qPrintable(path));
        QVERIFY(info.firstVideoKey);
    }
    // Four links and two parts; no rewrite left behind.
    QCOMPARE(QDir(shared).entryList(QDir::Files | QDir::System).size(), 6);
    QFile log(StreamLog::path());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    QVERIFY2(logged.contains(QStringLiteral("имя %1 занято, запись идёт в %2")
                                 .arg(base + QStringLiteral("_часть2.mp4"), second)),
             qPrintable(logged.right(2000)));
}

QTEST_GUILESS_MAIN(TestStreamDecoderRecordReconnect)
#include "tst_StreamDecoderRecordReconnect.moc"
