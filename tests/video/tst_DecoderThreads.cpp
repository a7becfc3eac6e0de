#include "video/DecoderThreads.h"

#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

Q_DECLARE_METATYPE(AVCodecID)

// The threading of CPU decoding by codec, size and load, and the count of
// the streams that make the load.
class TestDecoderThreads : public QObject {
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void holdsCountBigStreamsOnce();
};

void TestDecoderThreads::choice_data()
{
    QTest::addColumn<AVCodecID>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("sub");
    QTest::addColumn<int>("others");
    QTest::addColumn<int>("threads");
    const AVCodecID h264 = AV_CODEC_ID_H264;
    const AVCodecID hevc = AV_CODEC_ID_HEVC;
    QTest::newRow("small main") << h264 << 1280 << 719 << false << 0 << 1;
    QTest::newRow("small sub") << h264 << 640 << 360 << true << 0 << 1;
    QTest::newRow("unknown size") << h264 << 0 << 0 << false << 0 << 1;
    QTest::newRow("720p main") << h264 << 1280 << 720 << false << 0 << 0;
    QTest::newRow("720p sub") << h264 << 1280 << 720 << true << 0 << 2;
    QTest::newRow("1080p main among many") << h264 << 1920 << 1080 << false << 15 << 0;
    QTest::newRow("small H.265") << hevc << 704 << 576 << false << 0 << 1;
    QTest::newRow("1080p H.265 alone") << hevc << 1920 << 1080 << false << 0 << 1;
    QTest::newRow("1080p H.265 among many") << hevc << 1920 << 1080 << false << 15 << 1;
    QTest::newRow("1080p H.265 sub") << hevc << 1920 << 1080 << true << 0 << 1;
    QTest::newRow("4K H.265 alone") << hevc << 3840 << 2160 << false << 0
                                    << DecoderThreads::kLargeHevcThreads;
    QTest::newRow("4K H.265 beside another") << hevc << 3840 << 2160 << false << 1 << 1;
}

void TestDecoderThreads::choice()
{
    QFETCH(AVCodecID, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, sub);
    QFETCH(int, others);
    QFETCH(int, threads);
    const DecoderThreads::Choice choice = DecoderThreads::choose(codec, width, height, sub, others);
    // Frame threads would hold pictures back.
    QCOMPARE(choice.type, int(FF_THREAD_SLICE));
    QCOMPARE(choice.count, threads);
}

void TestDecoderThreads::holdsCountBigStreamsOnce()
{
    const int before = DecoderThreads::held();
    {
        DecoderThreads::Hold small;
        small.take(1280, 719);
        QCOMPARE(DecoderThreads::held(), before);
        DecoderThreads::Hold big;
        big.take(1920, 1080);
        big.take(1920, 1080);
        QCOMPARE(DecoderThreads::held(), before + 1);
        DecoderThreads::Hold other;
        other.take(1280, 720);
        QCOMPARE(DecoderThreads::held(), before + 2);
        big.release();
        big.release();
        QCOMPARE(DecoderThreads::held(), before + 1);
    }
    // The one still held went with its holder.
    QCOMPARE(DecoderThreads::held(), before);
}

QTEST_APPLESS_MAIN(TestDecoderThreads)
#include "tst_DecoderThreads.moc"
