#include "core/CreatedFile.h"
#include "core/StreamLog.h"
#include "video/RecordFinalizer.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

// A program that ends just after a recording stopped, as the viewer does when
// it is closed while recording: the recording's rewrite runs on a thread of
// its own, slowed here so that it is still running when main returns, and
// writes the stream log when it is done. The recording (not a playable file,
// so that its rewrite fails and says so) and the log go to the configuration
// folder the environment names.
namespace {

constexpr std::chrono::milliseconds kSlowStart{300};

void slowThread(std::function<void()> work)
{
    std::thread([work] {
        std::this_thread::sleep_for(kSlowStart);
        work();
    }).detach();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StreamLog::init(false);
    auto recording = std::make_unique<CreatedFile>();
    if (!recording
             ->create(qEnvironmentVariable("VISTORA_CONFIG_DIR"), QStringLiteral("cam"),
                      QStringLiteral("mp4"))
             .isEmpty() ||
        !recording->fill(QByteArray("not a recording")).isEmpty())
        return 2;
    RecordFinalizer::setSpawnForTest(&slowThread);
    RecordFinalizer::start(std::move(recording));
    return 0;
}
