#include "protocols/EverfocusHub.h"

#include "core/ErrorText.h"
#include "protocols/Everfocus.h"
#include "protocols/EverfocusCgi.h"
#include "protocols/EverfocusDemux.h"
#include "protocols/EverfocusLive.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

namespace {

constexpr int kDefaultSliceMs = 50;
constexpr int kDefaultIdleEndMs = 3000;
constexpr int kIdleSlices = 2;
constexpr int kBrokenSlices = 20;  // 1 s after a broken stream
constexpr int kRefusedSlices = 60; // 3 s after a failed registration, opening or busy page
constexpr int kReadBytes = 65536;
constexpr int64_t kOpenUs = 8000000;
constexpr int64_t kReadUs = 10000000;
constexpr int kMaxChannel = 32;
const QByteArray kAccepted = QByteArrayLiteral("<result>1</result>");

std::atomic<int> g_sliceMs{kDefaultSliceMs};
std::atomic<int> g_idleEndMs{kDefaultIdleEndMs};

// Set while the process ends: hub threads stop pausing, their requests are
// interrupted and they return without touching anything else. Trivially
// destructible, so a thread may still read it during exit.
std::atomic<bool> g_exiting{false};
struct ExitMark {
    ~ExitMark() { g_exiting = true; }
} g_exitMark;

// The registry and its lock live until the process is gone: a detached hub
// thread may still take them while static objects are being destroyed.
std::mutex &registryMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

QHash<QString, std::shared_ptr<Everfocus::Hub>> &registry()
{
    static auto *hubs = new QHash<QString, std::shared_ptr<Everfocus::Hub>>;
    return *hubs;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("Everfocus", text);
}

void pause(int slices)
{
    for (int i = 0; i < slices && !g_exiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_sliceMs.load()));
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Everfocus::Hub::Hub(QString key, QString base) : m_key(std::move(key)), m_base(std::move(base)) {}

QString Everfocus::Hub::keyOf(const QString &url)
{
    const QUrl parsed(url);
    // A digest, not the password: another password must not ride on this login.
    const QByteArray digest = QCryptographicHash::hash(
        parsed.password(QUrl::FullyDecoded).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("%1:%2|%3|%4")
        .arg(parsed.host())
        .arg(parsed.port(kPort))
        .arg(parsed.userName(QUrl::FullyDecoded), QString::fromLatin1(digest.toHex()));
}

std::shared_ptr<Everfocus::Hub> Everfocus::Hub::subscribe(const QString &url, Live *source,
                                                          int channel)
{
    const QString key = keyOf(url);
    std::lock_guard<std::mutex> lock(registryMutex());
    std::shared_ptr<Hub> &hub = registry()[key];
    if (!hub)
        hub = std::make_shared<Hub>(key, baseFromPseudo(QUrl(url)));
    hub->add(source, channel);
    return hub;
}

bool Everfocus::Hub::registered(const QString &key)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    return registry().value(key) != nullptr;
}

void Everfocus::Hub::setTimingForTest(int sliceMs, int idleEndMs)
{
    g_sliceMs = sliceMs > 0 ? sliceMs : kDefaultSliceMs;
    g_idleEndMs = idleEndMs > 0 ? idleEndMs : kDefaultIdleEndMs;
}

void Everfocus::Hub::add(Live *source, int channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels[channel].insert(source);
    if (!m_running) {
        m_running = true;
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }
}

void Everfocus::Hub::remove(Live *source, int channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_channels.find(channel);
    if (entry == m_channels.end())
        return;
    entry->second.erase(source);
    if (entry->second.empty())
        m_channels.erase(entry);
}

unsigned Everfocus::Hub::wantMask() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    unsigned mask = 0;
    for (const auto &entry : m_channels) {
        if (entry.first >= 1 && entry.first <= kMaxChannel)
            mask |= 1u << (entry.first - 1);
    }
    return mask;
}

void Everfocus::Hub::failAll(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &entry : m_channels) {
        for (Live *source : entry.second)
            source->fail(text);
    }
}

