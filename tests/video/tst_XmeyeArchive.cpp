// An "xmeye://" archive address on the stream decoder, as a tile opens it:
// the connecting text, then the recording of a fake recorder.
#include "fakes/FakeXmeyeRecorder.h"
#include "fakes/MediaFixture.h"
#include "protocols/Xmeye.h"
#include "video/DecoderTestSupport.h"
#include "video/StreamDecoder.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

using namespace DecoderTestSupport;

constexpr int kPlayTimeoutMs = 30000;
constexpr int kSeconds = 4;
constexpr int kClaimDelayMs = 1500; // keeps the connecting text on show a moment
const QString kPassword = QStringLiteral("a@b:c/d%пароль");
const QString kPasswordHash = QStringLiteral("UkHleN6u"); // worked out from the MD5 by hand

} // namespace

class TestXmeyeArchive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void plays();
};

void TestXmeyeArchive::initTestCase()
{
    StreamLog::init(false);
}

void TestXmeyeArchive::plays()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString why;
    const QString video = dir.filePath(QStringLiteral("clip.h264"));
    QVERIFY2(MediaFixture::writeVideo(video, QStringLiteral("h264"), kSeconds, &why),
             qPrintable(why));
    FakeXmeyeRecorder recorder;
    int frames = 0;
    QVERIFY2(FakeXmeyeRecorder::wrapElementary(video, false, 25, &recorder.media, &frames, &why),
             qPrintable(why));
    recorder.passwordHash = kPasswordHash;
    recorder.replyDelayMs = kClaimDelayMs;
    QVERIFY(recorder.listen());

    DeviceInfo device;
    device.vendor = QStringLiteral("xiongmai");
    device.host = QStringLiteral("127.0.0.1");
    device.port = recorder.port();
    device.user = QStringLiteral("admin");
    device.password = kPassword;
    const QDateTime from = QDateTime::currentDateTime().addDays(-1);
    auto decoder = makeDecoder(Xmeye::archiveUrl(device, 1, from, from.addSecs(600)));
    QTRY_COMPARE_WITH_TIMEOUT(decoder->statusText(), QStringLiteral("Подключение к архиву XMeye…"),
                              kPlayTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq >= quint64(frames / 2), kPlayTimeoutMs);
    QCOMPARE(decoder->codecInfo(), QStringLiteral("H.264 320×240"));
    QVERIFY(streamLogText().contains(QStringLiteral("xmeye://admin:***@127.0.0.1")));
    QVERIFY(!streamLogText().contains(kPasswordHash));
}

QTEST_GUILESS_MAIN(TestXmeyeArchive)
#include "tst_XmeyeArchive.moc"
