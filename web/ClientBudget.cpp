#include "web/ClientBudget.h"

#include "core/StreamLog.h"

#include <algorithm>

#include <malloc.h>

namespace {

// The heap is given back once what is held has fallen by this much and to
// half its peak: often enough that gone clients leave nothing behind,
// seldom enough that a trim (milliseconds over a large heap) costs nothing.
constexpr qint64 kGiveBackFallBytes = 32 << 20;
constexpr qint64 kMiB = 1 << 20;

} // namespace

void ClientBudget::enforce(QVector<Holder> holders)
{
    qint64 held = 0;
    for (const Holder &holder : qAsConst(holders))
        held += holder.bytes;
    if (held > maxBytes) {
        std::sort(holders.begin(), holders.end(),
                  [](const Holder &a, const Holder &b) { return a.bytes > b.bytes; });
        for (const Holder &holder : qAsConst(holders)) {
            if (held <= maxBytes)
                break;
            StreamLog::write(
                QStringLiteral("Веб-интерфейс: очереди клиентов заняли %1 МБ из %2 МБ; "
                               "соединение %3 с самой большой очередью (%4 МБ) прервано")
                    .arg(QString::number(held / kMiB), QString::number(maxBytes / kMiB),
                         holder.peer, QString::number(holder.bytes / kMiB)));
            held -= holder.bytes;
            holder.cut();
        }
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
