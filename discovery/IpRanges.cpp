#include "discovery/IpRanges.h"

#include <QRegularExpression>
#include <QVector>

namespace {

constexpr int kMinPrefix = 8;
constexpr int kMaxPrefix = 32;
// Up to /30 a subnet's first and last addresses (network, broadcast) are
// left out; /31 and /32 have none to spare.
constexpr int kLastPrefixWithBroadcast = 30;
constexpr int kOctets = 4;
constexpr int kMaxOctet = 255;

struct Range {
    quint64 first = 0;
    quint64 last = 0; // inclusive; 64 bits so that a range ending at 255.255.255.255 ends
};

QString dotted(quint32 value)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 0xff)
        .arg((value >> 8) & 0xff)
        .arg(value & 0xff);
}

bool subnetRange(const QString &part, Range *range)
{
    const int slash = part.indexOf(QLatin1Char('/'));
    bool numeric = false;
    int prefix = part.mid(slash + 1).toInt(&numeric);
    if (!numeric)
        prefix = 0;
    quint32 address = 0;
    if (!parseIpv4(part.left(slash), &address) || prefix < kMinPrefix || prefix > kMaxPrefix)
        return false;
    const quint32 mask = prefix == kMaxPrefix ? 0xffffffffu : ~(0xffffffffu >> prefix);
    const quint64 network = address & mask;
    const quint64 broadcast = network | (~mask & 0xffffffffu);
    if (prefix <= kLastPrefixWithBroadcast)
        *range = {network + 1, broadcast - 1};
    else
        *range = {network, broadcast};
    return true;
}

bool fromToRange(const QString &part, Range *range)
{
    const int dash = part.indexOf(QLatin1Char('-'));
    const QString fromText = part.left(dash);
    QString toText = part.mid(dash + 1);
    if (!toText.contains(QLatin1Char('.')))
        toText = fromText.section(QLatin1Char('.'), 0, 2) + QLatin1Char('.') + toText;
    quint32 from = 0;
    quint32 to = 0;
    if (!parseIpv4(fromText, &from) || !parseIpv4(toText, &to))
        return false;
    *range = {qMin(from, to), qMax(from, to)};
    return true;
}

} // namespace

bool parseIpv4(const QString &text, quint32 *out)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != kOctets)
        return false;
    quint32 value = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        const int octet = part.toInt();
        if (octet > kMaxOctet)
            return false;
        value = (value << 8) | quint32(octet);
    }
    *out = value;
    return true;
}

QStringList expandIpRanges(const QString &text, QString *error, int limit)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    QStringList result;
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
    };
    for (const QString &part : parts) {
        Range range;
        quint32 single = 0;
        if (part.contains(QLatin1Char('/'))) {
            if (!subnetRange(part, &range)) {
                fail(QStringLiteral("Неверная подсеть: %1").arg(part));
                return {};
            }
        } else if (part.contains(QLatin1Char('-'))) {
            if (!fromToRange(part, &range)) {
                fail(QStringLiteral("Неверный диапазон: %1").arg(part));
                return {};
            }
        } else if (parseIpv4(part, &single)) {
            range = {single, single};
        } else {
            result.append(part);
            continue;
        }
        for (quint64 address = range.first; address <= range.last; ++address) {
            if (result.size() >= limit) {
                fail(QStringLiteral("Слишком много адресов (больше %1)").arg(limit));
                return result;
            }
            result.append(dotted(quint32(address)));
        }
    }
    return result;
}
