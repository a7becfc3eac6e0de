#include "protocols/XmeyeFrameCutter.h"

#include <QtEndian>

#include <algorithm>

namespace {

constexpr int kShortHeader = 8; // 0xFD, 0xF9, 0xFA
constexpr int kLongHeader = 16; // 0xFC, 0xFE
constexpr uchar kKey = 0xFC;
constexpr uchar kInter = 0xFD;
constexpr uchar kInfo = 0xFE;
constexpr uchar kAudio = 0xFA;
constexpr uchar kOther = 0xF9;
constexpr uchar kHevcCode = 3;
constexpr int kDefaultFps = 25;
constexpr int kMaxFps = 60;
constexpr int64_t kMaxPayload = 8 * 1024 * 1024; // larger lengths are not trusted

bool frameStart(const uchar *p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 &&
           (p[3] == kKey || p[3] == kInter || p[3] == kInfo || p[3] == kAudio || p[3] == kOther);
}

} // namespace

Xmeye::FrameCutter::Output Xmeye::FrameCutter::feed(const char *data, int size)
{
    Output out;
    pending.append(data, size);
    const auto *bytes = reinterpret_cast<const uchar *>(pending.constData());
    const int end = pending.size();
    int pos = 0;
    while (pos < end) {
        if (remaining > 0) {
            const int take = int(std::min<int64_t>(remaining, end - pos));
            if (keep)
                out.bytes.append(pending.constData() + pos, take);
            remaining -= take;
            pos += take;
            continue;
        }
        if (end - pos < kShortHeader)
            break;
        const uchar *p = bytes + pos;
        if (!frameStart(p)) {
            ++pos; // garbage: resynchronise byte by byte
            continue;
        }
        const uchar type = p[3];
        if (type == kKey || type == kInfo) {
            if (end - pos < kLongHeader)
                break;
            remaining = qFromLittleEndian<quint32>(p + 12);
            keep = type == kKey;
            if (type == kKey && !known) {
                known = true;
                out.codec = p[4] == kHevcCode ? QStringLiteral("hevc") : QStringLiteral("h264");
                out.fps = p[5] >= 1 && p[5] <= kMaxFps ? p[5] : kDefaultFps;
            }
            pos += kLongHeader;
        } else if (type == kInter) {
            remaining = qFromLittleEndian<quint32>(p + 4);
            keep = known;
            pos += kShortHeader;
        } else {
            remaining = qFromLittleEndian<quint16>(p + 6);
            keep = false;
            pos += kShortHeader;
            continue;
        }
        if (remaining > kMaxPayload) {
            keep = false;
            remaining = 0;
        }
    }
    pending.remove(0, pos);
    return out;
}
