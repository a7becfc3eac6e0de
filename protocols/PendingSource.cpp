#include "protocols/PendingSource.h"

extern "C" {
#include <libavutil/error.h>
}

PendingSource::PendingSource(QString message, QString codec, int fps)
    : message_(std::move(message)), codec_(std::move(codec)), fps_(fps)
{
}

bool PendingSource::start(const QString &, std::atomic<bool> *stopFlag, QString *error)
{
    stop = stopFlag;
    if (error)
        *error = message_;
    return false;
}

bool PendingSource::waitHeader(int, std::atomic<bool> *)
{
    return false;
}

QString PendingSource::codec() const
{
    return codec_;
}

int PendingSource::fps() const
{
    return fps_;
}

int PendingSource::read(uint8_t *, int, std::atomic<bool> *)
{
    return AVERROR_EOF;
}

QString PendingSource::lastError() const
{
    return message_;
}
