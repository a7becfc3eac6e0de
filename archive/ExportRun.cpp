// One export run: opening every kind of source, the output, the packet loop
// with its timestamp and end rules, and the end of the run.

#include "archive/ExportRun.h"

#include "core/CreatedFile.h"
#include "core/ErrorText.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "protocols/Trassir.h"
#include "video/DescriptorIo.h"
#include "video/InputWhitelist.h"
#include "video/LeadingKeyTimes.h"
#include "video/PlaybackFragment.h"
#include "video/RtspSeek.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cstring>

namespace {

constexpr int kCustomIoBufferSize = 65536;
constexpr int kHeaderWaitMs = 15000;
constexpr qint64 kUsPerSecond = 1000000;
constexpr double kMinPeriodSec = 1.0;
// A packet this far past the period ends the loop.
constexpr qint64 kEndMarginUs = 1000000;

int exportInterruptCb(void *opaque)
{
    return static_cast<ExportJob *>(opaque)->stop.load() ? 1 : 0;
}

} // namespace

ExportRun::ExportRun(ExportJob &job) : job(job), request(job.m_request) {}

ExportRun::~ExportRun()
{
    sws_freeContext(scaler);
    swr_free(&resampler);
    if (queue)
        av_audio_fifo_free(queue);
    av_frame_free(&decoded);
    av_frame_free(&scaled);
    av_frame_free(&sound);
    av_packet_free(&packet);
    av_packet_free(&encoded);
    avcodec_free_context(&videoDecoder);
    avcodec_free_context(&videoEncoder);
    avcodec_free_context(&audioDecoder);
    avcodec_free_context(&audioEncoder);
    if (inputOpen)
        avformat_close_input(&input);
    else
        avformat_free_context(input);
    closeOutput();
    if (customIo) {
        av_freep(&customIo->buffer);
        avio_context_free(&customIo);
    }
    source.reset();
}

QString ExportRun::tr(const char *text) const
{
    return QCoreApplication::translate("ExportJob", text);
}

QString ExportRun::replacedText() const
{
    return tr("Файл %1 заменён другим файлом или ссылкой, экспорт не сохранён")
        .arg(QDir::toNativeSeparators(request.outPath));
}

void ExportRun::closeOutput()
{
    avformat_free_context(output);
    output = nullptr;
    DescriptorIo::close(&outputIo);
}

QString ExportRun::exec()
{
    input = avformat_alloc_context();
    packet = av_packet_alloc();
    encoded = av_packet_alloc();
    decoded = av_frame_alloc();
    scaled = av_frame_alloc();
    sound = av_frame_alloc();
    if (!input || !packet || !encoded || !decoded || !scaled || !sound)
        return tr("Недостаточно памяти");
    input->interrupt_callback.callback = &exportInterruptCb;
    input->interrupt_callback.opaque = &job;
    job.report(0.0, tr("Подключение…"));

    QString error = openInput();
    if (!error.isEmpty())
        return error;
    const int info = avformat_find_stream_info(input, nullptr);
    if (info < 0)
        return job.stop ? tr("Отменено")
                        : tr("Не удалось разобрать запись: %1").arg(ErrorText::ffmpeg(info));
    videoIn = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIn < 0)
        return tr("В записи нет видео (нет записей за этот период?)");
    if (request.audio)
        audioIn =
            std::max(-1, av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, videoIn, nullptr, 0));

    error = openOutput();
    if (!error.isEmpty())
        return job.stop ? tr("Отменено") : error;
    return finish(loop());
}

// Steps before the stream information: options by the request's own address,
// resolving, the playback fragment, vendor sources, the open and the seek.
QString ExportRun::openInput()
{
    AVDictionary *options = nullptr;
    const QString &url = request.url;
    if (url.startsWith(QLatin1String("rtsp"), Qt::CaseInsensitive)) {
        av_dict_set(&options, "rtsp_transport", request.rtspTcp ? "tcp" : "udp", 0);
        av_dict_set(&options, "timeout", "20000000", 0);
    } else {
        av_dict_set(&options, "rw_timeout", "30000000", 0);
        av_dict_set(&options, "seekable", "0", 0);
        if (!request.httpHeaders.isEmpty())
            av_dict_set(&options, "headers", request.httpHeaders.constData(), 0);
    }
    av_dict_set(&options, "probesize", request.fastProbeFragmented ? "1000000" : "5000000", 0);
    av_dict_set(&options, "analyzeduration", request.fastProbeFragmented ? "1500000" : "3000000",
                0);

    QString working = url;
    const QString error = openSource(&working, &options);
    av_dict_free(&options);
    return error;
}

