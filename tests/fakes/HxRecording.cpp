// HX recording files made from test media.
#include "fakes/HxRecording.h"

#include <QtEndian>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int kAlawBytesPerFrame = 8 * HxRecording::kFrameMs;
constexpr uint32_t kOversized = 5 * 1024 * 1024;
const char kGarbage[] = "H\x01\x02junk HHH X H-X\x00\x00\x00\x01garbage";

QByteArray record(const QByteArray &magic, uint32_t ts, const QByteArray &payload, uint32_t length)
{
    QByteArray head(16, '\0');
    head.replace(0, 4, magic);
    qToLittleEndian<quint32>(length, head.data() + 4);
    qToLittleEndian<quint32>(ts, head.data() + 8);
    return head + payload;
}

QByteArray frameRecord(const QByteArray &magic, uint32_t ts, const QByteArray &payload)
{
    return record(magic, ts, payload, uint32_t(payload.size()));
}

} // namespace

QVector<QByteArray> HxRecording::accessUnits(const QString &path, const QString &format,
                                             QString *error)
{
    QVector<QByteArray> units;
    AVFormatContext *context = nullptr;
    const AVInputFormat *input = av_find_input_format(format.toLatin1().constData());
    if (avformat_open_input(&context, path.toUtf8().constData(), input, nullptr) < 0) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return units;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        units.append(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    if (units.isEmpty())
        *error = QStringLiteral("no access units in %1").arg(path);
    return units;
}

QByteArray HxRecording::build(const QVector<QByteArray> &frames, const QByteArray &alaw,
                              const Knobs &knobs)
{
    const QByteArray audioHeader(4, '\x01');
    QByteArray file;
    if (!knobs.header.isEmpty())
        file += record(knobs.header, 0, QByteArray(), 0);
    for (int i = 0; i < frames.size(); ++i) {
        if (i == knobs.garbageAt)
            file += QByteArray(kGarbage, sizeof(kGarbage) - 1);
        if (i == knobs.oversizedAt)
            file += record("HXVF", 0, QByteArray(), kOversized);
        const bool behind = knobs.backwardsAt >= 0 && i >= knobs.backwardsAt;
        const uint32_t ts =
            behind ? knobs.firstTs - kFrameMs : knobs.firstTs + uint32_t(i) * kFrameMs;
        file += frameRecord("HXVF", ts, frames.at(i));
        if (i == 0 && knobs.earlyAudio)
            file += frameRecord("HXAF", ts - kFrameMs, audioHeader + alaw.left(kAlawBytesPerFrame));
        const QByteArray sound = alaw.mid(i * kAlawBytesPerFrame, kAlawBytesPerFrame);
        if (knobs.audio && !sound.isEmpty())
            file += frameRecord("HXAF", ts, audioHeader + sound);
    }
    return file;
}
