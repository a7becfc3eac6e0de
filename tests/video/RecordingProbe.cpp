#include "RecordingProbe.h"

#include "video/StreamDecoder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <limits>
#include <map>

namespace {

constexpr int kIsoSecondsLength = 19; // "yyyy-MM-ddTHH:mm:ss"

QString tagText(unsigned tag)
{
    if (tag == 0)
        return QString();
    char text[5] = {char(tag & 0xff), char((tag >> 8) & 0xff), char((tag >> 16) & 0xff),
                    char(tag >> 24), 0};
    return QString::fromLatin1(text);
}

// "creation_time" as the demuxers give it ("2026-12-25T03:05:49.000000Z"),
// to the second: an MP4 keeps no more.
qint64 createdSeconds(const AVFormatContext *input)
{
    const AVDictionaryEntry *entry = av_dict_get(input->metadata, "creation_time", nullptr, 0);
    if (!entry)
        return 0;
    const QString seconds = QString::fromLatin1(entry->value).left(kIsoSecondsLength);
    QDateTime time = QDateTime::fromString(seconds, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!time.isValid())
        return 0;
    time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

} // namespace

RecordingProbe::Info RecordingProbe::inspect(const QString &path, bool decode)
{
    Info info;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        info.error = QStringLiteral("cannot open");
        return info;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        info.error = QStringLiteral("cannot analyse");
        avformat_close_input(&input);
        return info;
    }
    info.format = QString::fromLatin1(input->iformat->name);
    info.createdSeconds = createdSeconds(input);
    info.durationSeconds = input->duration > 0 ? double(input->duration) / AV_TIME_BASE : 0.0;
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0) {
        info.error = QStringLiteral("no video");
        avformat_close_input(&input);
        return info;
    }
    const AVCodecParameters *vp = input->streams[video]->codecpar;
    info.videoCodec = QString::fromLatin1(avcodec_get_name(vp->codec_id));
    info.videoTag = tagText(vp->codec_tag);
    if (audio >= 0) {
        const AVCodecParameters *ap = input->streams[audio]->codecpar;
        info.audioCodec = QString::fromLatin1(avcodec_get_name(ap->codec_id));
        info.audioRate = ap->sample_rate;
        info.audioChannels = ap->ch_layout.nb_channels;
    }

    AVCodecContext *decoder = nullptr;
    if (decode) {
        const AVCodec *codec = avcodec_find_decoder(vp->codec_id);
        decoder = avcodec_alloc_context3(codec);
        if (!decoder || avcodec_parameters_to_context(decoder, vp) < 0 ||
            avcodec_open2(decoder, codec, nullptr) < 0)
            avcodec_free_context(&decoder);
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::map<int, qint64> lastDts;
    std::map<int, qint64> ends; // per stream, in its time base
    int squeezedRun = 0;
    qint64 maxPts = std::numeric_limits<qint64>::min();
    qint64 lastVideoDts = AV_NOPTS_VALUE;
    qint64 lastAudioEnd = AV_NOPTS_VALUE;
    const AVRational videoBase = input->streams[video]->time_base;
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            if (info.decodedFrames == 0)
                info.firstFrameKey = frame->pict_type == AV_PICTURE_TYPE_I;
            ++info.decodedFrames;
            if (frame->decode_error_flags)
                ++info.decodeErrors;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        const int stream = packet->stream_index;
        if (packet->dts != AV_NOPTS_VALUE) {
            auto last = lastDts.find(stream);
            if (last != lastDts.end() && packet->dts <= last->second)
                info.dtsIncreasing = false;
            lastDts[stream] = packet->dts;
        }
        if (packet->pts != AV_NOPTS_VALUE) {
            const qint64 end = packet->pts + std::max<qint64>(packet->duration, 0);
            const auto known = ends.find(stream);
            ends[stream] = known == ends.end() ? end : std::max(known->second, end);
        }
        if (stream == audio) {
            ++info.audioPackets;
            // A sound packet starts where the one before it ended; the
            // first may be the encoder's priming, read back without a length.
            if (packet->pts != AV_NOPTS_VALUE && lastAudioEnd != AV_NOPTS_VALUE &&
                info.audioPackets > kPrimingPackets + 1)
                info.maxAudioHoleSeconds = std::max(info.maxAudioHoleSeconds,
                                                    (packet->pts - lastAudioEnd) *
                                                        av_q2d(input->streams[audio]->time_base));
            if (packet->pts != AV_NOPTS_VALUE)
                lastAudioEnd = packet->pts + std::max<qint64>(packet->duration, 0);
        }
        if (stream == video) {
            if (info.videoPackets == 0) {
                info.firstVideoKey = packet->flags & AV_PKT_FLAG_KEY;
                info.firstVideoPts = packet->pts;
                info.minVideoPts = packet->pts;
            }
            ++info.videoPackets;
            if (packet->dts != AV_NOPTS_VALUE) {
                if (lastVideoDts != AV_NOPTS_VALUE) {
                    const double step = (packet->dts - lastVideoDts) * av_q2d(videoBase);
                    info.maxVideoGapSeconds = std::max(info.maxVideoGapSeconds, step);
                    squeezedRun = step < kSqueezedSeconds ? squeezedRun + 1 : 0;
                    // A run of n squeezed steps holds n + 1 frames.
                    if (squeezedRun > 0)
                        info.longestSqueezedRun =
                            std::max(info.longestSqueezedRun, squeezedRun + 1);
                }
                lastVideoDts = packet->dts;
            }
            if (packet->pts != AV_NOPTS_VALUE) {
                if (packet->pts < maxPts)
                    info.reordered = true;
                maxPts = std::max<qint64>(maxPts, packet->pts);
                info.minVideoPts = std::min<qint64>(info.minVideoPts, packet->pts);
            }
            if (decoder) {
                if (avcodec_send_packet(decoder, packet) < 0)
                    ++info.decodeErrors;
                receive();
            }
        }
        av_packet_unref(packet);
    }
    if (decoder) {
        avcodec_send_packet(decoder, nullptr);
        receive();
    }
    const auto seconds = [&](int stream) {
        const auto end = ends.find(stream);
        return end == ends.end() ? 0.0
                                 : double(end->second) * av_q2d(input->streams[stream]->time_base);
    };
    info.videoSeconds = seconds(video);
    info.audioSeconds = audio >= 0 ? seconds(audio) : 0.0;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return info;
}

QStringList RecordingProbe::topLevelBoxes(const QString &path)
{
    QStringList boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    qint64 at = 0;
    const qint64 size = file.size();
    while (at + 8 <= size) {
        file.seek(at);
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            break;
        const uchar *h = reinterpret_cast<const uchar *>(header.constData());
        quint64 length =
            (quint64(h[0]) << 24) | (quint64(h[1]) << 16) | (quint64(h[2]) << 8) | h[3];
        boxes << QString::fromLatin1(header.mid(4, 4));
        if (length == 1 && header.size() >= 16) {
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | h[i];
        } else if (length == 0) {
            break; // to the end of the file
        }
        if (length < 8)
            break;
        at += qint64(length);
    }
    return boxes;
}

bool RecordingProbe::indexInFront(const QString &path)
{
    const QStringList boxes = topLevelBoxes(path);
    const int moov = boxes.indexOf(QStringLiteral("moov"));
    return moov >= 0 && moov < boxes.indexOf(QStringLiteral("mdat")) &&
           !boxes.contains(QStringLiteral("moof"));
}

bool RecordingProbe::waitForPart(const StreamDecoder &decoder, const QString &path, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (decoder.recordingFile() != path) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}
