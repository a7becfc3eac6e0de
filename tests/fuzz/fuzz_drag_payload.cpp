// The drag and drop payload as another window or program may drop it, and
// channel ids as files and services carry them. Parsed items built again and
// parsed again give the same items; a channel id that parses builds back to
// an id that parses to the same device and channel.

#include "fuzz/Fuzz.h"

#include "core/Channel.h"
#include "core/DragPayload.h"

namespace {

bool same(const QVector<DragPayload::Item> &a, const QVector<DragPayload::Item> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].id != b[i].id)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QVector<DragPayload::Item> items = DragPayload::parse(bytes);
    for (const DragPayload::Item &item : items)
        FUZZ_ASSERT(!item.id.contains(QLatin1Char('\n')) && !item.id.contains(QChar()),
                    item.id);
    const QVector<DragPayload::Item> again = DragPayload::parse(DragPayload::build(items));
    FUZZ_ASSERT(same(items, again), QStringLiteral("%1 items, %2 after a round trip")
                                        .arg(items.size())
                                        .arg(again.size()));

    for (const QByteArray &line : bytes.split('\n')) {
        const QString text = QString::fromUtf8(line);
        QString device;
        int channel = 0;
        if (!parseChannelId(text, &device, &channel))
            continue;
        FUZZ_ASSERT(!device.isEmpty(), text);
        QString device2;
        int channel2 = 0;
        FUZZ_ASSERT(parseChannelId(channelId(device, channel), &device2, &channel2) &&
                        device2 == device && channel2 == channel,
                    text);
    }
    return 0;
}
