// What an EverFocus recorder answers around its recorded day: the stream id
// of register_stream, the clock of DvrInfo.xml, the event search's id and
// hits, and the first bytes of a playback stream, where the start probe
// looks for the channel's first video frame. Ids are exactly what the
// recorder sent, hits are 32-bit recorder seconds that end after they start
// and read the same once written back, and the probe decides the same
// however the stream arrives in reads.

#include "fuzz/Fuzz.h"

#include "protocols/EverfocusDemux.h"
#include "protocols/EverfocusReplies.h"
#include "protocols/EverfocusStartProbe.h"

namespace {

using Hits = QVector<QPair<int64_t, int64_t>>;
using Everfocus::StartProbe;

bool hexId(const QString &id)
{
    if (id.size() != 32)
        return false;
    for (const QChar c : id)
        if (!isxdigit(c.unicode()) || c.unicode() > 0x7f)
            return false;
    return true;
}

QByteArray answerOf(const Hits &hits, int channel)
{
    QByteArray answer("<search><progress>100</progress>");
    for (const auto &hit : hits)
        answer += QStringLiteral("<entry><st>0x%1</st><et>0x%2</et><cam>0x%3</cam></entry>")
                      .arg(hit.first, 0, 16)
                      .arg(hit.second, 0, 16)
                      .arg(channel - 1, 0, 16)
                      .toLatin1();
    return answer + "</search>";
}

struct Probed {
    StartProbe::Step step = StartProbe::Step::More;
    int64_t answer = -1;
    bool operator==(const Probed &o) const { return step == o.step && answer == o.answer; }
};

Probed probe(const QByteArray &stream, int channel, int piece)
{
    StartProbe start(channel);
    Probed out;
    for (int at = 0; at < stream.size() && out.step == StartProbe::Step::More; at += piece)
        out.step = start.feed(stream.constData() + at, qMin(piece, stream.size() - at));
    out.answer = start.answer();
    return out;
}

// The first video header of the channel anywhere in the stream, as the
// frame layout places its fields.
int64_t firstHeader(const QByteArray &stream, int channel)
{
    for (int at = stream.indexOf(Everfocus::kMagic); at >= 0 && stream.size() - at >= 42;
         at = stream.indexOf(Everfocus::kMagic, at + 1)) {
        const auto *h = reinterpret_cast<const uint8_t *>(stream.constData() + at);
        if (h[9] == 0x20 && h[10] + 1 == channel)
            return int64_t(h[14]) << 24 | int64_t(h[15]) << 16 | int64_t(h[16]) << 8 | h[17];
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 1)
        return 0;
    const int channel = 1 + data[0] % 32;
    const int piece = 1 + data[0] / 32 * 7;
    const QByteArray bytes = Fuzz::bytes(data + 1, size - 1);

    const QString stream = Everfocus::streamId(bytes);
    FUZZ_ASSERT(stream.isEmpty() ||
                    (hexId(stream) && stream == QString::fromLatin1(bytes).trimmed()),
                QStringLiteral("stream id [%1]").arg(stream));

    const int64_t clock = Everfocus::recorderClock(bytes);
    FUZZ_ASSERT(clock >= 0, QString::number(clock));
    if (clock > 0)
        FUZZ_ASSERT(Everfocus::recorderClock("<cur_time>" + QByteArray::number(qlonglong(clock)) +
                                             "</cur_time>") == clock,
                    QStringLiteral("clock %1 written back reads differently").arg(clock));

    const QString search = Everfocus::searchId(bytes);
    FUZZ_ASSERT(
        search.isEmpty() ||
            (hexId(search) && bytes.contains("<search_id>" + search.toLatin1() + "</search_id>")),
        QStringLiteral("search id [%1]").arg(search));

    const Hits hits = Everfocus::searchHits(bytes, channel);
    FUZZ_ASSERT(hits.size() <= bytes.count("<st>"), QStringLiteral("more hits than entries"));
    // 32-bit recorder seconds; a hit of the last second ends just past them.
    Hits writable;
    for (const auto &hit : hits) {
        FUZZ_ASSERT(0 <= hit.first && hit.first < hit.second && hit.second <= 0x100000000LL,
                    QStringLiteral("hit %1..%2").arg(hit.first).arg(hit.second));
        if (hit.second <= 0xffffffffLL)
            writable.append(hit);
    }
    FUZZ_ASSERT(Everfocus::searchHits(answerOf(writable, channel), channel) == writable,
                QStringLiteral("hits written back read differently"));
    FUZZ_ASSERT(Everfocus::searchHits(answerOf(writable, channel), channel % 32 + 1).isEmpty(),
                QStringLiteral("another channel's hits were taken"));

    const Probed whole = probe(bytes, channel, qMax(1, bytes.size()));
    FUZZ_ASSERT(probe(bytes, channel, piece) == whole,
                QStringLiteral("the probe decides otherwise read %1 bytes at a time").arg(piece));
    FUZZ_ASSERT((whole.step == StartProbe::Step::Refused) == bytes.startsWith('<'),
                QStringLiteral("a refusal that is no page, or a page taken for frames"));
    if (!bytes.startsWith('<'))
        FUZZ_ASSERT(whole.answer == firstHeader(bytes, channel),
                    QStringLiteral("probe %1, first header of channel %2 at %3")
                        .arg(whole.answer)
                        .arg(channel)
                        .arg(firstHeader(bytes, channel)));
    return 0;
}
