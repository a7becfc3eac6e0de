// What an XMeye recorder sends: DVRIP reply bodies and the media byte stream
// of a recording. The frame cutter must give the same bytes, codec and rate
// however the stream is split into messages, and never more bytes than it
// was fed; a reply body reads as an object whatever it holds.

#include "fuzz/Fuzz.h"

#include "protocols/XmeyeConnection.h"
#include "protocols/XmeyeFrameCutter.h"

#include <QJsonObject>
#include <QVector>

namespace {

struct Cut {
    QByteArray bytes;
    QString codec;
    int fps = 0;
    int codecs = 0; // feeds that named a codec
};

Cut cut(const QByteArray &stream, const QVector<int> &pieces)
{
    Xmeye::FrameCutter cutter;
    Cut result;
    int at = 0;
    for (int i = 0; at < stream.size(); ++i) {
        const int n = pieces.isEmpty() ? stream.size() - at
                                       : qMin(pieces.at(i % pieces.size()), stream.size() - at);
        const Xmeye::FrameCutter::Output out = cutter.feed(stream.constData() + at, n);
        result.bytes += out.bytes;
        if (!out.codec.isEmpty()) {
            result.codec = out.codec;
            result.fps = out.fps;
            ++result.codecs;
            FUZZ_ASSERT(out.fps >= 1 && out.fps <= 60, QString::number(out.fps));
        }
        FUZZ_ASSERT(out.codec.isEmpty() == (out.fps == 0), QStringLiteral("rate without codec"));
        at += n;
    }
    FUZZ_ASSERT(result.codecs <= 1, QStringLiteral("the codec was named twice"));
    FUZZ_ASSERT(result.codecs == int(cutter.codecKnown()), QStringLiteral("codecKnown differs"));
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray input = Fuzz::bytes(data, size);
    Xmeye::parseBody(input);

    // The first byte chooses how the rest is split into messages.
    if (input.isEmpty())
        return 0;
    const int step = 1 + static_cast<uchar>(input.at(0)) % 23;
    const QByteArray stream = input.mid(1);
    const Cut whole = cut(stream, {});
    FUZZ_ASSERT(whole.bytes.size() <= stream.size(), QStringLiteral("more bytes out than in"));
    const Cut split = cut(stream, {step, 1, 2 * step + 3});
    FUZZ_ASSERT(split.bytes == whole.bytes && split.codec == whole.codec && split.fps == whole.fps,
                QStringLiteral("the split stream cut %1 bytes (%2), the whole one %3 (%4)")
                    .arg(split.bytes.size())
                    .arg(split.codec)
                    .arg(whole.bytes.size())
                    .arg(whole.codec));
    return 0;
}
