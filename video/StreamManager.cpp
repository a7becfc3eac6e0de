#include "video/StreamManager.h"

#include "protocols/FrameSource.h"
#include "video/StreamDecoder.h"
#include "video/ViewerHold.h"

#include <QCoreApplication>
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
// The wait for decoders let go when the application object goes: a wind-down
// gives up its network read at once, so this is far more than it takes.
constexpr int kApplicationEndWaitMs = 10000;

std::atomic<StreamManager::DestroyHook> g_destroyHook{nullptr};

void destroy(StreamDecoder *decoder, const std::shared_ptr<StreamManager::Counts> &counts)
{
    if (const StreamManager::DestroyHook hook = g_destroyHook.load())
        hook(*decoder);
    delete decoder; // joins the connection thread, finishes a manual recording
    counts->alive.fetch_sub(1);
    counts->released.fetch_sub(1);
}

void waitUntilNone(const std::atomic<int> &count, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (count.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kShutdownStep);
}

// Runs when the last hold of a decoder is gone, on the releasing thread: the
// stop request is immediate, the join and the freeing happen elsewhere.
struct DecoderDeleter {
    std::shared_ptr<StreamManager::Counts> counts;

    void operator()(StreamDecoder *decoder) const
    {
        decoder->stopFlag = true;
        counts->released.fetch_add(1);
        try {
            std::thread(destroy, decoder, counts).detach();
        } catch (const std::system_error &) {
            // No thread to be had: winding down here is slower for the caller
            // but still frees the stream.
            destroy(decoder, counts);
        }
    }
};

// Decoders let go are winding down on threads of their own, still writing
// the stream log and using the framework; they end before the application
// object goes, and with it, once main returns, the process's static objects.
void waitForReleasedAtApplicationEnd()
{
    StreamManager::instance()->waitForReleased(kApplicationEndWaitMs);
}

} // namespace

StreamManager::StreamManager() : counts(std::make_shared<Counts>())
{
    qAddPostRoutine(&waitForReleasedAtApplicationEnd);
}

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
    counts->alive.fetch_add(1);
    return std::shared_ptr<StreamDecoder>(new StreamDecoder(options), DecoderDeleter{counts});
}

void StreamManager::shutdown(int ms)
{
    waitUntilNone(counts->alive, ms);
}

void StreamManager::waitForReleased(int ms)
{
    waitUntilNone(counts->released, ms);
}

int StreamManager::aliveCount() const
{
    return counts->alive.load();
}

void StreamManager::setDestroyHookForTest(DestroyHook hook)
{
    g_destroyHook = hook;
}
