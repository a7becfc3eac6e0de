// The first key frame an input hands over without a decoding time (RTSP gives
// it no times at all): held with what follows until a decoding time arrives,
// then timed back from it.

#include "video/LeadingKeyTimes.h"

#include <QStringList>
#include <QtTest>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

constexpr int kVideo = 0;
constexpr int kAudio = 1;
const AVRational kMillis{1, 1000};

QString timeText(int64_t t)
{
    return t == AV_NOPTS_VALUE ? QStringLiteral("-") : QString::number(t);
}

int64_t timeOf(const QString &text)
{
    return text == QLatin1String("-") ? AV_NOPTS_VALUE : text.toLongLong();
}

// "vK:pts:dts" (a video key frame), "v:pts:dts", "a:pts:dts"; "-" is no
// time; a trailing "xN" repeats the packet N times.
QStringList expand(const QString &script)
{
    QStringList packets;
    for (const QString &word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList repeat = word.split(QLatin1Char('x'));
        const int times = repeat.size() > 1 ? repeat.at(1).toInt() : 1;
        for (int i = 0; i < times; ++i)
            packets << repeat.at(0);
    }
    return packets;
}

// The packet's description, and its sequence number from its one data byte.
QString describe(const AVPacket *packet, QVector<int> *order)
{
    order->append(packet->size > 0 ? packet->data[0] : -1);
    QString kind = packet->stream_index == kVideo ? QStringLiteral("v") : QStringLiteral("a");
    if (packet->flags & AV_PKT_FLAG_KEY)
        kind += QLatin1Char('K');
    return QStringLiteral("%1:%2:%3").arg(kind, timeText(packet->pts), timeText(packet->dts));
}

} // namespace

class tst_LeadingKeyTimes : public QObject {
    Q_OBJECT

private slots:
    void timesTheLeadingKeyFrame_data();
    void timesTheLeadingKeyFrame();
};

void tst_LeadingKeyTimes::timesTheLeadingKeyFrame_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("given");

    // 25 fps in milliseconds: a frame is 40.
    QTest::newRow("no B-frames: one frame before the next") << 25 << "vK:-:- v:40:40 v:80:80"
                                                            << "vK:0:0 v:40:40 v:80:80";
    QTest::newRow("B-frames: decoding times counted back, the key shown first")
        << 25 << "vK:-:- v:160:- v:80:- v:40:40 v:120:80"
        << "vK:0:-80 v:160:-40 v:80:0 v:40:40 v:120:80";
    QTest::newRow("Matroska with B-frames: shown times kept, decoding times counted back")
        << 25 << "vK:21:- v:181:- a:0:0 v:101:21 v:61:61"
        << "vK:21:-59 v:181:-19 a:0:0 v:101:21 v:61:61";
    QTest::newRow("a key frame with only its decoding time goes on as read")
        << 25 << "vK:-:0 v:40:40"
        << "vK:-:0 v:40:40";
    QTest::newRow("sound in between stays in its place") << 25 << "vK:-:- a:10:10 a:30:30 v:40:40"
                                                         << "vK:0:0 a:10:10 a:30:30 v:40:40";
    QTest::newRow("a timed key frame goes on as read") << 25 << "vK:0:0 v:40:40"
                                                       << "vK:0:0 v:40:40";
    QTest::newRow("untimed frames before the key go on as read")
        << 25 << "a:-:- v:-:- vK:-:- v:40:40"
        << "a:-:- v:-:- vK:0:0 v:40:40";
    QTest::newRow("after a timed first key frame, an untimed one goes on as read")
        << 25 << "v:-:- vK:0:0 v:40:40 vK:-:- v:120:120"
        << "v:-:- vK:0:0 v:40:40 vK:-:- v:120:120";
    QTest::newRow("only the first key frame is timed") << 25 << "vK:-:- v:40:40 vK:-:- v:120:120"
                                                       << "vK:0:0 v:40:40 vK:-:- v:120:120";
    QTest::newRow("unknown frame rate: as read") << 0 << "vK:-:- v:40:40"
                                                 << "vK:-:- v:40:40";
    QTest::newRow("no decoding time in sight: as read") << 25 << "vK:-:- v:-:-x140"
                                                        << "vK:-:- v:-:-x140";
    QTest::newRow("shown times only, never a decoding time: as read") << 25 << "vK:0:- v:40:-x140"
                                                                      << "vK:0:- v:40:-x140";
}

void tst_LeadingKeyTimes::timesTheLeadingKeyFrame()
{
    QFETCH(int, fps);
    QFETCH(QString, read);
    QFETCH(QString, given);

    LeadingKeyTimes leading(kVideo, AVRational{fps, 1}, kMillis);
    AVPacket *packet = av_packet_alloc();
    QVERIFY(packet);
    QStringList out;
    QVector<int> order;
    const QStringList packets = expand(read);
    for (int i = 0; i < packets.size(); ++i) {
        const QStringList fields = packets.at(i).split(QLatin1Char(':'));
        QCOMPARE(fields.size(), 3);
        QVERIFY(av_new_packet(packet, 1) >= 0);
        packet->data[0] = uint8_t(i);
        packet->stream_index = fields.at(0).startsWith(QLatin1Char('v')) ? kVideo : kAudio;
        packet->flags = fields.at(0).endsWith(QLatin1Char('K')) ? AV_PKT_FLAG_KEY : 0;
        packet->pts = timeOf(fields.at(1));
        packet->dts = timeOf(fields.at(2));
        if (leading.hold(packet)) {
            QCOMPARE(packet->size, 0); // the data moved into the holder
            for (AVPacket *ready : leading.takeReady()) {
                out << describe(ready, &order);
                av_packet_free(&ready);
            }
        } else {
            out << describe(packet, &order);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);

    QCOMPARE(out, expand(given));
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(order.at(i), i % 256);
}

QTEST_GUILESS_MAIN(tst_LeadingKeyTimes)
#include "tst_LeadingKeyTimes.moc"
