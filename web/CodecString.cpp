#include "web/CodecString.h"

namespace {

QString avc(int profile, int constraints, int level)
{
    return QString::asprintf("avc1.%02X%02X%02X", profile & 0xFF, constraints & 0xFF, level & 0xFF);
}

QString hvc(int profile, bool highTier, int level)
{
    return QStringLiteral("hvc1.%1.%2.%3%4.B0")
        .arg(profile)
        .arg(profile == 2 ? QStringLiteral("4") : QStringLiteral("6"))
        .arg(highTier ? QStringLiteral("H") : QStringLiteral("L"))
        .arg(level);
}

QString h264(const QByteArray &extradata)
{
    const auto *b = reinterpret_cast<const uchar *>(extradata.constData());
    if (extradata.size() >= 4 && b[0] == 1)
        return avc(b[1], b[2], b[3]);
    for (const QByteArray &unit : CodecString::nalUnits(extradata)) {
        const auto *u = reinterpret_cast<const uchar *>(unit.constData());
        if ((u[0] & 0x1F) == 7 && unit.size() > 3)
            return avc(u[1], u[2], u[3]);
    }
    return avc(0x64, 0x00, 0x28);
}

QString hevc(const QByteArray &extradata)
{
    const auto *b = reinterpret_cast<const uchar *>(extradata.constData());
    if (extradata.size() > 22 && b[0] == 1)
        return hvc(b[1] & 0x1F, (b[1] >> 5) & 1, b[12]);
    for (const QByteArray &unit : CodecString::nalUnits(extradata)) {
        if (((uchar(unit.at(0)) >> 1) & 0x3F) != 33 || unit.size() <= 16)
            continue;
        // The profile-tier-level bytes lie behind the NAL header and one
        // byte of ids; emulation-prevention bytes would shift them.
        QByteArray rbsp;
        int zeros = 0;
        for (int i = 2; i < unit.size(); ++i) {
            const uchar c = uchar(unit.at(i));
            if (zeros >= 2 && c == 3) {
                zeros = 0;
                continue;
            }
            zeros = c == 0 ? zeros + 1 : 0;
            rbsp.append(char(c));
        }
        rbsp.remove(0, 1);
        if (rbsp.size() < 12)
            break;
        const auto *r = reinterpret_cast<const uchar *>(rbsp.constData());
        return hvc(r[0] & 0x1F, (r[0] >> 5) & 1, r[11]);
    }
    return hvc(1, false, 120);
}

} // namespace

namespace CodecString {

QList<QByteArray> nalUnits(const QByteArray &annexB)
{
    QList<QByteArray> units;
    int start = -1; // first byte of the current unit
    const int n = annexB.size();
    for (int i = 0; i + 2 < n; ++i) {
        if (annexB.at(i) != 0 || annexB.at(i + 1) != 0 || annexB.at(i + 2) != 1)
            continue;
        if (start >= 0) {
            int end = i;
            if (end > start && annexB.at(end - 1) == 0) // a four-byte start code
                --end;
            if (end > start)
                units.append(annexB.mid(start, end - start));
        }
        start = i + 3;
        i += 2;
    }
    if (start >= 0 && start < n)
        units.append(annexB.mid(start));
    return units;
}

QByteArray parameterSets(AVCodecID codec, const QByteArray &annexB)
{
    QByteArray sets;
    for (const QByteArray &unit : nalUnits(annexB)) {
        const uchar head = uchar(unit.at(0));
        const bool keep = codec == AV_CODEC_ID_H264
                              ? ((head & 0x1F) == 7 || (head & 0x1F) == 8)
                              : (((head >> 1) & 0x3F) >= 32 && ((head >> 1) & 0x3F) <= 34);
        if (keep)
            sets += QByteArray("\0\0\0\1", 4) + unit;
    }
    return sets;
}

QString fromExtradata(AVCodecID codec, const QByteArray &extradata)
{
    return codec == AV_CODEC_ID_HEVC ? hevc(extradata) : h264(extradata);
}

} // namespace CodecString
