#include "web/ClientBudget.h"

#include "core/NumberText.h"
#include "core/StreamLog.h"

#include <QElapsedTimer>

#include <algorithm>
#include <malloc.h>
#include <memory>

namespace {

// The heap is given back once what is held has fallen by this much and to
// half its peak: often enough that gone clients leave nothing behind,
// seldom enough that a trim (milliseconds over a large heap) costs nothing.
constexpr qint64 kGiveBackFallBytes = 32 << 20;
// Long enough to hold several bursts of a browser that reads in bursts a
// few seconds apart (a tab in the background, a phone's radio waking up);
// a browser that has stalled takes nothing of it, however long it is.
constexpr qint64 kShareWindowMs = 10000;
constexpr double kKiB = 1024;
constexpr double kMsPerS = 1000;
constexpr int kPercent = 100;

// Memory, in binary units; a small queue reads in KB, never "0 МБ".
QString sizeText(qint64 bytes)
{
    return NumberText::size(double(bytes), kKiB);
}

} // namespace

ClientBudget::ClientBudget(qint64 maxBytes, Clock clock)
    : maxBytes(maxBytes), clock(std::move(clock))
{
}

ClientBudget::Clock ClientBudget::monotonicClock()
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    return [started] { return started->elapsed(); };
}

void ClientBudget::setBounds(qint64 maxBytes, int stalledMs)
{
    this->maxBytes = maxBytes;
    this->stalledMs = stalledMs;
}

void ClientBudget::enforce(const QVector<Holder> &holders)
{
    const QVector<Judged> judged = judge(holders, clock());
    qint64 held = 0;
    for (const Holder &holder : holders)
        held += holder.bytes;
    if (held > maxBytes)
        cut(judged, held);
    else
        giveBackWhenFallen(held);
}

QVector<ClientBudget::Judged> ClientBudget::judge(const QVector<Holder> &holders, qint64 now)
{
    QHash<QObject *, Track> seen;
    QVector<Judged> judged;
    for (const Holder &holder : holders) {
        Track track = tracks.value(holder.connection);
        const qint64 acknowledged = holder.browser.acknowledged;
        // A connection gone since the last turn may have left its address to
        // a new one.
        if (track.connection != holder.connection) {
            track = Track();
            track.connection = holder.connection;
            track.lastAcknowledged = acknowledged;
            track.lastProgressMs = now;
            track.older = track.newer = Checkpoint{now, acknowledged};
        }
        const bool waiting = holder.bytes > 0 || holder.browser.outstanding > 0;
        if (acknowledged > track.lastAcknowledged || !waiting) {
            track.lastAcknowledged = acknowledged;
            track.lastProgressMs = now;
        }
        if (now - track.newer.atMs >= kShareWindowMs) {
            track.older = track.newer;
            track.newer = Checkpoint{now, acknowledged};
        }
        Judged one;
        one.holder = &holder;
        one.stalledMs = now - track.lastProgressMs;
        one.windowMs = now - track.older.atMs;
        const qint64 taken = acknowledged - track.older.acknowledged;
        if (taken + holder.bytes > 0)
            one.share = double(taken) / double(taken + holder.bytes);
        judged.append(one);
        seen.insert(holder.connection, track);
    }
    tracks.swap(seen);
    return judged;
}

void ClientBudget::cut(QVector<Judged> judged, qint64 held)
{
    const auto stalled = [this](const Judged &one) { return one.stalledMs >= stalledMs; };
    std::sort(judged.begin(), judged.end(), [&](const Judged &a, const Judged &b) {
        if (stalled(a) != stalled(b))
            return stalled(a);
        if (stalled(a) && a.stalledMs != b.stalledMs)
            return a.stalledMs > b.stalledMs;
        if (a.share != b.share)
            return a.share < b.share;
        return a.holder->bytes > b.holder->bytes;
    });
    for (const Judged &one : qAsConst(judged)) {
        if (held <= maxBytes)
            break;
        if (one.holder->bytes <= 0)
            continue; // its cut would free nothing
        const QString why = stalled(one)
                                ? QStringLiteral("ничего не принимает %1 с")
                                      .arg(NumberText::fixed(double(one.stalledMs) / kMsPerS, 1))
                                : QStringLiteral("отстаёт от своего потока (принял %1 % за %2 с)")
                                      .arg(QString::number(qRound(one.share * kPercent)),
                                           NumberText::fixed(double(one.windowMs) / kMsPerS, 1));
        StreamLog::write(QStringLiteral("Веб-интерфейс: очереди клиентов заняли %1 из %2; "
                                        "прервано соединение %3 с очередью %4: %5")
                             .arg(sizeText(held), sizeText(maxBytes), one.holder->peer,
                                  sizeText(one.holder->bytes), why));
        held -= one.holder->bytes;
        one.holder->cut();
    }
    giveBackWhenFallen(held);
}

void ClientBudget::giveBackWhenFallen(qint64 held)
{
    peak = qMax(peak, held);
    if (peak - held < kGiveBackFallBytes || held > peak / 2)
        return;
    malloc_trim(0);
    peak = held;
}