QString ExportRun::openSource(QString *working, AVDictionary **options)
{
    const AVInputFormat *format = nullptr;
    if (!request.inputFormat.isEmpty())
        format = av_find_input_format(request.inputFormat.toLatin1().constData());

    Trassir::Resolved resolved;
    if (Trassir::isPseudo(request.url)) {
        resolved = Trassir::resolve(request.url, &job.stop);
        if (resolved.url.isEmpty()) {
            if (job.stop)
                return tr("Отменено");
            return resolved.error.isEmpty() ? tr("Сервер не выдал адрес записи") : resolved.error;
        }
        *working = resolved.url;
    }

    const PlaybackFragment::Parts fragment = PlaybackFragment::split(*working);
    bool clockUsed = false;
    if (fragment.found) {
        *working = fragment.url;
        offset = fragment.offset;
        if (!fragment.clock.isEmpty() && rtspseek::hasClockOption()) {
            av_dict_set(options, "playback_clock", fragment.clock.toLatin1().constData(), 0);
            clockUsed = true;
        } else if (offset > 0) {
            av_dict_set(options, "initial_pause", "1", 0);
        }
    }

    int result = 0;
    if (FrameSource::isPseudo(request.url)) {
        source = FrameSource::create(request.url);
        QString sourceError;
        const bool ready = source && source->start(request.url, &job.stop, &sourceError) &&
                           source->waitHeader(kHeaderWaitMs, &job.stop);
        if (!ready) {
            if (job.stop)
                return tr("Отменено");
            if (sourceError.isEmpty() && source)
                sourceError = source->lastError();
            return sourceError.isEmpty()
                       ? tr("%1: нет записи с этого момента").arg(FrameSource::title(request.url))
                       : sourceError;
        }
        unsigned char *buffer = static_cast<unsigned char *>(av_malloc(kCustomIoBufferSize));
        if (buffer)
            customIo = avio_alloc_context(buffer, kCustomIoBufferSize, 0, source.get(),
                                          &FrameSource::readCb, nullptr, nullptr);
        if (!customIo) {
            av_free(buffer);
            return tr("Недостаточно памяти");
        }
        input->pb = customIo;
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        // A vendor's bytes carry nothing the network options could steer.
        av_dict_free(options);
        av_dict_set(options, "framerate", QByteArray::number(source->fps()).constData(), 0);
        format = av_find_input_format(source->codec().toLatin1().constData());
        result = avformat_open_input(&input, "", format, options);
    } else {
        // Only the network protocols of the address actually opened: a
        // resolver's answer must not make FFmpeg read local files.
        QString refused;
        const QByteArray whitelist = InputWhitelist::forUrl(*working, &refused);
        if (whitelist.isEmpty())
            return refused;
        if (whitelist == "file")
            return tr("Неподдерживаемый адрес потока: %1").arg(QStringLiteral("file"));
        av_dict_set(options, "protocol_whitelist", whitelist.constData(), 0);
        result = avformat_open_input(&input, working->toUtf8().constData(), format, options);
    }
    if (result >= 0) {
        inputOpen = true;
        if (offset > 0 && !clockUsed && std::strcmp(input->iformat->name, "rtsp") == 0) {
            avformat_seek_file(input, -1, INT64_MIN, offset * kUsPerSecond, INT64_MAX, 0);
            result = av_read_play(input);
            if (result < 0) {
                avformat_close_input(&input);
                inputOpen = false;
            }
        }
    }
    if (result < 0)
        return job.stop
                   ? tr("Отменено")
                   : tr("Не удалось получить запись: %1").arg(ErrorText::stream(result, *working));
    if (!resolved.playCmd.isEmpty())
        Trassir::afterOpen(resolved, &job.stop);
    return QString();
}

