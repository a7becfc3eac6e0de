#pragma once

#include "protocols/FrameSource.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// A frame source that streams a local media file, built like the vendor
// sources: a reader thread fills a bounded buffer under a mutex and condition
// variable, read waits for it in steps. Lets tests drive FFmpeg's custom I/O
// path (FrameSource::readCb) without a vendor device, and simulate a device
// that stalls. Put it behind a pseudo-address with FrameSource::setFactoryForTest.
class FileFrameSource : public FrameSource {
public:
    struct Options {
        QString codec = QStringLiteral("nut"); // FFmpeg input format of the file
        int fps = 25;
        // Stop feeding after this many bytes, as a device that goes quiet
        // would; -1 feeds the whole file.
        qint64 stallAfterBytes = -1;
        int waitStepMs = 100;  // read and waitHeader look at the stop flag this often
        int maxWaitMs = 15000; // read gives up (AVERROR_EOF) after this long without data
        QString startError;    // when set, start fails with this text
    };

    FileFrameSource(const QString &path, const Options &options);
    explicit FileFrameSource(const QString &path);
    ~FileFrameSource() override;

    bool start(const QString &url, std::atomic<bool> *stopFlag, QString *error) override;
    bool waitHeader(int timeoutMs, std::atomic<bool> *stopFlag) override;
    QString codec() const override { return options_.codec; }
    int fps() const override { return options_.fps; }
    int read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag) override;
    QString lastError() const override;

    // Bytes handed out by read so far.
    qint64 delivered() const;

private:
    void feed();
    bool stopping(const std::atomic<bool> *stopFlag) const;

    const QString path_;
    const Options options_;

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    QByteArray buffer_;
    bool fileDone_ = false; // the reader reached the end of the file (or stalled for good)
    bool quit_ = false;     // the destructor wants the reader gone
    qint64 delivered_ = 0;
    QString lastError_;

    std::thread reader_;
};
