// The stream cell's text after a check: what the probe measured, the
// device's claim beside each part that differs from it.

#include "details/MeasuredFormat.h"

#include <QtTest>

namespace {

StreamFormat format(const QString &codec, int width, int height, double fps,
                    const QString &audio = QString())
{
    StreamFormat f;
    f.codec = codec;
    f.width = width;
    f.height = height;
    f.fps = fps;
    f.audio = audio;
    return f;
}

} // namespace

class TestMeasuredFormat : public QObject {
    Q_OBJECT

private slots:
    void cellText_data();
    void cellText();
};

void TestMeasuredFormat::cellText_data()
{
    QTest::addColumn<QString>("answer"); // the probe's, after its "OK:"
    QTest::addColumn<StreamFormat>("claimed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("differs");
    const QString stream = QStringLiteral("H.264 1280x720, 25 к/с, без звука");
    QTest::newRow("as claimed") << stream << format(QStringLiteral("H.264"), 1280, 720, 25)
                                << QStringLiteral("H.264 · 1280×720 · 25 к/с · без звука") << false;
    QTest::newRow("another size") << stream << format(QStringLiteral("H.264"), 1920, 1080, 25)
                                  << QStringLiteral(
                                         "H.264 · 1280×720 (не 1920×1080) · 25 к/с · без звука")
                                  << true;
    QTest::newRow("another codec")
        << stream << format(QStringLiteral("H.265"), 1280, 720, 25)
        << QStringLiteral("H.264 (не H.265) · 1280×720 · 25 к/с · без звука") << true;
    QTest::newRow("another rate") << stream << format(QStringLiteral("H.264"), 1280, 720, 12.5)
                                  << QStringLiteral(
                                         "H.264 · 1280×720 · 25 к/с (не 12,5) · без звука")
                                  << true;
    // The probe rounds to whole frames; a device names codecs its own way.
    QTest::newRow("rate rounded, codec named otherwise")
        << QStringLiteral("H.264 704x576, 13 к/с, звук pcm_alaw")
        << format(QStringLiteral("H.264H"), 704, 576, 12.5)
        << QStringLiteral("H.264 · 704×576 · 13 к/с · звук pcm_alaw") << false;
    QTest::newRow("HEVC claimed as H265")
        << QStringLiteral("H.265 2560x1440, 20 к/с, без звука")
        << format(QStringLiteral("H265"), 2560, 1440, 20)
        << QStringLiteral("H.265 · 2560×1440 · 20 к/с · без звука") << false;
    QTest::newRow("claim without size or rate")
        << stream << format(QStringLiteral("H.264"), 0, 0, 0)
        << QStringLiteral("H.264 · 1280×720 · 25 к/с · без звука") << false;
    QTest::newRow("no rate measured, a note after the sound")
        << QStringLiteral("MJPEG 640x480, без звука, поток идёт по UDP")
        << format(QStringLiteral("MJPEG"), 1280, 960, 10)
        << QStringLiteral("MJPEG · 640×480 (не 1280×960) · без звука") << true;
}

void TestMeasuredFormat::cellText()
{
    QFETCH(QString, answer);
    QFETCH(StreamFormat, claimed);
    const StreamFormat measured = MeasuredFormat::parse(answer);
    QTEST(MeasuredFormat::cellText(measured, claimed), "text");
    QTEST(MeasuredFormat::differs(measured, claimed), "differs");
}

QTEST_APPLESS_MAIN(TestMeasuredFormat)
#include "tst_MeasuredFormat.moc"
