#include "video/TimelineBridge.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr double kUsPerSecond = 1000000.0;
// Wrap bits from here on never wrap in practice (FFmpeg's own limit).
constexpr int kMaxWrapBits = 63;

// distance / period rounded to the nearest whole number.
qint64 nearestWhole(qint64 distance, qint64 period)
{
    const qint64 half = period / 2;
    return distance >= 0 ? (distance + half) / period : -((half - distance) / period);
}

bool wraps(int wrapBits)
{
    return wrapBits > 0 && wrapBits < kMaxWrapBits;
}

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
    headUs = dtsUs;
    lastStream = -1;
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
        track.headSeenUs = startDtsUs;
    }
    const qint64 step = dtsUs - track.lastDtsUs;
    qint64 passed = 0;
    if (realTime)
        passed = std::max({arrivalUs - track.lastArrivalUs, headUs - track.headSeenUs, qint64(0)});
    const bool back = step < -kBreakUs;
    const bool ahead = realTime && step > passed + kBreakUs;
    if (back || ahead)
        track.shiftUs = bridge(stream, dtsUs, passed);
    else if (step > 0)
        track.gapUs = step;
    if (durationUs > 0)
        track.gapUs = durationUs;
    track.lastDtsUs = dtsUs;
    track.lastArrivalUs = arrivalUs;
    headUs = std::max(headUs, dtsUs + track.shiftUs);
    track.headSeenUs = headUs;
    lastStream = stream;
    return track.shiftUs;
}

qint64 TimelineBridge::bridge(int stream, qint64 dtsUs, qint64 passedUs)
{
    const Track &track = tracks[size_t(stream)];
    // The stream's own spacing, where known; a pause longer by more than a
    // break is real time the file keeps.
    const qint64 spacing =
        track.gapUs <= 0 || passedUs > track.gapUs + kBreakUs ? passedUs : track.gapUs;
    const qint64 own = track.lastDtsUs + track.shiftUs + spacing - dtsUs;
    // The camera's clock moves all its streams: another stream's shift that
    // places this packet in line is the same jump, bridged already.
    bool sharing = false;
    qint64 shared = own;
    qint64 nearest = kBreakUs;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Track &other = tracks[i];
        if (int(i) == stream || !other.seen || other.shiftUs == track.shiftUs)
            continue;
        const qint64 apart = std::abs(other.shiftUs - own);
        if (apart <= nearest) {
            nearest = apart;
            shared = other.shiftUs;
            sharing = true;
        }
    }
    if (!sharing && reported < kReportedJumps) {
        ++reported;
        jumps.push_back({stream, track.shiftUs - own, reported == kReportedJumps});
    }
    return shared;
}

void TimelineBridge::unwrap(int stream, qint64 *pts, qint64 *dts, AVRational timeBase, int wrapBits)
{
    Track &track = tracks[size_t(stream)];
    qint64 *lead = *dts != AV_NOPTS_VALUE ? dts : pts;
    if (*lead == AV_NOPTS_VALUE || !wraps(wrapBits))
        return;
    const qint64 wrapTicks = qint64(1) << wrapBits;
    const qint64 wrapUs = av_rescale_q(wrapTicks, timeBase, AV_TIME_BASE_Q);
    *lead += track.unwrapTicks;
    const qint64 leadUs = av_rescale_q(*lead, timeBase, AV_TIME_BASE_Q);
    if (track.seen) {
        const qint64 whole = nearestWhole(leadUs - track.lastDtsUs, wrapUs);
        track.unwrapTicks -= whole * wrapTicks;
        *lead -= whole * wrapTicks;
    } else if (lastStream >= 0) {
        const qint64 offsetTicks =
            av_rescale_q(firstUnwrapUs(leadUs - tracks[size_t(lastStream)].lastDtsUs, wrapUs),
                         AV_TIME_BASE_Q, timeBase);
        track.unwrapTicks += offsetTicks;
        *lead += offsetTicks;
    }
    track.wrapUs = wrapUs;
    if (lead == dts && *pts != AV_NOPTS_VALUE) {
        *pts += track.unwrapTicks;
        *pts -= nearestWhole(*pts - *dts, wrapTicks) * wrapTicks;
    }
}

qint64 TimelineBridge::firstUnwrapUs(qint64 distanceUs, qint64 ownWrapUs) const
{
    const qint64 otherWrapUs = tracks[size_t(lastStream)].wrapUs;
    qint64 best = 0;
    for (const int own : {-1, 0, 1}) {
        for (const int other : {-1, 0, 1}) {
            const qint64 offset = own * ownWrapUs + other * otherWrapUs;
            if (std::abs(distanceUs + offset) < std::abs(distanceUs + best))
                best = offset;
        }
    }
    return best;
}

void TimelineBridge::placeTicks(int stream, qint64 *pts, qint64 *dts, qint64 durationTicks,
                                AVRational timeBase, int wrapBits, qint64 arrivalUs)
{
    const qint64 first = *dts != AV_NOPTS_VALUE ? *dts : *pts;
    if (stream < 0 || size_t(stream) >= tracks.size() || first == AV_NOPTS_VALUE)
        return;
    // Opened here, not by place: the wrap found next belongs to the track.
    if (!started)
        start(av_rescale_q(first, timeBase, AV_TIME_BASE_Q), arrivalUs);
    unwrap(stream, pts, dts, timeBase, wrapBits);
    const qint64 decoded = *dts != AV_NOPTS_VALUE ? *dts : *pts;
    const qint64 durationUs =
        durationTicks > 0 ? av_rescale_q(durationTicks, timeBase, AV_TIME_BASE_Q) : 0;
    const qint64 shiftUs =
        place(stream, av_rescale_q(decoded, timeBase, AV_TIME_BASE_Q), durationUs, arrivalUs);
    const qint64 shift = av_rescale_q(shiftUs, AV_TIME_BASE_Q, timeBase);
    if (*pts != AV_NOPTS_VALUE)
        *pts += shift;
    if (*dts != AV_NOPTS_VALUE)
        *dts += shift;
}

void TimelineBridge::placePacket(int stream, AVPacket *packet, AVRational timeBase, int wrapBits,
                                 qint64 arrivalUs)
{
    qint64 pts = packet->pts;
    qint64 dts = packet->dts;
    placeTicks(stream, &pts, &dts, packet->duration, timeBase, wrapBits, arrivalUs);
    packet->pts = pts;
    packet->dts = dts;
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
