#include "fakes/FakeEverfocusRecorder.h"
#include "video/StreamDecoder.h"

#include <QtTest>

#include <future>

namespace {

constexpr qint64 kFrom = 1710496800;

// The decoder's one-shot check on a worker thread while the test thread
// serves the fake.
QString probe(const QString &url)
{
    auto run = std::async(std::launch::async, [url] { return StreamDecoder::probe(url, true, 30000); });
    while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return run.get();
}

} // namespace

// The pipeline opens the EverFocus sources: "Проверить видео" on a live
// address, and a decoder on an archive interval.
class TestEverfocusDecoder : public QObject {
    Q_OBJECT
private slots:
    void plays();
    void decodesArchive();
};

void TestEverfocusDecoder::plays()
{
    const QString path = QStringLiteral("/live/2");
    FakeEverfocusRecorder recorder;
    QString why;
    QVERIFY2(recorder.prepareClip(&why), qPrintable(why));
    QVERIFY(recorder.listen());
    recorder.http().setAuth(FakeHttpServer::Auth::Digest, QStringLiteral("admin"),
                            QStringLiteral("p@ss:1"));
    recorder.recorded = {{kFrom - 1, kFrom + 60}};
    const QString url =
        QStringLiteral("everfocus://admin:p%40ss%3A1@127.0.0.1:%1%2").arg(recorder.port()).arg(path);
    const QString answer = probe(url);
    QVERIFY2(answer == QStringLiteral("OK: H.264 320x240, без звука"), qPrintable(answer));
}

// The decoder plays an archive interval: pictures come and the stream ends
// after 'to'.
void TestEverfocusDecoder::decodesArchive()
{
    FakeEverfocusRecorder recorder;
    QString why;
    QVERIFY2(recorder.prepareClip(&why), qPrintable(why));
    QVERIFY(recorder.listen());
    recorder.recorded = {{kFrom - 1, kFrom + 60}};
    StreamDecoder::Options options;
    options.url = QStringLiteral("everfocus://admin:pw@127.0.0.1:%1/archive/3?from=%2&to=%3")
                      .arg(recorder.port())
                      .arg(kFrom)
                      .arg(kFrom + 2);
    options.playback = true;
    options.viewers = 1;
    auto decoder = std::make_unique<StreamDecoder>(options);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq.load() >= 25, 60000);
    QVERIFY(decoder->latest());
    decoder.reset();
}

QTEST_GUILESS_MAIN(TestEverfocusDecoder)
#include "tst_EverfocusDecoder.moc"
