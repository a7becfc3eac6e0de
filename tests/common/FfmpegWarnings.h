#pragma once

#include <QMutex>
#include <QStringList>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>

// FFmpeg's warnings and errors while a test runs, from whatever thread.
class FfmpegWarnings {
public:
    FfmpegWarnings()
    {
        clear();
        av_log_set_callback(&FfmpegWarnings::capture);
    }
    ~FfmpegWarnings() { av_log_set_callback(av_log_default_callback); }
    FfmpegWarnings(const FfmpegWarnings &) = delete;
    FfmpegWarnings &operator=(const FfmpegWarnings &) = delete;

    static QStringList matching(const QString &text)
    {
        QMutexLocker lock(&mutex);
        return lines.filter(text);
    }
    static void clear()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
    }

private:
    static void capture(void *, int level, const char *format, va_list args)
    {
        if (level > AV_LOG_WARNING)
            return;
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        QMutexLocker lock(&mutex);
        lines.append(QString::fromLocal8Bit(line).trimmed());
    }
    static inline QMutex mutex;
    static inline QStringList lines;
};
