#include "fakes/FileFrameSource.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

namespace {

constexpr qint64 kChunkBytes = 16 * 1024;
// The reader pauses while this much waits unread, like a vendor source that
// keeps a bounded queue.
constexpr int kBufferCap = 1024 * 1024;
// waitHeader is content with this much (or the whole file when smaller).
constexpr int kHeaderBytes = 4096;

} // namespace

FileFrameSource::FileFrameSource(const QString &path, const Options &options)
    : path_(path), options_(options)
{
}

FileFrameSource::FileFrameSource(const QString &path) : FileFrameSource(path, Options()) {}

FileFrameSource::~FileFrameSource()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable())
        reader_.join();
}

bool FileFrameSource::start(const QString &, std::atomic<bool> *stopFlag, QString *error)
{
    stop = stopFlag;
    QString why = options_.startError;
    if (why.isEmpty() && !QFile::exists(path_))
        why = QStringLiteral("Файл не найден: %1").arg(path_);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    reader_ = std::thread(&FileFrameSource::feed, this);
    return true;
}

void FileFrameSource::feed()
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastError_ = file.errorString();
        fileDone_ = true;
        changed_.notify_all();
        return;
    }
    qint64 fed = 0;
    for (;;) {
        qint64 want = kChunkBytes;
        if (options_.stallAfterBytes >= 0)
            want = std::min(want, options_.stallAfterBytes - fed);
        const QByteArray chunk = want > 0 ? file.read(want) : QByteArray();
        fed += chunk.size();

        std::unique_lock<std::mutex> lock(mutex_);
        if (chunk.isEmpty()) {
            // End of the file, or a stall: a stalled device never says it ended.
            fileDone_ = options_.stallAfterBytes < 0;
            changed_.notify_all();
            changed_.wait(lock, [this] { return quit_; });
            return;
        }
        buffer_.append(chunk);
        changed_.notify_all();
        changed_.wait(lock, [this] { return quit_ || buffer_.size() < kBufferCap; });
        if (quit_)
            return;
    }
}

bool FileFrameSource::stopping(const std::atomic<bool> *stopFlag) const
{
    return stopFlag && stopFlag->load();
}

bool FileFrameSource::waitHeader(int timeoutMs, std::atomic<bool> *stopFlag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (buffer_.size() >= kHeaderBytes || (fileDone_ && !buffer_.isEmpty()))
            return true;
        if (fileDone_ || stopping(stopFlag) || std::chrono::steady_clock::now() >= deadline)
            return false;
        changed_.wait_for(lock, std::chrono::milliseconds(options_.waitStepMs));
    }
}

int FileFrameSource::read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.maxWaitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping(stopFlag))
            return AVERROR_EOF;
        if (!buffer_.isEmpty())
            break;
        if (fileDone_)
            return AVERROR_EOF;
        if (std::chrono::steady_clock::now() >= deadline) {
            lastError_ = QStringLiteral("Нет данных из файла");
            return AVERROR_EOF;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(options_.waitStepMs));
    }
    const int n = std::min(size, int(buffer_.size()));
    std::memcpy(buffer, buffer_.constData(), size_t(n));
    buffer_.remove(0, n);
    delivered_ += n;
    changed_.notify_all();
    return n;
}

QString FileFrameSource::lastError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

qint64 FileFrameSource::delivered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}
