#include "core/StreamLog.h"
#include "core/WorkerThreads.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

// A program that ends while one of its workers (a probe step, a stream
// guess) is still running: the worker polls the stop flag between its tries
// and writes the stream log as it ends. The log goes to the configuration
// folder the environment names.
namespace {

constexpr std::chrono::milliseconds kTry{10};
constexpr int kTries = 100;

void probe()
{
    for (int i = 0; i < kTries && !WorkerThreads::stopping(); ++i)
        std::this_thread::sleep_for(kTry);
    StreamLog::write(WorkerThreads::stopping() ? QStringLiteral("проверка прервана")
                                               : QStringLiteral("проверка завершена"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StreamLog::init(false);
    WorkerThreads::start(&probe);
    return 0;
}
