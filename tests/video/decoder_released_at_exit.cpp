#include "core/StreamLog.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"

#include <QCoreApplication>

#include <chrono>

// A program that lets a decoder go just before it ends, as the viewer does
// when its windows close: the decoder's wind-down takes a while and writes
// the stream log meanwhile (each line masked), then writes kLastLine. The log
// goes to the configuration folder the environment names.
namespace {

const QString kNowhere = QStringLiteral("rtsp://admin:камера-пароль@127.0.0.1:9/cam");
const QString kLastLine = QStringLiteral("декодер завершён");
constexpr std::chrono::milliseconds kWindDown{300};

void windDownWritingTheLog(StreamDecoder &)
{
    const auto end = std::chrono::steady_clock::now() + kWindDown;
    while (std::chrono::steady_clock::now() < end)
        StreamLog::write(QStringLiteral("поток %1 закрывается").arg(kNowhere));
    StreamLog::write(kLastLine);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StreamLog::init(false);
    StreamLog::addSecret(QStringLiteral("камера-пароль"));
    StreamManager::setDestroyHookForTest(&windDownWritingTheLog);
    StreamManager::instance()->acquire(kNowhere, true, false, true, false).reset();
    return 0;
}
