#include "web/FrameJpeg.h"

#include <QBuffer>
#include <QImage>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kMaxWidth = 1280;
constexpr int kQuality = 70;

} // namespace

namespace FrameJpeg {

QSize targetSize(int width, int height)
{
    const int w = qMin(width, kMaxWidth);
    const int h = int(qint64(height) * w / width);
    return QSize(w, qMax(h, 2));
}

QByteArray encode(const AVFrame *frame)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return QByteArray();
    const QSize size = targetSize(frame->width, frame->height);
    SwsContext *scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                                        size.width(), size.height(), AV_PIX_FMT_RGB24,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return QByteArray();
    QImage image(size, QImage::Format_RGB888);
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scaler);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "JPEG", kQuality))
        return QByteArray();
    return jpeg;
}

} // namespace FrameJpeg
