#include "fakes/MediaFixture.h"

#include <QProcess>
#include <QStringList>

namespace {

const QString kFfmpeg = QStringLiteral("ffmpeg");
constexpr int kRunTimeoutMs = 60000;

} // namespace

bool MediaFixture::writeClip(const QString &path, const QString &format, const Clip &clip,
                             QString *error)
{
    const QString separator =
        clip.source.contains(QLatin1Char('=')) ? QStringLiteral(":") : QStringLiteral("=");
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-nostdin"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("%1%2size=%3:rate=%4")
                         .arg(clip.source, separator, clip.size, QString::number(clip.rate)),
                     QStringLiteral("-t"),
                     QString::number(clip.seconds)};
    if (!clip.filter.isEmpty())
        args << QStringLiteral("-vf") << clip.filter;
    args << QStringLiteral("-pix_fmt") << clip.pixelFormat << QStringLiteral("-c:v") << clip.codec
         << QStringLiteral("-g") << QString::number(clip.keyInterval);
    if (clip.bFrames >= 0)
        args << QStringLiteral("-bf") << QString::number(clip.bFrames);
    if (clip.codec == QLatin1String("libx265"))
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

bool MediaFixture::writeVideo(const QString &path, const QString &format, int seconds,
                              QString *error)
{
    Clip clip;
    clip.seconds = seconds;
    if (format == QLatin1String("hevc"))
        clip.codec = QStringLiteral("libx265");
    return writeClip(path, format, clip, error);
}
