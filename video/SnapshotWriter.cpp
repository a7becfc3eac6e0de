#include "video/SnapshotWriter.h"

#include "core/CreatedFile.h"

#include <QBuffer>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdlib>

namespace {

constexpr int kAspectTolerancePx = 4; // rounding of sample aspects, not a different shape

} // namespace

namespace SnapshotWriter {

QImage toRgb(const AVFrame *frame)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return QImage();
    SwsContext *context = sws_getContext(frame->width, frame->height,
                                         AVPixelFormat(frame->format), frame->width,
                                         frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr);
    if (!context)
        return QImage();
    QImage image(frame->width, frame->height, QImage::Format_RGB888);
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(context, frame->data, frame->linesize, 0, frame->height, planes,
                               strides);
    sws_freeContext(context);
    return rows > 0 ? image : QImage();
}

QImage fixAspect(const QImage &image, double aspect)
{
    if (aspect <= 0 || image.isNull())
        return image;
    const int width = int(std::lround(aspect * image.height()));
    if (width <= 0 || std::abs(width - image.width()) <= kAspectTolerancePx)
        return image;
    return image.scaled(width, image.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString save(const QImage &image, int quality, const QString &folder, const QString &stem,
             QString *path)
{
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    if (!image.save(&encoded, "JPG", quality))
        return QStringLiteral("изображение не закодировано");
    // Written and synced before any name shows it: a crash midway leaves no
    // part of a picture behind.
    const QString extension = QStringLiteral("jpg");
    CreatedFile file;
    QString why = file.createUnnamed(folder, stem, extension);
    if (why.isEmpty())
        why = file.fill(encoded.data());
    if (why.isEmpty())
        why = file.publish(stem, extension);
    if (why.isEmpty())
        why = file.close();
    if (!why.isEmpty()) {
        file.remove();
        return why;
    }
    *path = file.path();
    return QString();
}

} // namespace SnapshotWriter
