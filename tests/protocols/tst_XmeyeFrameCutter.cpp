#include "protocols/XmeyeFrameCutter.h"

#include <QtEndian>
#include <QtTest>

namespace {

QByteArray longHeader(uchar type, uchar codec, uchar fps, const QByteArray &payload)
{
    QByteArray header(16, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    h[2] = 1;
    h[3] = type;
    h[4] = codec;
    h[5] = fps;
    qToLittleEndian<quint32>(quint32(payload.size()), h + 12);
    return header + payload;
}

QByteArray key(const QByteArray &payload, uchar codec = 2, uchar fps = 25)
{
    return longHeader(0xFC, codec, fps, payload);
}

QByteArray inter(const QByteArray &payload, quint32 announced = 0)
{
    QByteArray header(8, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    h[2] = 1;
    h[3] = 0xFD;
    qToLittleEndian<quint32>(announced ? announced : quint32(payload.size()), h + 4);
    return header + payload;
}

QByteArray shortFrame(uchar type, const QByteArray &payload)
{
    QByteArray header(8, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    h[2] = 1;
    h[3] = type;
    qToLittleEndian<quint16>(quint16(payload.size()), h + 6);
    return header + payload;
}

} // namespace

// The demultiplexer as a pure table: media bodies in; the bytes it queues,
// the codec and the frame rate out.
class tst_XmeyeFrameCutter : public QObject {
    Q_OBJECT

private slots:
    void feed_data();
    void feed();
    void sevenBytesWait();
};

void tst_XmeyeFrameCutter::feed_data()
{
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<QByteArray>("queued");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("fps");

    QTest::newRow("0xFD before the first 0xFC is dropped")
        << QList<QByteArray>{inter("early") + key("KEY") + inter("next")} << QByteArray("KEYnext")
        << "h264" << 25;
    QTest::newRow("byte 4 = 3 is HEVC; byte 5 = 12 is 12 fps")
        << QList<QByteArray>{key("K", 3, 12)} << QByteArray("K") << "hevc" << 12;
    QTest::newRow("byte 5 = 0 leaves 25")
        << QList<QByteArray>{key("K", 2, 0)} << QByteArray("K") << "h264" << 25;
    QTest::newRow("byte 5 = 61 leaves 25")
        << QList<QByteArray>{key("K", 7, 61)} << QByteArray("K") << "h264" << 25;
    QTest::newRow("byte 5 = 60 is taken")
        << QList<QByteArray>{key("K", 2, 60)} << QByteArray("K") << "h264" << 60;
    QTest::newRow("a later 0xFC changes nothing")
        << QList<QByteArray>{key("A", 2, 12), key("B", 3, 30)} << QByteArray("AB") << "h264" << 12;
    const QByteArray pair = key("KEYFRAME") + inter("INTER");
    QTest::newRow("a header split across two bodies")
        << QList<QByteArray>{pair.left(10), pair.mid(10)} << QByteArray("KEYFRAMEINTER") << "h264"
        << 25;
    QTest::newRow("a payload split across bodies")
        << QList<QByteArray>{pair.left(19), pair.mid(19, 3), pair.mid(22)}
        << QByteArray("KEYFRAMEINTER") << "h264" << 25;
    QTest::newRow("a payload ending with its body; the next header starts the next")
        << QList<QByteArray>{key("KK"), inter("II")} << QByteArray("KKII") << "h264" << 25;
    QTest::newRow("0xFD announcing 9 MiB: its header is consumed, the walk goes on")
        << QList<QByteArray>{key("K") + inter(QByteArray(), 9 * 1024 * 1024) + inter("X")}
        << QByteArray("KX") << "h264" << 25;
    QTest::newRow("0xFC announcing 9 MiB: the codec is still taken")
        << QList<QByteArray>{longHeader(0xFC, 3, 10, QByteArray()).left(12) +
                             QByteArray("\x00\x00\x90\x00", 4) + inter("X")}
        << QByteArray("X") << "hevc" << 10;
    QTest::newRow("garbage and 00 00 01 FB are skipped byte by byte")
        << QList<QByteArray>{QByteArray("\x12\x00\x00\x01\xFB\x00\x01", 7) + key("K") +
                             QByteArray("\x00\x00\x01\xFB zz", 7) + inter("I")}
        << QByteArray("KI") << "h264" << 25;
    QTest::newRow("sound and 0xF9 frames are skipped")
        << QList<QByteArray>{key("K") + shortFrame(0xFA, "sound") + shortFrame(0xF9, "other") +
                             inter("I")}
        << QByteArray("KI") << "h264" << 25;
    QTest::newRow("info frames (0xFE) are skipped")
        << QList<QByteArray>{key("K") + longHeader(0xFE, 0, 0, "info") + inter("I")}
        << QByteArray("KI") << "h264" << 25;
    QTest::newRow("start codes inside a payload are payload")
        << QList<QByteArray>{key(QByteArray("\x00\x00\x01\xFD\x05\x00\x00\x00", 8)) + inter("I")}
        << QByteArray("\x00\x00\x01\xFD\x05\x00\x00\x00I", 9) << "h264" << 25;
    QTest::newRow("nothing but sound: no codec")
        << QList<QByteArray>{shortFrame(0xFA, "s")} << QByteArray() << "" << 0;
}

void tst_XmeyeFrameCutter::feed()
{
    QFETCH(QList<QByteArray>, bodies);
    // Once as given, once a byte at a time: the same stream either way.
    for (bool bytewise : {false, true}) {
        Xmeye::FrameCutter cutter;
        QByteArray queued;
        QString codec;
        int fps = 0;
        const auto take = [&](const char *data, int size) {
            const Xmeye::FrameCutter::Output out = cutter.feed(data, size);
            queued += out.bytes;
            if (!out.codec.isEmpty()) {
                QVERIFY(codec.isEmpty()); // only once
                codec = out.codec;
                fps = out.fps;
            }
        };
        for (const QByteArray &body : qAsConst(bodies)) {
            if (!bytewise)
                take(body.constData(), body.size());
            for (int i = 0; bytewise && i < body.size(); ++i)
                take(body.constData() + i, 1);
        }
        QTEST(queued, "queued");
        QTEST(codec, "codec");
        QTEST(fps, "fps");
        QCOMPARE(cutter.codecKnown(), !codec.isEmpty());
    }
}

void tst_XmeyeFrameCutter::sevenBytesWait()
{
    const QByteArray frame = key("PAYLOAD");
    Xmeye::FrameCutter cutter;
    Xmeye::FrameCutter::Output out = cutter.feed(frame.constData(), 7);
    QVERIFY(out.bytes.isEmpty());
    QVERIFY(out.codec.isEmpty());
    out = cutter.feed(frame.constData() + 7, frame.size() - 7);
    QCOMPARE(out.bytes, QByteArray("PAYLOAD"));
    QCOMPARE(out.codec, QStringLiteral("h264"));
}

QTEST_APPLESS_MAIN(tst_XmeyeFrameCutter)
#include "tst_XmeyeFrameCutter.moc"