QString ExportRun::openOutput()
{
    const QByteArray path = request.outPath.toUtf8();
    if (avformat_alloc_output_context2(&output, nullptr, nullptr, path.constData()) < 0 || !output)
        return tr("Неподдерживаемый формат файла");
    mp4 = std::strstr(output->oformat->name, "mp4") != nullptr;

    const AVStream *videoStream = input->streams[videoIn];
    const AVCodecID codec = videoStream->codecpar->codec_id;
    const bool copyVideo =
        request.quality == 0 && (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC ||
                                 codec == AV_CODEC_ID_MPEG4 || !mp4);
    if (copyVideo) {
        AVStream *out = avformat_new_stream(output, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, videoStream->codecpar) < 0)
            return tr("Недостаточно памяти");
        out->codecpar->codec_tag = codec == AV_CODEC_ID_HEVC && mp4 ? MKTAG('h', 'v', 'c', '1') : 0;
        out->time_base = videoStream->time_base;
    } else {
        const QString error = openVideoEncoder();
        if (!error.isEmpty())
            return error;
    }

    if (audioIn >= 0) {
        const AVStream *audioStream = input->streams[audioIn];
        if (copyVideo && audioStream->codecpar->codec_id == AV_CODEC_ID_AAC) {
            AVStream *out = avformat_new_stream(output, nullptr);
            if (out && avcodec_parameters_copy(out->codecpar, audioStream->codecpar) >= 0) {
                out->codecpar->codec_tag = 0;
                out->time_base = audioStream->time_base;
                audioOut = out->index;
                copyAudio = true;
            }
        } else if (!openAudioEncoder()) {
            releaseAudio();
        }
        if (audioOut < 0)
            audioIn = -1; // goes on without sound
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (int(i) != videoIn && int(i) != audioIn)
            input->streams[i]->discard = AVDISCARD_ALL;
    }

    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        // Only into the file the job made itself, through its descriptor:
        // never someone else's, nor a link put at its name since.
        if (!job.m_target.claimed())
            return tr("Не удалось создать файл: %1").arg(job.m_target.error());
        const QString opened = job.m_target.open();
        if (opened == CreatedFile::replacedText())
            return replacedText();
        if (!opened.isEmpty())
            return tr("Не удалось открыть файл %1: %2")
                .arg(QDir::toNativeSeparators(request.outPath), opened);
        outputIo = DescriptorIo::open(job.m_target.fd(), DescriptorIo::Mode::Write);
        if (!outputIo)
            return tr("Недостаточно памяти");
        DescriptorIo::attach(output, outputIo);
    }
    AVDictionary *options = nullptr;
    if (mp4)
        av_dict_set(&options, "movflags",
                    request.fastProbeFragmented ? "+frag_keyframe+empty_moov+default_base_moof"
                                                : "+faststart",
                    0);
    const int header = avformat_write_header(output, &options);
    av_dict_free(&options);
    if (header < 0)
        return tr("Не удалось начать запись файла: %1").arg(ErrorText::ffmpeg(header));
    return QString();
}

QString ExportRun::loop()
{
    effectiveUs = request.durationSec > kMinPeriodSec ? qint64(request.durationSec * kUsPerSecond)
                                                      : kUsPerSecond;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    AVStream *video = input->streams[videoIn];
    LeadingKeyTimes leading(videoIn, av_guess_frame_rate(input, video, nullptr), video->time_base);
    QString error;
    bool going = true;
    while (going && !job.stop) {
        const int read = av_read_frame(input, packet);
        if (read == AVERROR(EAGAIN))
            continue;
        if (read < 0) {
            // A cut download ends in an I/O error, not at the end of file:
            // what it wrote is not the period asked for.
            if (!request.realtime && read != AVERROR_EOF && !job.stop &&
                position < request.durationSec)
                return tr("Запись прервалась: %1").arg(ErrorText::ffmpeg(read));
            break;
        }
        if (baseUs == AV_NOPTS_VALUE && leading.hold(packet)) {
            for (AVPacket *ready : leading.takeReady()) {
                if (going)
                    going = takePacket(ready, startMs, &error);
                av_packet_free(&ready);
            }
            continue;
        }
        going = takePacket(packet, startMs, &error);
        av_packet_unref(packet);
    }
    return error;
}

bool ExportRun::takePacket(AVPacket *taken, qint64 startMs, QString *error)
{
    const int index = taken->stream_index;
    const bool isVideo = index == videoIn;
    if ((!isVideo && index != audioIn) ||
        (taken->pts == AV_NOPTS_VALUE && taken->dts == AV_NOPTS_VALUE))
        return true;
    const AVRational timeBase = input->streams[index]->time_base;
    if (baseUs == AV_NOPTS_VALUE) {
        if (!isVideo || !(taken->flags & AV_PKT_FLAG_KEY))
            return true;
        const qint64 time = taken->pts != AV_NOPTS_VALUE ? taken->pts : taken->dts;
        baseUs = av_rescale_q(time, timeBase, AV_TIME_BASE_Q);
    }
    bridgeClock(taken, isVideo);
    const qint64 time = taken->pts != AV_NOPTS_VALUE ? taken->pts : taken->dts;
    const qint64 relative = av_rescale_q(time, timeBase, AV_TIME_BASE_Q) - baseUs;
    if (relative < 0)
        return true;
    if (relative > effectiveUs + kEndMarginUs)
        return false;

    if (isVideo) {
        position = double(relative) / kUsPerSecond;
        if (!videoEncoder) {
            if (!writeCopied(taken, 0))
                *error = tr("Ошибка записи файла (нет места на диске?)");
        } else {
            *error = encodeVideo(taken);
        }
    } else if (copyAudio) {
        writeCopied(taken, audioOut);
    } else {
        *error = encodeAudio(taken, relative);
    }
    if (!error->isEmpty())
        return false;
    reportPosition(startMs);
    return !(request.realtime && position >= request.durationSec);
}

