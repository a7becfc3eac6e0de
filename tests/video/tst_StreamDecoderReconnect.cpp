#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/DecoderTestSupport.h"

#include <QFile>
#include <QtTest>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace DecoderTestSupport;

constexpr int kPlayTimeoutMs = 15000;

} // namespace

// Reconnects against a real RTSP server (GStreamer): a stream without video
// stops after five tries, and a camera that goes away and comes back is
// played again at the first attempt after its return. Back-off waits are
// shortened through the decoder's seam.
class TestStreamDecoderReconnect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void audioOnlyStopsAfterFiveTries();
    void serverRestart();

private:
    RtspTestServer rtsp;
};

void TestStreamDecoderReconnect::initTestCase()
{
    StreamLog::init(false);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestStreamDecoderReconnect::init()
{
    backoffWaits() = 0;
}

void TestStreamDecoderReconnect::cleanupTestCase()
{
    StreamDecoder::setBackoffWaitForTest(nullptr);
}

void TestStreamDecoderReconnect::audioOnlyStopsAfterFiveTries()
{
    const int crashesBefore = rtsp.crashes();
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/audio")));
    const QString stopped = QStringLiteral("Нет видео на канале — подключение остановлено.\n"
                                           "Повторить: правая кнопка → «Переподключить»");
    QTRY_COMPARE_WITH_TIMEOUT(decoder->statusText(), stopped, 4 * kPlayTimeoutMs);
    // Stopped, not waiting to reconnect: the state follows the text.
    QTRY_COMPARE_WITH_TIMEOUT(decoder->state.load(), 4, kPlayTimeoutMs);
    const QString log = streamLogText();
    QVERIFY(log.contains(QStringLiteral("/audio: на канале нет видео, после 5 попыток подключение остановлено")));
    if (rtsp.crashes() == crashesBefore) {
        // Five tries, each without video.
        QCOMPARE(decoder->failures.load(), 5);
        QCOMPARE(backoffWaits().load(), 4);
        QVERIFY(log.contains(QStringLiteral("не подключено (попытка 1) — В потоке нет видео или кодек не поддерживается")));
    } else {
        // The peer's restart cost tries of another kind: the five in a row
        // came after them.
        QVERIFY(decoder->failures.load() > 5);
    }
    // The connection thread has ended: nothing more is tried.
    const int failures = decoder->failures.load();
    QTest::qWait(300);
    QCOMPARE(decoder->failures.load(), failures);
}

void TestStreamDecoderReconnect::serverRestart()
{
    const QString url = rtsp.url(QStringLiteral("/h264"));
    auto decoder = makeDecoder(url);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 0, kPlayTimeoutMs);

    rtsp.stop();
    QTRY_COMPARE_WITH_TIMEOUT(decoder->sessionEnds.load(), 1, kPlayTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->failures >= 2, kPlayTimeoutMs);
    QVERIFY2(decoder->statusText().startsWith(QStringLiteral("Нет подключения: ")),
             qPrintable(decoder->statusText()));
    const quint64 lastSeq = decoder->frameSeq;
    QVERIFY(decoder->latest()); // the last picture stays while reconnecting

    QString why;
    QVERIFY2(rtsp.restart(&why), qPrintable(why));
    const int waitsWhenBack = backoffWaits();
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > lastSeq, kPlayTimeoutMs);
    QVERIFY2(backoffWaits() <= waitsWhenBack + 1, qPrintable(QStringLiteral("%1 %2").arg(backoffWaits()).arg(waitsWhenBack)));
    QCOMPARE(decoder->state.load(), 1);
    QCOMPARE(decoder->statusText(), QStringLiteral("H.264 640x360 CPU"));

    const QString log = streamLogText();
    QVERIFY(log.contains(QStringLiteral("/h264: сессия завершена — Обрыв потока: ")));
    QVERIFY(log.contains(QStringLiteral("/h264: не подключено (попытка 1) — Нет подключения: ")));
}

QTEST_GUILESS_MAIN(TestStreamDecoderReconnect)
#include "tst_StreamDecoderReconnect.moc"
