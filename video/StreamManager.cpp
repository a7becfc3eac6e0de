#include "video/StreamManager.h"

#include "protocols/FrameSource.h"
#include "video/StreamDecoder.h"
#include "video/ViewerHold.h"

#include <QMutexLocker>

#include <chrono>
#include <system_error>
#include <thread>

namespace {

const QString kTcpSuffix = QStringLiteral("|tcp");
const QString kUdpSuffix = QStringLiteral("|udp");
const QString kUrlSchemeMark = QStringLiteral("://");
// A local file acquired with this set plays once at real-time pace.
const char kFileRealtimeVar[] = "VISTORA_FILE_REALTIME";

constexpr std::chrono::milliseconds kShutdownStep{20};

std::atomic<StreamManager::DestroyHook> g_destroyHook{nullptr};

void destroy(StreamDecoder *decoder, const std::shared_ptr<std::atomic<int>> &alive)
{
    if (const StreamManager::DestroyHook hook = g_destroyHook.load())
        hook(*decoder);
    delete decoder; // joins the connection thread, finishes a manual recording
    alive->fetch_sub(1);
}

// Runs when the last hold of a decoder is gone, on the releasing thread: the
// stop request is immediate, the join and the freeing happen elsewhere.
struct DecoderDeleter {
    std::shared_ptr<std::atomic<int>> alive;

    void operator()(StreamDecoder *decoder) const
    {
        decoder->stopFlag = true;
        try {
            std::thread(destroy, decoder, alive).detach();
        } catch (const std::system_error &) {
            // No thread to be had: winding down here is slower for the caller
            // but still frees the stream.
            destroy(decoder, alive);
        }
    }
};

} // namespace

StreamManager::StreamManager() : alive(std::make_shared<std::atomic<int>>(0)) {}

StreamManager *StreamManager::instance()
{
    static StreamManager manager;
    return &manager;
}

std::shared_ptr<StreamDecoder> StreamManager::acquire(const QString &url, bool tcp, bool sub,
                                                      bool viewer, bool playback)
{
    const QString key = url + (tcp ? kTcpSuffix : kUdpSuffix);
    std::shared_ptr<StreamDecoder> decoder;
    {
        QMutexLocker lock(&mutex);
        decoder = decoders.value(key).lock();
        if (!decoder) {
            decoder = create(url, tcp, sub, playback);
            for (auto it = decoders.begin(); it != decoders.end();)
                it = it->expired() ? decoders.erase(it) : std::next(it);
            decoders.insert(key, decoder);
        }
    }
    auto hold = std::make_shared<ViewerHold>(std::move(decoder), viewer);
    StreamDecoder *const target = hold->decoder.get();
    return std::shared_ptr<StreamDecoder>(std::move(hold), target);
}

std::shared_ptr<StreamDecoder> StreamManager::create(const QString &url, bool tcp, bool sub,
                                                     bool playback)
{
    StreamDecoder::Options options;
    options.url = url;
    options.tcp = tcp;
    options.sub = sub;
    options.playback = playback;
    options.hw = hwEnabled.load();
    if (!url.contains(kUrlSchemeMark) && qEnvironmentVariableIsSet(kFileRealtimeVar))
        options.playback = true;
    // A vendor's archive interval comes as fast as the camera sends it: it is
    // played at its own pace and ends at its end, whatever grid opened it.
    if (FrameSource::isPseudo(url) && !FrameSource::isLive(url))
        options.playback = true;
    alive->fetch_add(1);
    return std::shared_ptr<StreamDecoder>(new StreamDecoder(options), DecoderDeleter{alive});
}

void StreamManager::shutdown(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (alive->load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kShutdownStep);
}

int StreamManager::aliveCount() const
{
    return alive->load();
}

void StreamManager::setDestroyHookForTest(DestroyHook hook)
{
    g_destroyHook = hook;
}
