// The recorded day of an EverFocus channel, found by sampling playback starts.
#include "protocols/Everfocus.h"

#include "protocols/EverfocusCgi.h"
#include "protocols/EverfocusReplies.h"
#include "protocols/EverfocusStartProbe.h"
#include "protocols/PseudoUrl.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/time.h>
}

namespace {

using Everfocus::Span;
using Everfocus::StartProbe;

constexpr int kMaxChannel = 32;
constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kHourSeconds = 3600;
constexpr int64_t kClockMargin = 10; // the recorder's last seconds may not be written yet
constexpr int64_t kEarly = 3;        // an answer this much before a sample still matches it
constexpr int64_t kLate = 15;        // ... and this much after it; also the end's precision
constexpr int kParts = 5;
constexpr int64_t kProbeUs = 6000000;
constexpr int kProbeChunk = 4096;
constexpr int kAttempts = 3;
constexpr int kRetrySlices = 6;
constexpr int kPollSlices = 10;
constexpr int kPolls = 30;
constexpr int kSliceMs = 50;
constexpr int kKindSampled = 0;
constexpr int kKindMotion = 1;
constexpr int kKindAlarm = 2;
constexpr int kConditionAlarm = 1;
constexpr int kConditionMotion = 16;

std::mutex g_cacheM;
QHash<QString, QVector<Span>> g_cache; // guarded by g_cacheM; complete days only

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

void pause(int slices, const std::atomic<bool> *cancel)
{
    for (int i = 0; i < slices && !cancelled(cancel); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
}

bool matches(int64_t answer, int64_t time)
{
    return answer >= time - kEarly && answer <= time + kLate;
}

QString base(const DeviceInfo &device)
{
    return PseudoUrl::build(QStringLiteral("http"), device,
                            device.port > 0 ? device.port : Everfocus::kPort, QString());
}

void debugLine(int channel, int64_t time, int64_t answer, int bytes, bool refused)
{
    if (!qEnvironmentVariableIsSet("VISTORA_DEBUG"))
        return;
    const QByteArray asked = Everfocus::fromDvr(time).toString(QStringLiteral("HH:mm:ss")).toLocal8Bit();
    const QByteArray got =
        answer < 0 ? QByteArray("-")
                   : Everfocus::fromDvr(answer).toString(QStringLiteral("dd.MM HH:mm:ss")).toLocal8Bit();
    const QByteArray refusal = refused ? QStringLiteral(", отказ").toLocal8Bit() : QByteArray();
    fprintf(stderr, "everfocus probe ch%d %s -> %s (%d bytes%s)\n", channel, asked.constData(),
            got.constData(), bytes, refusal.constData());
    fflush(stderr);
}

// The probes of one day: whether any met a recorder that refused or could
// not be reached, which keeps the day out of the cache.
struct Sampler {
    QString base;
    int channel = 0;
    const std::atomic<bool> *cancel = nullptr;
    bool connectionFailed = false;

    // The recorder second of the channel's first video frame when playback
    // starts at time, or -1. *failed: registration, opening or a busy page.
    int64_t probe(int64_t time, bool *failed) const
    {
        *failed = false;
        Everfocus::IoCtx io;
        io.cancel = cancel;
        const QString id = Everfocus::registerStream(base, "Playback.cgi", &io, nullptr);
        if (id.isEmpty()) {
            *failed = true;
            debugLine(channel, time, -1, 0, false);
            return -1;
        }
        io.deadlineUs = av_gettime_relative() + kProbeUs;
        AVIOContext *stream = Everfocus::openHttp(
            QStringLiteral(
                "%1/Playback.cgi?cmd=stream_ctrl&stream_id=%2&action=start&camera=%3&start_time=%4")
                .arg(base, id, QString::number(1u << (channel - 1)), QString::number(time)),
            &io, nullptr);
        if (!stream) {
            *failed = true;
            debugLine(channel, time, -1, 0, false);
            return -1;
        }
        StartProbe start(channel);
        std::vector<unsigned char> chunk(kProbeChunk);
        StartProbe::Step step = StartProbe::Step::More;
        while (step == StartProbe::Step::More) {
            const int got = avio_read_partial(stream, chunk.data(), kProbeChunk);
            if (got <= 0)
                break;
            step = start.feed(reinterpret_cast<const char *>(chunk.data()), got);
        }
        const int64_t answer = start.answer();
        const bool refused = step == StartProbe::Step::Refused;
        avio_closep(&stream);
        *failed = refused;
        debugLine(channel, time, answer, start.buffered(), refused);
        return answer;
    }

    std::vector<int64_t> probeMany(const std::vector<int64_t> &times)
    {
        std::vector<int64_t> answers(times.size(), -1);
        for (size_t i = 0; i < times.size() && !cancelled(cancel); ++i) {
            bool failed = false;
            for (int attempt = 0; attempt < kAttempts; ++attempt) {
                if (attempt > 0)
                    pause(kRetrySlices, cancel);
                answers[i] = probe(times[i], &failed);
                if (answers[i] >= 0)
                    break;
            }
            connectionFailed = connectionFailed || failed;
        }
        return answers;
    }

    // The last second known to be recorded between lo (recorded) and hi
    // (not continuous), to within 15 s.
    int64_t refineEnd(int64_t lo, int64_t hi)
    {
        while (hi - lo > kLate && !cancelled(cancel)) {
            const int64_t span = hi - lo;
            std::vector<int64_t> times;
            for (int k = 1; k < kParts; ++k)
                times.push_back(lo + span * k / kParts);
            const std::vector<int64_t> answers = probeMany(times);
            int64_t newLo = lo;
            int64_t newHi = hi;
            size_t miss = 0;
            while (miss < times.size() && matches(answers[miss], times[miss]))
                ++miss;
            if (miss == 0) {
                newHi = times[0];
            } else if (miss < times.size()) {
                newLo = times[miss - 1];
                newHi = times[miss];
            } else {
                newLo = times.back();
            }
            if (newLo == lo && newHi == hi)
                break;
            lo = newLo;
            hi = newHi;
        }
        return lo;
    }

    QVector<QPair<int64_t, int64_t>> searchEvents(int64_t from, int64_t to, int condition) const
    {
        Everfocus::IoCtx io;
        io.cancel = cancel;
        QString start =
            QStringLiteral("%1/search/Search.cgi?start_time=%2&end_time=%3&camera=%4&conditions=%5"
                           "&total=400")
                .arg(base, QString::number(from), QString::number(to),
                     QString::number(1u << (channel - 1)), QString::number(condition));
        if (condition == kConditionMotion)
            start += QLatin1String("&grid=0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0");
        const QString id = Everfocus::searchId(Everfocus::httpGet(start, &io, nullptr));
        if (id.isEmpty())
            return {};
        QByteArray latest;
        for (int poll = 0; poll < kPolls; ++poll) {
            pause(kPollSlices, cancel);
            if (cancelled(cancel))
                break;
            latest = Everfocus::httpGet(
                QStringLiteral("%1/search/Search.cgi?search_id=%2").arg(base, id), &io, nullptr);
            if (Everfocus::searchOver(latest))
                break;
        }
        return Everfocus::searchHits(latest, channel);
    }
};

int64_t recorderNow(const QString &base, const std::atomic<bool> *cancel)
{
    Everfocus::IoCtx io;
    io.cancel = cancel;
    const QByteArray info = Everfocus::httpGet(base + QLatin1String("/DvrInfo.xml"), &io, nullptr);
    const int64_t clock = Everfocus::recorderClock(info);
    return clock > 0 ? clock : Everfocus::toDvr(QDateTime::currentDateTime());
}

// Host, stored port, user, a digest of the password, channel and day: a
// record with other credentials must not see days another login fetched.
QString cacheKey(const DeviceInfo &device, int channel, int64_t dayStart)
{
    const QByteArray digest =
        QCryptographicHash::hash(device.password.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("%1:%2|%3|%4|%5|%6")
        .arg(device.host)
        .arg(device.port)
        .arg(device.user, QString::fromLatin1(digest))
        .arg(channel)
        .arg(dayStart);
}

} // namespace

QVector<Span> Everfocus::recordedDay(const DeviceInfo &device, int channel, const QDate &day,
                                     QString *error, const std::atomic<bool> *cancel)
{
    if (channel < 1 || channel > kMaxChannel)
        return {};
    Sampler sampler;
    sampler.base = base(device);
    sampler.channel = channel;
    sampler.cancel = cancel;

    const int64_t clock = recorderNow(sampler.base, cancel);
    const int64_t dayStart = toDvr(QDateTime(day, QTime(0, 0), Qt::LocalTime));
    const int64_t dayEnd = dayStart + kDaySeconds;
    const int64_t now = clock - kClockMargin;
    const int64_t limit = std::min(dayEnd, now);
    if (dayStart >= limit)
        return {};

    const QString key = cacheKey(device, channel, dayStart);
    const bool over = now >= dayEnd;
    if (over) {
        std::lock_guard<std::mutex> lock(g_cacheM);
        const auto cached = g_cache.constFind(key);
        if (cached != g_cache.constEnd())
            return *cached;
    }

    std::vector<int64_t> samples;
    for (int64_t t = dayStart; t < limit; t += kHourSeconds)
        samples.push_back(t);
    samples.push_back(limit);
    const std::vector<int64_t> answers = sampler.probeMany(samples);
    if (cancelled(cancel))
        return {};
    if (std::all_of(answers.begin(), answers.end(), [](int64_t a) { return a < 0; })) {
        if (error)
            *error = QCoreApplication::translate(
                "Everfocus", "EverFocus: регистратор не отдаёт архив (Playback.cgi)");
        return {};
    }

    QVector<QPair<int64_t, int64_t>> intervals;
    std::optional<int64_t> open;
    std::optional<int64_t> pending;
    int64_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const int64_t t = samples[i];
        const int64_t r = answers[i];
        if (!open && pending && t >= *pending) {
            open = pending;
            last = *pending;
            pending.reset();
        }
        if (matches(r, t)) {
            if (!open)
                open = t;
            last = t;
            continue;
        }
        if (open) {
            intervals.append({*open, sampler.refineEnd(last, t)});
            open.reset();
        }
        if (r > t + kLate && r < limit)
            pending = r;
        if (r >= 0 && r < t - kEarly)
            break; // the recorder went back: what follows cannot be trusted
    }
    if (open)
        intervals.append({*open, limit});

    QVector<Span> spans;
    for (const auto &interval : intervals) {
        if (interval.second > interval.first)
            spans.append({fromDvr(interval.first), fromDvr(interval.second), kKindSampled});
    }

    if (qEnvironmentVariableIsSet("VISTORA_EF_EVENTS")) {
        for (int64_t h = dayStart; h < limit; h += kHourSeconds) {
            if (cancelled(cancel))
                return spans;
            const int64_t end = std::min(h + kHourSeconds, limit);
            for (const auto &hit : sampler.searchEvents(h, end, kConditionAlarm))
                spans.append({fromDvr(hit.first), fromDvr(hit.second), kKindAlarm});
            for (const auto &hit : sampler.searchEvents(h, end, kConditionMotion))
                spans.append({fromDvr(hit.first), fromDvr(hit.second), kKindMotion});
        }
    }

    if (over && !cancelled(cancel) && !sampler.connectionFailed) {
        std::lock_guard<std::mutex> lock(g_cacheM);
        g_cache.insert(key, spans);
    }
    return spans;
}
