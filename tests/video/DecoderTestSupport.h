#pragma once

#include "core/StreamLog.h"
#include "video/StreamDecoder.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

// Helpers shared by the decoder tests.
namespace DecoderTestSupport {

constexpr int kFastBackoffMs = 100;
constexpr int kSliceMs = 10;
constexpr int kFfmpegMs = 15000;

// How often fastBackoff was asked to wait since the test last reset it.
inline std::atomic<int> &backoffWaits()
{
    static std::atomic<int> waits{0};
    return waits;
}

// Back-off without the real seconds: at most kFastBackoffMs, still ending on
// stop like the real wait. Install with StreamDecoder::setBackoffWaitForTest.
inline bool fastBackoff(StreamDecoder &decoder, int delayMs)
{
    ++backoffWaits();
    for (int waited = 0; waited < std::min(delayMs, kFastBackoffMs); waited += kSliceMs) {
        if (decoder.stopFlag)
            return false;
        QThread::msleep(kSliceMs);
    }
    return !decoder.stopFlag;
}

inline std::unique_ptr<StreamDecoder> makeDecoder(const QString &url, bool tcp = true,
                                                  int viewers = 1)
{
    StreamDecoder::Options options;
    options.url = url;
    options.tcp = tcp;
    options.viewers = viewers;
    return std::make_unique<StreamDecoder>(options);
}

// The whole diagnostic log written so far.
inline QString streamLogText()
{
    QFile file(StreamLog::path());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// A second of sound and no video, as a NUT file: every session on it fails
// for want of video.
inline bool writeAudioOnly(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=16000"),
                  QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-c:a"),
                  QStringLiteral("pcm_s16le"), QStringLiteral("-f"), QStringLiteral("nut"), path});
    return ffmpeg.waitForFinished(kFfmpegMs) && ffmpeg.exitCode() == 0;
}

} // namespace DecoderTestSupport
