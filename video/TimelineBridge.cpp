#include "video/TimelineBridge.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace {

constexpr double kUsPerSecond = 1000000.0;

} // namespace

TimelineBridge::TimelineBridge(int streams, bool realTime)
    : realTime(realTime), tracks(size_t(std::max(streams, 0)))
{
}

void TimelineBridge::start(qint64 dtsUs, qint64 arrivalUs)
{
    started = true;
    startDtsUs = dtsUs;
    startArrivalUs = arrivalUs;
    std::fill(tracks.begin(), tracks.end(), Track());
}

qint64 TimelineBridge::place(int stream, qint64 dtsUs, qint64 durationUs, qint64 arrivalUs)
{
    if (stream < 0 || size_t(stream) >= tracks.size())
        return 0;
    if (!started)
        start(dtsUs, arrivalUs);
    Track &track = tracks[size_t(stream)];
    if (!track.seen) {
        // A stream's first packet follows on from the opening one.
        track.seen = true;
        track.lastDtsUs = startDtsUs;
        track.lastArrivalUs = startArrivalUs;
    }
    const qint64 step = dtsUs - track.lastDtsUs;
    const qint64 passed = realTime ? std::max<qint64>(arrivalUs - track.lastArrivalUs, 0) : 0;
    const bool back = step < -kBreakUs;
    const bool ahead = realTime && step > passed + kBreakUs;
    if (back || ahead) {
        const qint64 placed = track.lastDtsUs + track.shiftUs + std::max(track.gapUs, passed);
        const qint64 shift = placed - dtsUs;
        if (reported < kReportedJumps) {
            ++reported;
            jumps.push_back({stream, track.shiftUs - shift, reported == kReportedJumps});
        }
        track.shiftUs = shift;
    } else if (step > 0) {
        track.gapUs = step;
    }
    if (durationUs > 0)
        track.gapUs = durationUs;
    track.lastDtsUs = dtsUs;
    track.lastArrivalUs = arrivalUs;
    return track.shiftUs;
}

qint64 TimelineBridge::placePacket(int stream, const AVPacket *packet, AVRational timeBase)
{
    const qint64 decoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    const qint64 durationUs =
        packet->duration > 0 ? av_rescale_q(packet->duration, timeBase, AV_TIME_BASE_Q) : 0;
    const qint64 shiftUs =
        place(stream, av_rescale_q(decoded, timeBase, AV_TIME_BASE_Q), durationUs);
    return av_rescale_q(shiftUs, AV_TIME_BASE_Q, timeBase);
}

std::vector<TimelineBridge::Jump> TimelineBridge::takeJumps()
{
    std::vector<Jump> taken;
    taken.swap(jumps);
    return taken;
}

QString TimelineBridge::describe(const Jump &jump, const QString &streamName)
{
    QString text =
        QStringLiteral("время потока (%1) скачком ушло %2 на %3 с; скачок сглажен, "
                       "ничего не выброшено")
            .arg(streamName, jump.byUs < 0 ? QStringLiteral("назад") : QStringLiteral("вперёд"),
                 QString::number(double(std::abs(jump.byUs)) / kUsPerSecond, 'f', 1));
    if (jump.last)
        text += QStringLiteral("; дальнейшие скачки сглаживаются без записи в журнал");
    return text;
}
