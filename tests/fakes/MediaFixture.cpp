#include "fakes/MediaFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>

namespace {

const QString kFfmpeg = QStringLiteral("ffmpeg");
const QString kTone = QStringLiteral("sine=frequency=440:sample_rate=8000");
constexpr int kRunTimeoutMs = 60000;

QString avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

bool run(const QStringList &args, QString *error)
{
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

// Copies every packet of input's stream video into output's only stream.
int copyVideo(AVFormatContext *input, int video, AVFormatContext *output,
              const MediaFixture::Edit &edit)
{
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return AVERROR(ENOMEM);
    int result = 0;
    int index = 0;
    while (result >= 0 && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == video) {
            if (edit.blank && edit.blank(index) && av_packet_make_writable(packet) >= 0)
                std::memset(packet->data, 0, size_t(packet->size));
            ++index;
            av_packet_rescale_ts(packet, input->streams[video]->time_base,
                                 output->streams[0]->time_base);
            packet->stream_index = 0;
            packet->pos = -1;
            result = av_interleaved_write_frame(output, packet);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result < 0 ? result : av_write_trailer(output);
}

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
                         .arg(clip.source, separator, clip.size, QString::number(clip.rate))};
    if (clip.audioRate > 0)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=%1").arg(clip.audioRate)
             << QStringLiteral("-ac") << QString::number(clip.audioChannels)
             << QStringLiteral("-c:a") << clip.audioCodec;
    args << QStringLiteral("-t") << QString::number(clip.seconds);
    QStringList filters;
    if (!clip.filter.isEmpty())
        filters << clip.filter;
    if (!clip.sar.isEmpty())
        filters << QStringLiteral("setsar=%1").arg(clip.sar);
    if (!filters.isEmpty())
        args << QStringLiteral("-vf") << filters.join(QLatin1Char(','));
    args << QStringLiteral("-pix_fmt") << clip.pixelFormat << QStringLiteral("-c:v") << clip.codec
         << QStringLiteral("-g") << QString::number(clip.keyInterval);
    if (clip.bFrames >= 0)
        args << QStringLiteral("-bf") << QString::number(clip.bFrames);
    if (clip.codec == QLatin1String("libx265"))
        args << QStringLiteral("-x265-params") << QStringLiteral("log-level=error");
    args << QStringLiteral("-f") << format << path;
    return run(args, error);
}

QJsonObject MediaFixture::probe(const QString &path, bool packets)
{
    QStringList args{
        QStringLiteral("-v"),   QStringLiteral("error"),         QStringLiteral("-of"),
        QStringLiteral("json"), QStringLiteral("-show_streams"), QStringLiteral("-show_format")};
    if (packets)
        args << QStringLiteral("-show_packets");
    args << path;
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), args);
    if (!ffprobe.waitForFinished(kRunTimeoutMs) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

bool MediaFixture::writeAlaw(const QString &path, int seconds, QString *error)
{
    const QStringList args{QStringLiteral("-v"),
                           QStringLiteral("error"),
                           QStringLiteral("-nostdin"),
                           QStringLiteral("-y"),
                           QStringLiteral("-f"),
                           QStringLiteral("lavfi"),
                           QStringLiteral("-i"),
                           kTone,
                           QStringLiteral("-t"),
                           QString::number(seconds),
                           QStringLiteral("-ac"),
                           QStringLiteral("1"),
                           QStringLiteral("-f"),
                           QStringLiteral("alaw"),
                           path};
    return run(args, error);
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

bool MediaFixture::rewrite(const QString &source, const QString &target, const Edit &edit,
                           QString *error)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    AVFormatContext *input = nullptr;
    int result = avformat_open_input(&input, from.constData(), nullptr, nullptr);
    if (result < 0) {
        *error = QStringLiteral("open %1: %2").arg(source, avText(result));
        return false;
    }
    AVFormatContext *output = nullptr;
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    result = video < 0 ? video
                       : avformat_alloc_output_context2(&output, nullptr, nullptr, to.constData());
    AVStream *stream = result >= 0 ? avformat_new_stream(output, nullptr) : nullptr;
    if (stream) {
        result = avcodec_parameters_copy(stream->codecpar, input->streams[video]->codecpar);
        stream->codecpar->codec_tag = 0; // the muxer picks the tag of the (new) codec
        if (edit.codec != AV_CODEC_ID_NONE)
            stream->codecpar->codec_id = edit.codec;
        stream->time_base = input->streams[video]->time_base;
    } else if (result >= 0) {
        result = AVERROR(ENOMEM);
    }
    bool fileOpen = false;
    if (result >= 0) {
        result = avio_open(&output->pb, to.constData(), AVIO_FLAG_WRITE);
        fileOpen = result >= 0;
    }
    if (result >= 0)
        result = avformat_write_header(output, nullptr);
    if (result >= 0)
        result = copyVideo(input, video, output, edit);
    if (fileOpen)
        avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    if (result < 0)
        *error = QStringLiteral("rewrite %1: %2").arg(target, avText(result));
    return result >= 0;
}

QString MediaFixture::pictureMd5(const QString &path, double seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(kFfmpeg,
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-ss"), QString::number(seconds, 'f', 3), QStringLiteral("-i"),
                  path, QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-an"),
                  QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(kRunTimeoutMs) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        ffmpeg.kill();
        return QString();
    }
    return QString::fromLatin1(ffmpeg.readAllStandardOutput()).trimmed();
}
