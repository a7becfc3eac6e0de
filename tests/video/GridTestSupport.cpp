#include "GridTestSupport.h"

#include <QOpenGLContext>
#include <QProcess>
#include <QSurfaceFormat>

#include <cstdlib>

namespace {

constexpr int kStencilBits = 8;
constexpr int kFfmpegTimeoutMs = 60000;
const QString kClipRate = QStringLiteral("25");

} // namespace

namespace GridTestSupport {

void prepareApplication()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QSurfaceFormat format;
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(kStencilBits);
    format.setSwapInterval(1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QSurfaceFormat::setDefaultFormat(format);
}

bool glAvailable()
{
    QOpenGLContext context;
    return context.create();
}

bool near(const QImage &image, const QPoint &p, const QColor &expected, int tolerance, QString *why)
{
    const QColor found = image.pixelColor(p);
    const bool ok = std::abs(found.red() - expected.red()) <= tolerance &&
                    std::abs(found.green() - expected.green()) <= tolerance &&
                    std::abs(found.blue() - expected.blue()) <= tolerance;
    if (!ok && why) {
        *why = QStringLiteral("at (%1, %2): found (%3, %4, %5), expected (%6, %7, %8) ± %9")
                   .arg(p.x())
                   .arg(p.y())
                   .arg(found.red())
                   .arg(found.green())
                   .arg(found.blue())
                   .arg(expected.red())
                   .arg(expected.green())
                   .arg(expected.blue())
                   .arg(tolerance);
    }
    return ok;
}

bool nearAround(const QImage &image, const QPoint &p, int radius, const QColor &expected,
                int tolerance)
{
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && near(image, q, expected, tolerance, nullptr))
                return true;
        }
    }
    return false;
}

bool writeClip(const QString &path, const QString &source, const QString &size, int seconds,
               QString *error)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("%1%2size=%3:rate=%4")
             .arg(source,
                  source.contains(QLatin1Char('=')) ? QStringLiteral(":") : QStringLiteral("="),
                  size, kClipRate),
         QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"), kClipRate,
         path});
    if (!ffmpeg.waitForFinished(kFfmpegTimeoutMs) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        if (error)
            *error =
                QStringLiteral("ffmpeg %1: %2")
                    .arg(source, QString::fromLocal8Bit(ffmpeg.readAll()) + ffmpeg.errorString());
        return false;
    }
    return true;
}

} // namespace GridTestSupport
