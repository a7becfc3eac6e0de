#include "protocols/EverfocusSink.h"

#include <QCoreApplication>

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/error.h>
}

namespace {

const QString kCodec = QStringLiteral("nut");
constexpr int kFps = 13;
constexpr int kDefaultWidth = 704;
constexpr int kDefaultHeight = 576;
constexpr auto kWaitStep = std::chrono::milliseconds(100);
constexpr int kWaitStepMs = 100;
// read gives up after this many empty steps while the producer is not done.
constexpr int kReadSteps = 151;

QString tr(const char *text)
{
    return QCoreApplication::translate("Everfocus", text);
}

} // namespace

Everfocus::Sink::Sink() = default;

Everfocus::Sink::~Sink()
{
    // The subclass has stopped its producer: no write can come any more.
    m_muxer.reset();
}

QString Everfocus::Sink::codec() const
{
    return kCodec;
}

int Everfocus::Sink::fps() const
{
    return kFps;
}

QString Everfocus::Sink::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

QSize Everfocus::Sink::frameSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

void Everfocus::Sink::setTimeOrigin(int64_t ms)
{
    m_baseSet = true;
    m_baseMs = ms;
}

void Everfocus::Sink::push(const char *data, int length, bool key, QSize size, int64_t ms)
{
    if (!m_muxer) {
        if (!key)
            return;
        if (!openMuxer(size)) {
            fail(tr("EverFocus: не удалось подготовить поток"));
            return;
        }
        if (!m_baseSet)
            setTimeOrigin(ms);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_headerReady = true;
        m_size = size;
        m_cond.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (queuedBytes() > kQueueLimit)
            return;
    }
    int64_t pts = std::max<int64_t>(0, ms - m_baseMs);
    if (m_lastPts >= pts)
        pts = m_lastPts + 1;
    m_lastPts = pts;
    // No sink lock here: the muxer's writes take it themselves.
    m_muxer->write(m_stream, QByteArray::fromRawData(data, length), pts, 0, key);
}

bool Everfocus::Sink::openMuxer(QSize size)
{
    auto muxer = std::make_unique<NutWriter>(
        [this](const uint8_t *bytes, int length) { return write(bytes, length); });
    const int width = size.width() < 1 ? kDefaultWidth : size.width();
    const int height = size.height() < 1 ? kDefaultHeight : size.height();
    m_stream = muxer->addVideo(AV_CODEC_ID_H264, width, height);
    if (m_stream < 0 || !muxer->begin())
        return false;
    m_muxer = std::move(muxer);
    return true;
}

int Everfocus::Sink::write(const uint8_t *bytes, int length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.emplace_back(reinterpret_cast<const char *>(bytes), length);
    m_queued += size_t(length);
    m_cond.notify_all();
    return length;
}

size_t Everfocus::Sink::queuedBytes() const
{
    return m_queued - m_frontAt;
}

void Everfocus::Sink::fail(const QString &text)
{
    finish(text);
}

void Everfocus::Sink::end()
{
    finish(QString());
}

void Everfocus::Sink::finish(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    if (m_error.isEmpty() && !text.isEmpty())
        m_error = text;
    m_cond.notify_all();
}

int Everfocus::Sink::read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
        if (m_done)
            return AVERROR_EOF;
        int steps = 0;
        for (;;) {
            if (stopFlag && stopFlag->load())
                return AVERROR_EOF;
            m_cond.wait_until(lock, std::chrono::steady_clock::now() + kWaitStep);
            if (!m_queue.empty())
                break;
            if (m_done || ++steps >= kReadSteps)
                return AVERROR_EOF;
        }
    }
    int copied = 0;
    while (copied < size && !m_queue.empty()) {
        const QByteArray &front = m_queue.front();
        const size_t take = std::min(size_t(size - copied), size_t(front.size()) - m_frontAt);
        memcpy(buffer + copied, front.constData() + m_frontAt, take);
        copied += int(take);
        m_frontAt += take;
        if (m_frontAt == size_t(front.size())) {
            m_queued -= m_frontAt;
            m_frontAt = 0;
            m_queue.pop_front();
        }
    }
    return copied;
}

bool Everfocus::Sink::waitHeader(int timeoutMs, std::atomic<bool> *stopFlag)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_headerReady)
        return true;
    if (timeoutMs > 0) {
        if (m_done)
            return false;
        for (int waited = 0;;) {
            if (stopFlag && stopFlag->load())
                return false;
            m_cond.wait_until(lock, std::chrono::steady_clock::now() + kWaitStep);
            waited += kWaitStepMs;
            if (waited >= timeoutMs)
                break;
            if (m_headerReady)
                return true;
            if (m_done)
                return false;
        }
    }
    if (!m_headerReady && m_error.isEmpty())
        m_error = tr("EverFocus: нет видео");
    return m_headerReady;
}
