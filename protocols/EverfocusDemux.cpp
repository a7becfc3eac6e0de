#include "protocols/EverfocusDemux.h"

#include <QVector>

namespace {

constexpr int kHeaderBytes = 42;
constexpr int kBlockHeaderBytes = 10;
constexpr int kMaxBlockBytes = 1048576;
constexpr int kMaxBufferBytes = 8388608;
constexpr int kTrailerBytes = 32;
constexpr uint8_t kVideoType = 0x20;
constexpr uint8_t kLastBlock = 0x40;
constexpr uint8_t kHasTrailer = 0x80;

// Header offsets.
constexpr int kTypeAt = 9;
constexpr int kChannelAt = 10;
constexpr int kKeyAt = 11;
constexpr int kMillisAt = 12;
constexpr int kSecondsAt = 14;
constexpr int kWidthAt = 26;
constexpr int kHeightAt = 28;
constexpr int kTrailerFlagAt = 36;
// Block header offset of the payload length.
constexpr int kLengthAt = 6;

uint32_t be16(const uint8_t *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Block {
    int at;
    int length;
};

} // namespace

const QByteArray Everfocus::kMagic = QByteArray("\x80\0\0\0\0\0\0\0", 8);

bool Everfocus::Demux::feed(const char *bytes, int count, const Consumer &consumer)
{
    m_buffer.append(bytes, count);
    const int n = m_buffer.size();
    const auto *buf = reinterpret_cast<const uint8_t *>(m_buffer.constData());
    int p = 0;
    bool result = true;
    QVector<Block> blocks;
    while (n - p >= kHeaderBytes) {
        if (memcmp(buf + p, kMagic.constData(), size_t(kMagic.size())) != 0) {
            const int hit = m_buffer.indexOf(kMagic, p + 1);
            // The last 7 bytes may begin a magic split across reads.
            p = hit >= 0 ? hit : n - (kMagic.size() - 1);
            continue;
        }
        blocks.clear();
        int at = p + kHeaderBytes;
        int end = -1;
        bool falseMagic = false;
        int64_t payload = 0;
        while (n - at >= kBlockHeaderBytes) {
            const uint32_t length = be32(buf + at + kLengthAt);
            if (length > uint32_t(kMaxBlockBytes)) {
                falseMagic = true;
                break;
            }
            const int64_t blockEnd = int64_t(at) + kBlockHeaderBytes + length;
            if (blockEnd > n)
                break;
            blocks.append({at + kBlockHeaderBytes, int(length)});
            payload += length;
            if (buf[at] & kLastBlock) {
                end = int(blockEnd);
                break;
            }
            at = int(blockEnd);
        }
        if (falseMagic) {
            ++p;
            continue;
        }
        if (end < 0)
            break; // incomplete: wait for more bytes
        const uint8_t *header = buf + p;
        const bool wanted = m_channel == 0 || header[kChannelAt] + 1 == m_channel;
        if (header[kTypeAt] == kVideoType && wanted) {
            Frame frame;
            frame.channel = header[kChannelAt] + 1;
            frame.key = header[kKeyAt] == 0;
            frame.ms = int64_t(be32(header + kSecondsAt)) * 1000 + be16(header + kMillisAt);
            frame.size = QSize(int(be16(header + kWidthAt)), int(be16(header + kHeightAt)));
            // Exactly what the blocks hold: the header's length is only a hint.
            frame.data.reserve(int(payload));
            for (const Block &block : blocks)
                frame.data.append(reinterpret_cast<const char *>(buf + block.at), block.length);
            if ((header[kTrailerFlagAt] & kHasTrailer) && frame.data.size() > kTrailerBytes)
                frame.data.chop(kTrailerBytes);
            p = end;
            if (!consumer(frame)) {
                result = false;
                break;
            }
        } else {
            p = end;
        }
    }
    m_buffer.remove(0, qMin(p, n));
    if (m_buffer.size() > kMaxBufferBytes)
        m_buffer.clear();
    return result;
}