bool Everfocus::Hub::deliver(const Frame &frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_channels.find(frame.channel);
    if (entry != m_channels.end()) {
        for (Live *source : entry->second)
            source->push(frame.data.constData(), frame.data.size(), frame.key, frame.size,
                         frame.ms);
    }
    return true;
}

void Everfocus::Hub::run()
{
    AVIOContext *stream = nullptr;
    QString id;
    Demux demux;
    unsigned applied = 0;
    int64_t idleSince = 0;
    bool firstChunk = false;
    std::vector<unsigned char> buffer(kReadBytes);
    IoCtx io;
    io.quit = &g_exiting; // no stop flag of its own: subscribers running out ends it
    const Demux::Consumer handler = [this](const Frame &frame) { return deliver(frame); };
    const auto drop = [&] {
        avio_closep(&stream);
        demux.clear();
        applied = 0;
    };

    while (!g_exiting) {
        const unsigned want = wantMask();
        const int64_t now = nowMs();
        if (want == 0) {
            drop();
            if (idleSince == 0) {
                idleSince = now;
            } else if (now - idleSince > g_idleEndMs) {
                std::lock_guard<std::mutex> registryLock(registryMutex());
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_channels.empty()) {
                    m_running = false;
                    auto entry = registry().find(m_key);
                    if (entry != registry().end() && entry->get() == this)
                        registry().erase(entry);
                    return;
                }
            }
            pause(kIdleSlices);
            continue;
        }
        if (!stream) {
            QString error;
            id = registerStream(m_base, "Live.cgi", &io, &error);
            if (id.isEmpty()) {
                failAll(error.isEmpty()
                            ? tr("EverFocus: регистратор не выдал поток (Live.cgi)")
                            : tr("EverFocus: нет ответа Live.cgi (%1)").arg(error));
                pause(kRefusedSlices);
                idleSince = 0;
                continue;
            }
            // Sources added while the registration ran are taken along.
            const unsigned mask = wantMask();
            if (mask == 0)
                continue;
            io.deadlineUs = av_gettime_relative() + kOpenUs;
            stream = openHttp(
                QStringLiteral("%1/Live.cgi?cmd=stream_ctrl&stream_id=%2&action=start&camera=%3")
                    .arg(m_base, id, QString::number(mask)),
                &io, &error);
            if (!stream) {
                failAll(tr("EverFocus: поток не открылся (%1)").arg(error));
                pause(kRefusedSlices);
                idleSince = 0;
                continue;
            }
            applied = mask;
            firstChunk = true;
        } else if (want != applied) {
            const QByteArray reply =
                httpGet(QStringLiteral("%1/Live.cgi?cmd=stream_ctrl&stream_id=%2&camera=%3")
                            .arg(m_base, id, QString::number(want)),
                        &io, nullptr);
            if (reply.contains(kAccepted))
                applied = want;
            else
                drop(); // the next pass opens anew with the whole mask
            idleSince = 0;
            continue;
        }

        io.deadlineUs = av_gettime_relative() + kReadUs;
        const int got = avio_read_partial(stream, buffer.data(), kReadBytes);
        if (got <= 0) {
            failAll(got == AVERROR_EOF || got == 0
                        ? tr("EverFocus: регистратор закрыл поток")
                        : tr("EverFocus: поток прервался (%1)").arg(ErrorText::ffmpeg(got)));
            drop();
            pause(kBrokenSlices);
            idleSince = 0;
            continue;
        }
        if (firstChunk && buffer[0] == '<') {
            failAll(tr("EverFocus: регистратор занят — одновременно не больше двух подключений к "
                       "живому видео, считая веб-интерфейс и другие программы"));
            drop();
            pause(kRefusedSlices);
            idleSince = 0;
            continue;
        }
        demux.feed(reinterpret_cast<const char *>(buffer.data()), got, handler);
        firstChunk = false;
        idleSince = 0;
    }
    avio_closep(&stream);
}
