#include "protocols/EverfocusDemux.h"

#include <utility>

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

} // namespace

const QByteArray Everfocus::kMagic = QByteArray("\x80\0\0\0\0\0\0\0", 8);

bool Everfocus::Demux::feed(const char *bytes, int count, const Consumer &consumer)
{
    m_buffer.append(bytes, count);
    const int n = m_buffer.size();
    const auto *buf = reinterpret_cast<const uint8_t *>(m_buffer.constData());
    int p = 0;
    bool result = true;
    const int resumeAt = std::exchange(m_walkedTo, 0);
    while (n - p >= kHeaderBytes) {
        if (memcmp(buf + p, kMagic.constData(), size_t(kMagic.size())) != 0) {
            const int hit = m_buffer.indexOf(kMagic, p + 1);
            // The last 7 bytes may begin a magic split across reads.
            p = hit >= 0 ? hit : n - (kMagic.size() - 1);
            continue;
        }
        int at = p + kHeaderBytes;
        if (p == 0 && resumeAt > 0) {
            at = resumeAt;
        } else {
            m_blocks.clear();
            m_payload = 0;
        }
        int end = -1;
        bool falseMagic = false;
        while (n - at >= kBlockHeaderBytes) {
            const uint32_t length = be32(buf + at + kLengthAt);
            if (length > uint32_t(kMaxBlockBytes)) {
                falseMagic = true;
                break;
            }
            const int64_t blockEnd = int64_t(at) + kBlockHeaderBytes + length;
            if (blockEnd > n)
                break;
            m_blocks.append({at + kBlockHeaderBytes, int(length)});
            m_payload += length;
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
        if (end < 0) {
            // Incomplete: wait for more bytes. The frame moves to the start
            // of the buffer below, and its walk with it.
            if (p > 0) {
                for (Block &block : m_blocks)
                    block.at -= p;
            }
            m_walkedTo = at - p;
            break;
        }
        const uint8_t *header = buf + p;
        const bool wanted = m_channel == 0 || header[kChannelAt] + 1 == m_channel;
        if (header[kTypeAt] == kVideoType && wanted) {
            Frame frame;
            frame.channel = header[kChannelAt] + 1;
            frame.key = header[kKeyAt] == 0;
            frame.ms = int64_t(be32(header + kSecondsAt)) * 1000 + be16(header + kMillisAt);
            frame.size = QSize(int(be16(header + kWidthAt)), int(be16(header + kHeightAt)));
            // Exactly what the blocks hold: the header's length is only a hint.
            frame.data.reserve(int(m_payload));
            for (const Block &block : qAsConst(m_blocks))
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
        clear();
    return result;
}

void Everfocus::Demux::clear()
{
    m_buffer.clear();
    m_blocks.clear();
    m_walkedTo = 0;
    m_payload = 0;
}
