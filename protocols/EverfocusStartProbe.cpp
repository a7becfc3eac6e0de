#include "protocols/EverfocusStartProbe.h"

#include "protocols/EverfocusDemux.h"

namespace {

constexpr int kHeaderBytes = 42;
constexpr int kTypeAt = 9;
constexpr int kChannelAt = 10;
constexpr int kSecondsAt = 14;
constexpr uint8_t kVideoType = 0x20;
constexpr int kCapBytes = 262144;

uint32_t be32(const char *p)
{
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

} // namespace

Everfocus::StartProbe::Step Everfocus::StartProbe::feed(const char *bytes, int count)
{
    m_buffer.append(bytes, count);
    if (m_buffer.startsWith('<'))
        return Step::Refused;
    // Every whole header that has arrived, not only the first: one read may
    // bring the frames of other types and channels before the one wanted.
    for (int at = m_buffer.indexOf(kMagic); at >= 0 && m_buffer.size() - at >= kHeaderBytes;
         at = m_buffer.indexOf(kMagic)) {
        const char *header = m_buffer.constData() + at;
        if (uint8_t(header[kTypeAt]) == kVideoType &&
            uint8_t(header[kChannelAt]) + 1 == m_channel) {
            m_answer = be32(header + kSecondsAt);
            return Step::Found;
        }
        m_buffer.remove(0, at + 1);
    }
    return m_buffer.size() >= kCapBytes ? Step::Full : Step::More;
}
