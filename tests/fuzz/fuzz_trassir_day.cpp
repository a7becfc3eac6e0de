// The archive events a TRASSIR server sends while the recorded day of a
// channel is asked for: calendar and timeline events, as a bare array or in
// "events". The runs of a day's timeline lie inside that day, each ends
// after it starts, in order and apart; nothing but the asked day's timeline
// ends the search.

#include "fuzz/Fuzz.h"

#include "protocols/Trassir.h"
#include "protocols/TrassirSdk.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Qt's JSON parser leaks on a repeated key: not ours to find.
    const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(bytes));
    const QDate day(2026, 3, 17);
    const QDateTime midnight(day, QTime(0, 0), Qt::LocalTime);

    QVector<QPair<QDateTime, QDateTime>> runs;
    bool absent = false;
    const bool timeline = Trassir::dayEvents(bytes, day, &runs, &absent);
    FUZZ_ASSERT(timeline || runs.isEmpty(), QStringLiteral("runs without a timeline"));
    // The day as the document reads: escapes may spell it ("\u0032026-03-17",
    // and Qt's reader also takes "\2" for "2").
    FUZZ_ASSERT(!timeline || QJsonDocument(Trassir::Sdk::parseJson(bytes))
                                 .toJson(QJsonDocument::Compact)
                                 .contains("\"2026-03-17\""),
                QStringLiteral("a timeline of another day was taken"));
    for (int i = 0; i < runs.size(); ++i) {
        const qint64 from = midnight.secsTo(runs[i].first);
        const qint64 to = midnight.secsTo(runs[i].second);
        FUZZ_ASSERT(0 <= from && from < to && to <= 86400,
                    QStringLiteral("run %1..%2 s of the day").arg(from).arg(to));
        FUZZ_ASSERT(i == 0 || runs[i - 1].second < runs[i].first,
                    QStringLiteral("runs touch or overlap at %1 s").arg(from));
    }

    // The timeline text on its own, as the event carries it.
    const QVector<QPair<int, int>> bits = Trassir::decodeTimeline(QString::fromUtf8(bytes));
    for (int i = 0; i < bits.size(); ++i) {
        FUZZ_ASSERT(0 <= bits[i].first && bits[i].first < bits[i].second && bits[i].second <= 86400,
                    QStringLiteral("run %1..%2").arg(bits[i].first).arg(bits[i].second));
        FUZZ_ASSERT(i == 0 || bits[i - 1].second < bits[i].first, QStringLiteral("runs touch"));
    }
    return 0;
}
