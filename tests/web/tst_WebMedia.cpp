// The pieces of the browser media streams on their own: the re-muxing sink
// fed from files the ffmpeg tool made, the codec strings, WebSocket frames
// and origins, still-frame scaling and the archive span.

#include "common/FfmpegWarnings.h"
#include "fakes/MediaFixture.h"
#include "fakes/RtspTestServer.h"
#include "web/CodecString.h"
#include "web/FrameJpeg.h"
#include "web/MuxState.h"
#include "web/WebServer.h"
#include "web/WebSocket.h"
#include "web/WsFrames.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace {

// Every packet of a file, handed to a callback with the demuxer and the
// video stream's index; the callback may change the packet first.
// At most maxVideo video packets (-1: all); an RTSP address is read over TCP.
bool demux(const QString &path,
           const std::function<void(const AVFormatContext *, AVPacket *, int, int)> &each,
           int maxVideo = -1)
{
    AVFormatContext *input = nullptr;
    AVDictionary *options = nullptr;
    if (path.startsWith(QLatin1String("rtsp://")))
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
    const int opened =
        avformat_open_input(&input, QFile::encodeName(path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return false;
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return false;
    }
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket *packet = av_packet_alloc();
    int number = 0;
    while (video >= 0 && number != maxVideo && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == video)
            each(input, packet, video, number++);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return video >= 0;
}

// The first step between the probed packets' decoding times that is not
// one interval, give or take the share of it; empty when there is none.
QString unevenStep(const QJsonArray &packets, double interval, double share)
{
    double last = -1;
    for (const QJsonValue &v : packets) {
        const double dts = v.toObject().value("dts_time").toString().toDouble();
        if (last >= 0 && qAbs(dts - last - interval) >= interval * share)
            return QStringLiteral("dts %1 s after %2 s").arg(dts).arg(last);
        last = dts;
    }
    return QString();
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// The top-level MP4 boxes of a byte run, by type.
QStringList boxes(const QByteArray &mp4)
{
    QStringList types;
    int at = 0;
    while (at + 8 <= mp4.size()) {
        const quint32 size = (quint32(uchar(mp4.at(at))) << 24) | (quint32(uchar(mp4.at(at + 1))) << 16) |
                             (quint32(uchar(mp4.at(at + 2))) << 8) | quint32(uchar(mp4.at(at + 3)));
        types.append(QString::fromLatin1(mp4.mid(at + 4, 4)));
        if (size < 8)
            break;
        at += int(size);
    }
    return types;
}

} // namespace

class TestWebMedia : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
    }

    void startsAtTheFirstKeyFrame_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("codecPrefix");
        QTest::newRow("Matroska H.264 (avcC)") << "matroska" << "avc1.";
        QTest::newRow("MPEG-TS H.264 (Annex B)") << "mpegts" << "avc1.";
        QTest::newRow("MPEG-TS HEVC (Annex B)") << "mpegts-hevc" << "hvc1.";
    }
    // Nothing is written before the first key frame; then the codec string
    // is there and the output begins with the initialisation segment, and
    // the whole output plays as the same video.
    void startsAtTheFirstKeyFrame()
    {
        QFETCH(QString, format);
        QFETCH(QString, codecPrefix);
        const QString source = dir.filePath(QStringLiteral("clip.") + format);
        MediaFixture::Clip clip;
        clip.seconds = 2;
        if (format == "mpegts-hevc") {
            clip.codec = QStringLiteral("libx265");
            format = QStringLiteral("mpegts");
        }
        QString why;
        if (!MediaFixture::writeClip(source, format, clip, &why))
            QSKIP(qPrintable(why));

        MuxState state(8388608);
        QByteArray out;
        bool sawKey = false;
        bool emptyBeforeKey = true;
        QVERIFY(demux(source, [&](const AVFormatContext *demuxer, AVPacket *packet, int video,
                                  int number) {
            if (number == 0)
                return; // begin past the first key frame, as a camera joined mid-GOP
            if (packet->flags & AV_PKT_FLAG_KEY)
                sawKey = true;
            state.sink(demuxer, packet, video, 1);
            const MuxState::Drain drain = state.take();
            if (!sawKey && (!drain.out.isEmpty() || !drain.codec.isEmpty()))
                emptyBeforeKey = false;
            out += drain.out;
            if (sawKey) {
                QVERIFY2(drain.codec.startsWith(codecPrefix), qPrintable(drain.codec));
                QVERIFY(!drain.failed);
            }
        }));
        QVERIFY(sawKey);
        QVERIFY(emptyBeforeKey);
        const QStringList top = boxes(out);
        QVERIFY2(top.size() > 4, qPrintable(top.join(' ')));
        QCOMPARE(top.mid(0, 2), (QStringList{"ftyp", "moov"}));
        QVERIFY(top.contains(QStringLiteral("moof")));

        const QString written = dir.filePath(QStringLiteral("out-") + format + ".mp4");
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(out);
        file.close();
        const QJsonObject probe = MediaFixture::probe(written, true);
        const QJsonArray streams = probe.value("streams").toArray();
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams.at(0).toObject().value("codec_name").toString(),
                 codecPrefix == "hvc1." ? QStringLiteral("hevc") : QStringLiteral("h264"));
        QCOMPARE(streams.at(0).toObject().value("width").toInt(), 320);
        // 2 s at 25 fps from the key frame at 1 s on; each fragment goes out
        // when the next frame comes, so the last one stays behind.
        QVERIFY(probe.value("packets").toArray().size() >= 20);
    }

    // A key frame without timestamps cannot be written: the stream opens at
    // the next key frame instead of beginning with the pictures after it.
    void untimedKeyFrameOpensNothing()
    {
        const QString source = dir.filePath(QStringLiteral("untimed.mkv"));
        MediaFixture::Clip clip;
        clip.seconds = 2;
        QString why;
        if (!MediaFixture::writeClip(source, QStringLiteral("matroska"), clip, &why))
            QSKIP(qPrintable(why));
        MuxState state(8388608);
        int keys = 0;
        int openedAtKey = 0;
        QVERIFY(demux(source, [&](const AVFormatContext *demuxer, AVPacket *packet, int video,
                                  int number) {
            if (packet->flags & AV_PKT_FLAG_KEY)
                ++keys;
            if (number == 0)
                packet->pts = packet->dts = AV_NOPTS_VALUE;
            state.sink(demuxer, packet, video, 1);
            const MuxState::Drain drain = state.take();
            if (openedAtKey == 0 && !drain.codec.isEmpty())
                openedAtKey = keys;
            QVERIFY(!drain.failed);
        }));
        QVERIFY2(keys >= 2, "the clip has one key frame: the case shows nothing");
        QCOMPARE(openedAtKey, 2);
    }

    // Equal and falling decoding times become one above the last; the
    // presentation time is never below the decoding time.
    void decodingTimeAlwaysRises()
    {
        const QString source = dir.filePath(QStringLiteral("dts.mkv"));
        QString why;
        if (!MediaFixture::writeVideo(source, QStringLiteral("matroska"), 1, &why))
            QSKIP(qPrintable(why));
        MuxState state(8388608);
        QByteArray out;
        int64_t previous = AV_NOPTS_VALUE;
        QVERIFY(demux(source, [&](const AVFormatContext *demuxer, AVPacket *packet, int video,
                                  int number) {
            if (number == 3 || number == 4)
                packet->dts = previous;       // equal to the one before
            else if (number == 6)
                packet->dts = previous - 200; // falls back
            if (number == 8)
                packet->pts = packet->dts - 500; // shown before it is decoded
            previous = packet->dts;
            state.sink(demuxer, packet, video, 1);
            out += state.take().out;
        }));
        const QString written = dir.filePath(QStringLiteral("dts.mp4"));
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(out);
        file.close();
        const QJsonArray packets = MediaFixture::probe(written, true).value("packets").toArray();
        QVERIFY(packets.size() >= 20);
        qint64 last = -1;
        for (const QJsonValue &v : packets) {
            const qint64 dts = v.toObject().value("dts").toVariant().toLongLong();
            const qint64 pts = v.toObject().value("pts").toVariant().toLongLong();
            QVERIFY2(dts > last, qPrintable(QStringLiteral("dts %1 after %2").arg(dts).arg(last)));
            QVERIFY(pts >= dts);
            last = dts;
        }
    }

    // A camera whose clock jumps back (its encoder restarted) inside one
    // session: the browser's timeline goes on at the frames' own spacing,
    // every frame a frame interval after the one before, instead of the
    // frames after the jump squeezed a tick apart until the clock catches up.
    void clockJumpBackGoesOn()
    {
        const QString source = dir.filePath(QStringLiteral("jump.mkv"));
        MediaFixture::Clip clip;
        clip.seconds = 4;
        clip.bFrames = 0;
        QString why;
        if (!MediaFixture::writeClip(source, QStringLiteral("matroska"), clip, &why))
            QSKIP(qPrintable(why));
        constexpr int kJumpAt = 40;
        constexpr double kJumpSeconds = 3.0;
        MuxState state(8388608);
        QByteArray out;
        int fed = 0;
        QVERIFY(demux(source, [&](const AVFormatContext *demuxer, AVPacket *packet, int video,
                                  int number) {
            if (number >= kJumpAt) {
                const AVRational base = demuxer->streams[video]->time_base;
                const int64_t back = int64_t(kJumpSeconds * base.den / base.num);
                packet->pts -= back;
                packet->dts -= back;
            }
            state.sink(demuxer, packet, video, 1);
            out += state.take().out;
            ++fed;
        }));
        const QString written = dir.filePath(QStringLiteral("jump.mp4"));
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(out);
        file.close();
        const QJsonObject probe = MediaFixture::probe(written, true);
        const QJsonArray packets = probe.value("packets").toArray();
        // Each fragment goes out when the next frame comes.
        QCOMPARE(packets.size(), fed - 1);
        const QString uneven = unevenStep(packets, 1.0 / clip.rate, 0.25);
        QVERIFY2(uneven.isEmpty(), qPrintable(uneven));
    }

    // A camera's clock that falls more than 60 s below the session's first
    // timestamp (the RTSP test peer's clock-jump mount): FFmpeg adds 2^32
    // ticks to every later picture's time, which must neither stall the
    // browser's timeline on frames a tick apart nor leave hours out of range.
    void clockFallBelowStartGoesOn()
    {
        constexpr int kRate = 25; // the peer's
        constexpr double kFallAt = 2;
        constexpr double kFallBy = -65;
        constexpr int kFrames = 6 * kRate;
        RtspTestServer rtsp;
        rtsp.addClockJumpMount(QStringLiteral("/falls"), QStringLiteral("/h264"),
                               {{kFallAt, kFallBy}});
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(why));
        FfmpegWarnings warnings;
        MuxState state(8388608);
        QByteArray out;
        int fed = 0;
        QVERIFY(demux(
            rtsp.url(QStringLiteral("/falls")),
            [&](const AVFormatContext *demuxer, AVPacket *packet, int video, int) {
                state.sink(demuxer, packet, video, 1);
                const MuxState::Drain drain = state.take();
                QVERIFY(!drain.failed);
                out += drain.out;
                if (!out.isEmpty())
                    ++fed;
            },
            kFrames));
        const QString written = dir.filePath(QStringLiteral("falls.mp4"));
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(out);
        file.close();
        const QJsonArray packets = MediaFixture::probe(written, true).value("packets").toArray();
        // What was streamed runs well past the fall.
        QVERIFY2(packets.size() >= fed - 1 && fed > kFrames - 2 * kFallAt * kRate,
                 qPrintable(QStringLiteral("%1 of %2 frames").arg(packets.size()).arg(fed)));
        const QString uneven = unevenStep(packets, 1.0 / kRate, 0.5);
        QVERIFY2(uneven.isEmpty(), qPrintable(uneven));
        const QStringList complaints = warnings.matching(QStringLiteral("out of range")) +
                                       warnings.matching(QStringLiteral("pts has no value"));
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join(QLatin1Char('\n'))));
    }

    // A new decoder session ends the stream; a foreign codec is refused; a
    // pump that does not drain makes it fail "slow".
    void endings_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("sessionChangeAt");
        QTest::addColumn<qint64>("outMax");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("started");
        QTest::newRow("session change") << "libx264" << 10 << qint64(8388608) << "reconnect" << true;
        QTest::newRow("MJPEG") << "mjpeg" << -1 << qint64(8388608) << "codec" << false;
        QTest::newRow("output not taken") << "libx264" << -1 << qint64(20000) << "slow" << true;
    }
    void endings()
    {
        QFETCH(QString, codec);
        QFETCH(int, sessionChangeAt);
        QFETCH(qint64, outMax);
        QFETCH(QString, error);
        QFETCH(bool, started);
        MediaFixture::Clip clip;
        clip.codec = codec;
        clip.pixelFormat = codec == "mjpeg" ? QStringLiteral("yuvj420p") : QStringLiteral("yuv420p");
        clip.seconds = 2;
        const QString source = dir.filePath(QStringLiteral("end-") + codec + ".nut");
        QString why;
        if (!MediaFixture::writeClip(source, QStringLiteral("nut"), clip, &why))
            QSKIP(qPrintable(why));
        MuxState state(outMax);
        QString codecSeen;
        MuxState::Drain last;
        QVERIFY(demux(source, [&](const AVFormatContext *demuxer, AVPacket *packet, int video,
                                  int number) {
            const int session = sessionChangeAt >= 0 && number >= sessionChangeAt ? 2 : 1;
            state.sink(demuxer, packet, video, session);
            if (sessionChangeAt < 0 && outMax < 8388608)
                return; // nobody drains
            last = state.take();
            if (!last.codec.isEmpty())
                codecSeen = last.codec;
        }));
        last = state.take();
        if (!last.codec.isEmpty())
            codecSeen = last.codec;
        QVERIFY(last.failed);
        QCOMPARE(last.error, error);
        QCOMPARE(!codecSeen.isEmpty(), started);
    }

    // The pump takes the output whenever its timer fires, also while the
    // decoder's thread is opening the muxer: no take may hand out bytes
    // before the codec string, or the pump, which starts the stream only
    // with the codec, would drop the initialisation segment and the browser
    // would get fragments it can never decode.
    void bytesOnlyWithTheCodec()
    {
        const QString source = dir.filePath(QStringLiteral("race.mkv"));
        QString why;
        if (!MediaFixture::writeClip(source, QStringLiteral("matroska"), MediaFixture::Clip(),
                                     &why))
            QSKIP(qPrintable(why));
        AVFormatContext *input = nullptr;
        QVERIFY(avformat_open_input(&input, QFile::encodeName(source).constData(), nullptr,
                                    nullptr) >= 0);
        const auto closeInput = qScopeGuard([&] { avformat_close_input(&input); });
        QVERIFY(avformat_find_stream_info(input, nullptr) >= 0);
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        QVERIFY(video >= 0);
        AVPacket *key = av_packet_alloc();
        const auto freeKey = qScopeGuard([&] { av_packet_free(&key); });
        while (av_read_frame(input, key) >= 0 &&
               (key->stream_index != video || !(key->flags & AV_PKT_FLAG_KEY)))
            av_packet_unref(key);
        QVERIFY(key->flags & AV_PKT_FLAG_KEY);

        for (int round = 0; round < 300; ++round) {
            MuxState state(8388608);
            std::atomic<bool> sunk{false};
            std::thread decoder([&] {
                state.sink(input, key, video, 1);
                sunk = true;
            });
            QByteArray out;
            int bytesWithoutCodec = 0;
            for (bool last = false; !last;) {
                last = sunk.load();
                const MuxState::Drain drain = state.take();
                if (!drain.out.isEmpty() && drain.codec.isEmpty())
                    bytesWithoutCodec += drain.out.size();
                out += drain.out;
            }
            decoder.join();
            QVERIFY2(bytesWithoutCodec == 0,
                     qPrintable(QStringLiteral("round %1: %2 bytes before the codec")
                                    .arg(round)
                                    .arg(bytesWithoutCodec)));
            QCOMPARE(boxes(out).mid(0, 2), (QStringList{"ftyp", "moov"}));
        }
    }

    void codecStrings_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<QByteArray>("extradata");
        QTest::addColumn<QString>("expected");
        const QByteArray start("\0\0\0\1", 4);
        QTest::newRow("avcC") << int(AV_CODEC_ID_H264) << bytes({1, 0x4D, 0x40, 0x1F, 0xFF})
                              << "avc1.4D401F";
        QTest::newRow("Annex B SPS") << int(AV_CODEC_ID_H264)
                                     << start + bytes({0x67, 0x64, 0x00, 0x28, 0xAC}) +
                                            QByteArray("\0\0\1", 3) + bytes({0x68, 0xEE})
                                     << "avc1.640028";
        QTest::newRow("Annex B SPS after PPS")
            << int(AV_CODEC_ID_H264)
            << start + bytes({0x68, 0xEE, 0x3C}) + start + bytes({0x67, 0x42, 0xC0, 0x1E})
            << "avc1.42C01E";
        QTest::newRow("H.264 without SPS") << int(AV_CODEC_ID_H264) << start + bytes({0x68, 0xEE})
                                           << "avc1.640028";
        QByteArray hvcc(23, '\0');
        hvcc[0] = 1;
        hvcc[1] = 0x01; // main tier, profile 1
        hvcc[12] = char(120);
        QTest::newRow("hvcC Main") << int(AV_CODEC_ID_HEVC) << hvcc << "hvc1.1.6.L120.B0";
        hvcc[1] = 0x02;
        hvcc[12] = char(93);
        QTest::newRow("hvcC Main 10") << int(AV_CODEC_ID_HEVC) << hvcc << "hvc1.2.4.L93.B0";
        hvcc[1] = 0x21; // high tier
        hvcc[12] = char(150);
        QTest::newRow("hvcC high tier") << int(AV_CODEC_ID_HEVC) << hvcc << "hvc1.1.6.H150.B0";
        // An SPS whose profile bytes hold "00 00 03": the 03 is not data.
        const QByteArray sps = start + bytes({0x42, 0x01, 0x01, 0x21, 0x00, 0x00, 0x03, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99,
                                              0xA0, 0x03});
        QTest::newRow("Annex B HEVC SPS with emulation prevention")
            << int(AV_CODEC_ID_HEVC) << sps << "hvc1.1.6.H153.B0";
        QTest::newRow("HEVC without SPS") << int(AV_CODEC_ID_HEVC) << QByteArray()
                                          << "hvc1.1.6.L120.B0";
    }
    void codecStrings()
    {
        QFETCH(int, codec);
        QFETCH(QByteArray, extradata);
        QFETCH(QString, expected);
        QCOMPARE(CodecString::fromExtradata(AVCodecID(codec), extradata), expected);
    }

    // Three- and four-byte start codes; only parameter sets are kept.
    void parameterSets()
    {
        const QByteArray annexB = QByteArray("\0\0\0\1", 4) + bytes({0x09, 0xF0}) +
                                  QByteArray("\0\0\0\1", 4) + bytes({0x67, 0x64, 0x28}) +
                                  QByteArray("\0\0\1", 3) + bytes({0x68, 0xEB}) +
                                  QByteArray("\0\0\1", 3) + bytes({0x65, 0x88, 0x00});
        QCOMPARE(CodecString::nalUnits(annexB).size(), 4);
        QCOMPARE(CodecString::nalUnits(annexB).at(1), bytes({0x67, 0x64, 0x28}));
        QCOMPARE(CodecString::parameterSets(AV_CODEC_ID_H264, annexB),
                 QByteArray("\0\0\0\1", 4) + bytes({0x67, 0x64, 0x28}) +
                     QByteArray("\0\0\0\1", 4) + bytes({0x68, 0xEB}));
        QVERIFY(CodecString::parameterSets(AV_CODEC_ID_HEVC, annexB).isEmpty());
    }

    void frames_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("125") << 125 << bytes({0x82, 125});
        QTest::newRow("126") << 126 << bytes({0x82, 126, 0x00, 126});
        QTest::newRow("65535") << 65535 << bytes({0x82, 126, 0xFF, 0xFF});
        QTest::newRow("65536") << 65536 << bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0});
    }
    void frames()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, head);
        const QByteArray payload(size, 'x');
        const QByteArray frame = WebSocket::wsFrame(WebSocket::Binary, payload);
        QCOMPARE(frame.left(head.size()), head);
        QCOMPARE(frame.size(), head.size() + size);
        QCOMPARE(WebSocket::wsFrame(WebSocket::Close, QByteArray()), bytes({0x88, 0x00}));
    }

    // The browser's frames, masked as browsers send them: read as far as
    // the protocol needs; whatever follows a close or a fault stays for
    // nobody. A fault in a frame's head is known before its payload; a text
    // that is no UTF-8 once its frame is whole.
    void clientFrames_data()
    {
        using WsFrames::client;
        using WsFrames::code;
        const QByteArray close = client(0x88, code(1000));
        const QByteArray ping = client(0x89, QByteArray());
        const QByteArray text = client(0x81, "abc");
        const QByteArray long126 = client(0x82, QByteArray(256, 'x'));
        const int needMore = WebSocket::ClientFrames::NeedMore;
        const int closes = WebSocket::ClientFrames::Close;
        const int fails = WebSocket::ClientFrames::Fail;
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("closeCode");
        QTest::addColumn<int>("left");
        QTest::newRow("nothing") << QByteArray() << needMore << 0 << 0;
        QTest::newRow("close") << close << closes << 1000 << 0;
        QTest::newRow("close without a code") << client(0x88, QByteArray()) << closes << 0 << 0;
        QTest::newRow("close with a reason")
            << client(0x88, code(1001) + "пока") << closes << 1001 << 0;
        for (int valid : {1003, 1007, 1014, 3000, 4999})
            QTest::addRow("close %d", valid) << client(0x88, code(valid)) << closes << valid << 0;
        QTest::newRow("text, ping, close, more")
            << text + ping + close + text << closes << 1000 << int(text.size());
        QTest::newRow("half a close") << close.left(5) << needMore << 0 << 5;
        QTest::newRow("16-bit length") << long126 << needMore << 0 << 0;
        QTest::newRow("16-bit length cut") << long126.left(3) << needMore << 0 << 3;
        QTest::newRow("fragments with a ping between")
            << client(0x01, "ab") + ping + client(0x00, "c") + client(0x80, "d") + text << needMore
            << 0 << 0;
        QTest::newRow("pong") << client(0x8A, "x") << needMore << 0 << 0;
        QTest::newRow("text with a character split between fragments")
            << client(0x01, "\xE2") + client(0x00, "\x82") + ping + client(0x80, "\xAC") + text
            << needMore << 0 << 0;
        QTest::newRow("binary that is no UTF-8")
            << client(0x02, "\xFF") + client(0x80, "\xC0\xAF") << needMore << 0 << 0;

        QTest::newRow("unmasked") << client(0x88, QByteArray(), false) << fails << 1002 << 2;
        for (int bit : {0x40, 0x20, 0x10})
            QTest::addRow("reserved bit %02x", bit)
                << client(0x82 | bit, "x") << fails << 1002 << 7;
        for (int opcode : {3, 7, 0xB, 0xF})
            QTest::addRow("reserved opcode %x", opcode)
                << client(0x80 | opcode, "x") << fails << 1002 << 7;
        QTest::newRow("ping of 126 bytes")
            << client(0x89, QByteArray(126, 'p')) << fails << 1002 << 134;
        QTest::newRow("fragmented ping") << client(0x09, "p") << fails << 1002 << 7;
        QTest::newRow("fragmented close") << client(0x08, code(1000)) << fails << 1002 << 8;
        QTest::newRow("continuation without a message") << client(0x80, "c") << fails << 1002 << 7;
        QTest::newRow("new message within one")
            << client(0x01, "a") + text << fails << 1002 << int(text.size());
        QTest::newRow("close of one byte") << client(0x88, "\x03") << fails << 1002 << 0;
        for (int invalid : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535})
            QTest::addRow("close %d", invalid) << client(0x88, code(invalid)) << fails << 1002 << 0;
        QTest::newRow("close reason not UTF-8")
            << client(0x88, code(1000) + "\xC3\x28") << fails << 1007 << 0;
        QTest::newRow("close reason cut in a character")
            << client(0x88, code(1000) + "\xE2\x82") << fails << 1007 << 0;
        const QByteArray surrogate = client(0x80, "\xED\xA0\x80");
        QTest::newRow("text not UTF-8") << client(0x81, "ok\xFF") << fails << 1007 << 9;
        QTest::newRow("text not UTF-8 in its second fragment")
            << client(0x01, "\xCE\xBA") + surrogate << fails << 1007 << int(surrogate.size());
        QTest::newRow("text ending inside a character")
            << text + client(0x01, "a\xE2") + client(0x80, "\x82") << fails << 1007 << 7;
        QTest::newRow("past the limit")
            << bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 1}) << fails << 1009 << 10;
        QTest::newRow("64-bit length past any size")
            << bytes({0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) << fails << 1002
            << 10;
    }
    void clientFrames()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, outcome);
        QFETCH(int, closeCode);
        QFETCH(int, left);
        QByteArray buffer = input;
        WebSocket::MessageState message;
        const WebSocket::ClientFrames frames = WebSocket::readClientFrames(&buffer, &message);
        QCOMPARE(int(frames.outcome), outcome);
        QCOMPARE(frames.closeCode, closeCode);
        QCOMPARE(buffer.size(), left);
    }

    // A message may span calls; the pong owed is for the last ping.
    void clientFramesAcrossCalls()
    {
        using WsFrames::client;
        WebSocket::MessageState message;
        QByteArray buffer = client(0x02, "a") + client(0x89, "one") + client(0x89, "two");
        WebSocket::ClientFrames frames = WebSocket::readClientFrames(&buffer, &message);
        QCOMPARE(int(frames.outcome), int(WebSocket::ClientFrames::NeedMore));
        QVERIFY(message.open);
        QVERIFY(frames.pinged);
        QCOMPARE(frames.pingPayload, QByteArray("two"));

        buffer = client(0x80, "b");
        frames = WebSocket::readClientFrames(&buffer, &message);
        QCOMPARE(int(frames.outcome), int(WebSocket::ClientFrames::NeedMore));
        QVERIFY(!message.open);
        QVERIFY(!frames.pinged);
        buffer = client(0x00, "c");
        QCOMPARE(int(WebSocket::readClientFrames(&buffer, &message).outcome),
                 int(WebSocket::ClientFrames::Fail));
    }

    void origins_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("passes");
        QTest::newRow("none") << QByteArray() << QByteArray("127.0.0.1:8088") << true;
        QTest::newRow("same") << QByteArray("http://127.0.0.1:8088") << QByteArray("127.0.0.1:8088") << true;
        QTest::newRow("same over HTTPS") << QByteArray("https://cams.local:8443")
                                         << QByteArray("cams.local:8443") << true;
        QTest::newRow("IPv6") << QByteArray("http://[::1]:8088") << QByteArray("[::1]:8088") << true;
        QTest::newRow("other host") << QByteArray("http://evil.example") << QByteArray("127.0.0.1:8088") << false;
        QTest::newRow("other port") << QByteArray("http://127.0.0.1:8089") << QByteArray("127.0.0.1:8088") << false;
        QTest::newRow("prefix of the host") << QByteArray("http://127.0.0.1") << QByteArray("127.0.0.1:8088") << false;
        QTest::newRow("opaque") << QByteArray("null") << QByteArray("null") << false;
    }
    void origins()
    {
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, host);
        QFETCH(bool, passes);
        QCOMPARE(WebSocket::originMatches(origin, host), passes);
    }

    void stillFrames_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("jpeg");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(1280, 720);
        QTest::newRow("704x576 kept") << QSize(704, 576) << QSize(704, 576);
        QTest::newRow("4000x1") << QSize(4000, 1) << QSize(1280, 2);
    }
    // A planar 4:2:0 picture of one colour comes out as a JPEG of the size
    // and colour expected.
    void stillFrames()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, jpeg);
        AVFrame *frame = av_frame_alloc();
        frame->width = picture.width();
        frame->height = picture.height();
        frame->format = AV_PIX_FMT_YUV420P;
        QCOMPARE(av_frame_get_buffer(frame, 0), 0);
        // BT.601 limited range: Y 81, U 90, V 240 is red.
        for (int y = 0; y < frame->height; ++y)
            memset(frame->data[0] + y * frame->linesize[0], 81, size_t(frame->width));
        for (int y = 0; y < (frame->height + 1) / 2; ++y) {
            memset(frame->data[1] + y * frame->linesize[1], 90, size_t((frame->width + 1) / 2));
            memset(frame->data[2] + y * frame->linesize[2], 240, size_t((frame->width + 1) / 2));
        }
        const QByteArray bytes = FrameJpeg::encode(frame);
        av_frame_free(&frame);
        const QImage image = QImage::fromData(bytes, "JPEG");
        QCOMPARE(image.size(), jpeg);
        const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
        QVERIFY2(c.red() > 200 && c.green() < 60 && c.blue() < 60,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(c.red()).arg(c.green()).arg(c.blue())));
        QVERIFY(FrameJpeg::encode(nullptr).isEmpty());
    }

    void archiveSpan_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        const QDate day(2026, 3, 14);
        QTest::newRow("10:00 → end of day")
            << QDateTime(day, QTime(10, 0)) << QDateTime(day, QTime(23, 59, 59, 999));
        QTest::newRow("23:55 → an hour on")
            << QDateTime(day, QTime(23, 55)) << QDateTime(day.addDays(1), QTime(0, 55));
        QTest::newRow("23:49:59 → end of day")
            << QDateTime(day, QTime(23, 49, 59)) << QDateTime(day, QTime(23, 59, 59, 999));
    }
    void archiveSpan()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QCOMPARE(WebServer::archiveEnd(from), to);
    }

private:
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestWebMedia)
#include "tst_WebMedia.moc"
