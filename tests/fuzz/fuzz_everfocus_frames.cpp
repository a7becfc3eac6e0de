// The frame stream of an EverFocus recorder: the demultiplexer hands out the
// same frames however the stream arrives in reads, each frame holds no more
// than its blocks carried, and the filter by channel only drops frames.

#include "fuzz/Fuzz.h"

#include "protocols/EverfocusDemux.h"

#include <QVector>

namespace {

struct Seen {
    int channel;
    bool key;
    QSize size;
    int64_t ms;
    QByteArray data;
    bool operator==(const Seen &o) const
    {
        return channel == o.channel && key == o.key && size == o.size && ms == o.ms &&
               data == o.data;
    }
};

QVector<Seen> demux(const QByteArray &stream, int piece, int channel)
{
    Everfocus::Demux demux;
    demux.setChannel(channel);
    QVector<Seen> frames;
    const auto take = [&](const Everfocus::Frame &f) {
        frames.append({f.channel, f.key, f.size, f.ms, f.data});
        return true;
    };
    for (int at = 0; at < stream.size(); at += piece)
        demux.feed(stream.constData() + at, qMin(piece, stream.size() - at), take);
    FUZZ_ASSERT(demux.buffered() <= stream.size(), QStringLiteral("buffer grew past its input"));
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 2)
        return 0;
    const int piece = 1 + data[0] % 61;
    const QByteArray stream = Fuzz::bytes(data + 1, size - 1);

    const QVector<Seen> whole = demux(stream, qMax(1, stream.size()), 0);
    int total = 0;
    for (const Seen &f : whole) {
        FUZZ_ASSERT(f.channel >= 1 && f.channel <= 256, QString::number(f.channel));
        total += f.data.size();
    }
    FUZZ_ASSERT(total <= stream.size(), QStringLiteral("frames hold more than the stream"));
    FUZZ_ASSERT(demux(stream, piece, 0) == whole,
                QStringLiteral("frames differ when read %1 bytes at a time").arg(piece));

    // One channel: exactly that channel's frames of the whole stream.
    const int channel = whole.isEmpty() ? 1 : whole.first().channel;
    QVector<Seen> expected;
    for (const Seen &f : whole)
        if (f.channel == channel)
            expected.append(f);
    FUZZ_ASSERT(demux(stream, piece, channel) == expected,
                QStringLiteral("the filter of channel %1 changed its frames").arg(channel));

    // A consumer that stops at once: the demultiplexer says so.
    if (!whole.isEmpty()) {
        Everfocus::Demux stopping;
        FUZZ_ASSERT(!stopping.feed(stream.constData(), stream.size(),
                                   [](const Everfocus::Frame &) { return false; }),
                    QStringLiteral("a stopped consumer was not reported"));
    }
    return 0;
}