void ExportRun::bridgeClock(AVPacket *taken, bool isVideo)
{
    const AVStream *stream = input->streams[taken->stream_index];
    sourceClock.placePacket(isVideo ? 0 : 1, taken, stream->time_base, stream->pts_wrap_bits);
    for (const TimelineBridge::Jump &jump : sourceClock.takeJumps()) {
        const QString name = jump.stream == 0 ? QStringLiteral("видео") : QStringLiteral("звук");
        StreamLog::write(QStringLiteral("%1: экспорт в %2 — %3")
                             .arg(maskedUrl(request.url), request.outPath,
                                  TimelineBridge::describe(jump, name)));
    }
}

void ExportRun::reportPosition(qint64 startMs)
{
    const double period = request.durationSec;
    const double fraction = std::min(1.0, period > kMinPeriodSec ? position / period : position);
    const double elapsed = double(QDateTime::currentMSecsSinceEpoch() - startMs) / 1000.0;
    job.report(fraction, ExportJob::progressText(position, period, elapsed));
}

bool ExportRun::writeCopied(AVPacket *copied, int outIndex)
{
    const AVRational from = input->streams[copied->stream_index]->time_base;
    const qint64 shift = av_rescale_q(baseUs, AV_TIME_BASE_Q, from);
    if (copied->pts != AV_NOPTS_VALUE)
        copied->pts -= shift;
    if (copied->dts != AV_NOPTS_VALUE)
        copied->dts -= shift;
    copied->stream_index = outIndex;
    av_packet_rescale_ts(copied, from, output->streams[outIndex]->time_base);
    makeMonotonic(copied, outIndex);
    copied->pos = -1;
    return writePacket(copied, outIndex);
}

bool ExportRun::writePacket(AVPacket *written, int outIndex)
{
    // The writer takes the packet's contents: its time is read before.
    const qint64 time = written->pts != AV_NOPTS_VALUE ? written->pts : written->dts;
    const int64_t end =
        time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : time + std::max<int64_t>(written->duration, 0);
    if (av_interleaved_write_frame(output, written) < 0)
        return false;
    if (outIndex == 0 && end != AV_NOPTS_VALUE)
        writtenEndUs = std::max<int64_t>(
            writtenEndUs, av_rescale_q(end, output->streams[0]->time_base, AV_TIME_BASE_Q));
    return true;
}

void ExportRun::makeMonotonic(AVPacket *written, int outIndex)
{
    qint64 &last = lastDts[outIndex == 0 ? 0 : 1];
    if (written->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE && last >= written->dts) {
        written->dts = last + 1;
        if (written->pts != AV_NOPTS_VALUE && written->pts < written->dts)
            written->pts = written->dts;
    }
    if (written->dts != AV_NOPTS_VALUE)
        last = written->dts;
}

QString ExportRun::finish(QString loopError)
{
    if (job.stop)
        return tr("Отменено");
    if (!loopError.isEmpty()) {
        av_write_trailer(output);
        return loopError;
    }
    if (baseUs == AV_NOPTS_VALUE)
        return tr("Нет записей за выбранный период");
    // "+faststart" rewrites the whole file in the trailer and the last bytes
    // reach the disk at closing: a full disk shows only there.
    const QString writeError = tr("Ошибка записи файла (нет места на диске?)");
    if (!flushCompression())
        return writeError;
    if (av_write_trailer(output) < 0)
        return writeError;
    if (DescriptorIo::close(&outputIo) < 0 || !job.m_target.close().isEmpty())
        return writeError;
    // Written into a file nobody can reach: its name was given to another
    // file or a link meanwhile.
    if (!job.m_target.inPlace())
        return replacedText();
    job.m_writtenSec = double(writtenEndUs) / kUsPerSecond;
    job.report(1.0, tr("Готово"));
    return QString();
}
