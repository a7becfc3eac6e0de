#include "fakes/MediaFixture.h"

#include <QProcess>
#include <QStringList>

namespace {

const QString kFfmpeg = QStringLiteral("ffmpeg");
const QString kPicture = QStringLiteral("testsrc=size=320x240:rate=25");
const QString kKeyInterval = QStringLiteral("25");
constexpr int kRunTimeoutMs = 60000;

} // namespace

bool MediaFixture::writeVideo(const QString &path, const QString &format, int seconds,
                              QString *error)
{
    const bool hevc = format == QLatin1String("hevc");
    QStringList args{
        QStringLiteral("-v"),       QStringLiteral("error"),
        QStringLiteral("-nostdin"), QStringLiteral("-y"),
        QStringLiteral("-f"),       QStringLiteral("lavfi"),
        QStringLiteral("-i"),       kPicture,
        QStringLiteral("-t"),       QString::number(seconds),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
        QStringLiteral("-c:v"),     hevc ? QStringLiteral("libx265") : QStringLiteral("libx264"),
        QStringLiteral("-g"),       kKeyInterval};
    if (hevc)
        args << QStringLiteral("-x265-params") << QStringLiteral("log-level=error");
    args << QStringLiteral("-f") << format << path;

    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(kFfmpeg, args);
    const bool finished = ffmpeg.waitForFinished(kRunTimeoutMs);
    if (finished && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("ffmpeg failed: %1 %2")
                     .arg(ffmpeg.errorString(), QString::fromLocal8Bit(ffmpeg.readAll()));
    if (!finished)
        ffmpeg.kill();
    return false;
}
