// The answers the device probe reads, one step after another: Dahua's
// key=value lines and channel titles, Hikvision's stream and proxy channel
// lists, EverFocus's session id and challenge, and the stream addresses of
// ONVIF. A value is one line of the answer; numbers become channels the
// registry can hold; a channel name is trimmed text of a channel within the
// count, and a later step renames only what has no name but digits; values
// written back in the device's own form read the same; the probe takes every
// session id that the live stream takes.

#include "fuzz/Fuzz.h"

#include "core/ChannelRange.h"
#include "discovery/ProbeReplies.h"
#include "protocols/EverfocusReplies.h"

namespace {

void checkNames(const ProbeResult &r, const QString &step)
{
    FUZZ_ASSERT(r.channels >= 0 && r.channels <= kMaxChannels,
                QStringLiteral("%1: %2 channels").arg(step).arg(r.channels));
    for (auto it = r.channelNames.cbegin(); it != r.channelNames.cend(); ++it)
        FUZZ_ASSERT(it.key() >= 1 && it.key() <= r.channels && !it.value().isEmpty() &&
                        it.value() == it.value().trimmed(),
                    QStringLiteral("%1: channel %2 of %3 named [%4]")
                        .arg(step)
                        .arg(it.key())
                        .arg(r.channels)
                        .arg(it.value()));
}

void checkKeyValues(const QByteArray &bytes)
{
    for (const QString &key : {QStringLiteral("type"), QStringLiteral("sn"),
                               QStringLiteral("version"), QStringLiteral("result")}) {
        const QString value = ProbeReplies::keyValue(bytes, key);
        bool onALine = value.isEmpty();
        for (const QByteArray &line : bytes.split('\n'))
            onALine = onALine || QString::fromUtf8(line).contains(key + QLatin1Char('=') + value);
        FUZZ_ASSERT(onALine && !value.contains(QLatin1Char('\n')),
                    QStringLiteral("%1 = [%2]").arg(key, value));
        const QString line = value.trimmed().section(QLatin1Char('\r'), 0, 0);
        FUZZ_ASSERT(ProbeReplies::keyValue("other=1\r\n" + key.toUtf8() + '=' + line.toUtf8() +
                                               "\r\n" + key.toUtf8() + "=second\r\n",
                                           key) == line.trimmed(),
                    QStringLiteral("[%1] written back").arg(line));
    }
    const int count = ProbeReplies::channelCount(ProbeReplies::keyValue(bytes, "result"));
    FUZZ_ASSERT(count >= 0 && count <= kMaxChannels, QString::number(count));
}

void checkChannels(const QByteArray &bytes)
{
    ProbeResult dahua;
    ProbeReplies::readDahuaTitles(bytes, &dahua);
    checkNames(dahua, QStringLiteral("titles"));
    QByteArray written;
    for (auto it = dahua.channelNames.cbegin(); it != dahua.channelNames.cend(); ++it)
        written += "table.ChannelTitle[" + QByteArray::number(it.key() - 1) +
                   "].Name=" + it.value().toUtf8() + "\r\n";
    ProbeResult again;
    ProbeReplies::readDahuaTitles(written, &again);
    FUZZ_ASSERT(again.channelNames == dahua.channelNames,
                QStringLiteral("titles written back read differently"));

    // The Hikvision steps after one another, each on what the last left.
    ProbeResult hik = dahua;
    const QMap<int, QString> before = hik.channelNames;
    ProbeReplies::readHikChannels(bytes, &hik);
    FUZZ_ASSERT(hik.channels >= 1, QString::number(hik.channels));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        FUZZ_ASSERT(hik.channelNames.value(it.key()) == it.value(),
                    QStringLiteral("the stream list renamed channel %1").arg(it.key()));
    ProbeResult listed;
    ProbeReplies::readHikChannels(bytes, &listed);
    checkNames(listed, QStringLiteral("streams"));

    const ProbeResult proxied = [&] {
        ProbeResult r = listed;
        ProbeReplies::readHikProxyChannels(bytes, &r);
        return r;
    }();
    checkNames(proxied, QStringLiteral("proxies"));
    FUZZ_ASSERT(proxied.channels >= listed.channels, QStringLiteral("the proxy list lost channels"));
    for (auto it = listed.channelNames.cbegin(); it != listed.channelNames.cend(); ++it) {
        bool digits = true;
        for (const QChar c : it.value())
            digits = digits && c.isDigit() && c.unicode() < 0x80;
        if (!digits)
            FUZZ_ASSERT(proxied.channelNames.value(it.key()) == it.value(),
                        QStringLiteral("channel %1 [%2] renamed").arg(it.key()).arg(it.value()));
    }
}

void checkEverfocus(const QByteArray &bytes)
{
    if (!Everfocus::streamId(bytes).isEmpty())
        FUZZ_ASSERT(ProbeReplies::everfocusSession(bytes),
                    QStringLiteral("a session the live stream takes refused by the probe"));
    const QString challenge = QString::fromLatin1(bytes);
    const ProbeReplies::EverfocusRealm realm = ProbeReplies::everfocusRealm(challenge);
    FUZZ_ASSERT(!realm.model.isEmpty() && realm.channels >= 1 && realm.channels <= 32,
                QStringLiteral("[%1], %2 channels").arg(realm.model).arg(realm.channels));
    QString model = challenge.section(QLatin1Char('"'), 0, 0).trimmed();
    if (model.isEmpty())
        model = QStringLiteral("ECOR264-4X1");
    const ProbeReplies::EverfocusRealm written = ProbeReplies::everfocusRealm(
        QStringLiteral("Digest realm=\"%1\", nonce=\"1\"").arg(model));
    FUZZ_ASSERT(written.model == model, QStringLiteral("[%1] read as [%2]").arg(model, written.model));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    checkKeyValues(bytes);
    checkChannels(bytes);
    checkEverfocus(bytes);

    const QString type = ProbeReplies::typeFromKey(QString::fromUtf8(bytes), size % 3,
                                                   {QStringLiteral("NVR")},
                                                   {QStringLiteral("XVR"), QStringLiteral("DVR")});
    FUZZ_ASSERT(type == QLatin1String("IPC") || type == QLatin1String("NVR") ||
                    type == QLatin1String("DVR"),
                type);
    QVector<StreamUris> streams;
    for (const QByteArray &line : bytes.split('\n'))
        streams.append({QString::fromUtf8(line), QString()});
    const int port = ProbeReplies::streamRtspPort(streams);
    FUZZ_ASSERT(port >= 0 && port <= 65535, QString::number(port));
    return 0;
}
