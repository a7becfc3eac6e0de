// The compression branch of an export run: video decoding, scaling and H.264
// encoding with the encoder try list, the AAC sound path and the flush.

#include "archive/ExportRun.h"

#include "core/ErrorText.h"
#include "video/FfmpegCompat.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include <algorithm>

namespace {

constexpr qint64 kSizeProbeUs = 20000000;
constexpr int kQueueFrames = 4;
constexpr int kDefaultAudioFrame = 1024;
constexpr int kConvertSlack = 64;
constexpr int kFallbackSampleRate = 48000;
constexpr int kSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr AVRational kMillis = {1, 1000};

// One entry of the try list: an encoder, maybe asked for its hardware mode.
struct Try {
    const char *name;
    bool hardware;
};

QVector<Try> tryList()
{
    QVector<Try> list;
    for (const char *name : kH264Encoders) {
        list.append({name, false});
        if (qstrcmp(name, "h264_mf") == 0)
            list.append({name, true});
    }
    return list;
}

AVPixelFormat encoderPixelFormat(const AVCodec *codec)
{
    const AVPixelFormat *formats = FfmpegCompat::pixelFormats(codec);
    if (!formats || *formats == AV_PIX_FMT_NONE)
        return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat *f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_YUV420P)
            return *f;
    }
    for (const AVPixelFormat *f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_NV12)
            return *f;
    }
    return formats[0];
}

} // namespace

QString ExportRun::openVideoEncoder()
{
    const AVStream *videoStream = input->streams[videoIn];
    AVStream *out = avformat_new_stream(output, nullptr);
    if (!out)
        return tr("Недостаточно памяти");
    const AVCodec *codec = avcodec_find_decoder(videoStream->codecpar->codec_id);
    if (!codec)
        return tr("Кодек видео не поддерживается");
    videoDecoder = avcodec_alloc_context3(codec);
    if (!videoDecoder)
        return tr("Недостаточно памяти");
    avcodec_parameters_to_context(videoDecoder, videoStream->codecpar);
    videoDecoder->thread_count = 0;
    const int opened = avcodec_open2(videoDecoder, codec, nullptr);
    if (opened < 0)
        return tr("Не удалось открыть декодер: %1").arg(ErrorText::ffmpeg(opened));

    sourceWidth = videoStream->codecpar->width;
    sourceHeight = videoStream->codecpar->height;
    if (sourceWidth <= 0 || sourceHeight <= 0) {
        const QString error = probeFrameSize();
        if (!error.isEmpty())
            return error;
    }
    AVRational sar = videoStream->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0)
        sar = videoStream->codecpar->sample_aspect_ratio;
    const AVRational rate =
        av_guess_frame_rate(input, const_cast<AVStream *>(videoStream), nullptr);
    const ExportJob::VideoPlan plan = ExportJob::plan(request.quality, sourceWidth, sourceHeight,
                                                      sar.num, sar.den, rate.num, rate.den);
    const QString error = openEncoder(plan);
    if (!error.isEmpty())
        return error;
    frameDurationMs =
        std::max<qint64>(1, av_rescale_q(1, AVRational{plan.rateDen, plan.rateNum}, kMillis));

    avcodec_parameters_from_context(out->codecpar, videoEncoder);
    out->time_base = videoEncoder->time_base;
    scaled->format = videoEncoder->pix_fmt;
    scaled->width = videoEncoder->width;
    scaled->height = videoEncoder->height;
    if (av_frame_get_buffer(scaled, 0) < 0)
        return tr("Недостаточно памяти");
    return QString();
}

QString ExportRun::probeFrameSize()
{
    const QString failed = tr("Не удалось определить размер кадра видео");
    if (sourceWidth > 0)
        return job.stop ? tr("Отменено") : failed;
    job.report(0.0, tr("Определение размера кадра…"));
    const qint64 deadline = av_gettime_relative() + kSizeProbeUs;
    while (!job.stop && av_gettime_relative() < deadline) {
        const int read = av_read_frame(input, packet);
        if (read == AVERROR(EAGAIN))
            continue;
        if (read < 0)
            break;
        if (packet->stream_index == videoIn && avcodec_send_packet(videoDecoder, packet) >= 0) {
            while (avcodec_receive_frame(videoDecoder, decoded) >= 0) {
                if (decoded->width > 0 && decoded->height > 0) {
                    sourceWidth = decoded->width;
                    sourceHeight = decoded->height;
                }
                av_frame_unref(decoded);
            }
        }
        av_packet_unref(packet);
        if (sourceWidth > 0 && sourceHeight > 0)
            return QString();
    }
    return job.stop ? tr("Отменено") : failed;
}

QString ExportRun::openEncoder(const ExportJob::VideoPlan &plan)
{
    QStringList failures;
    for (const Try &entry : tryList()) {
        const AVCodec *codec = avcodec_find_encoder_by_name(entry.name);
        if (!codec)
            continue;
        AVCodecContext *context = avcodec_alloc_context3(codec);
        if (!context)
            return tr("Недостаточно памяти");
        context->width = plan.width;
        context->height = plan.height;
        context->sample_aspect_ratio = AVRational{1, 1};
        context->time_base = kMillis;
        context->framerate = AVRational{plan.rateNum, plan.rateDen};
        context->max_b_frames = 0;
        context->bit_rate = plan.bitRate;
        context->thread_count = 0;
        context->rc_max_rate = plan.maxRate;
        context->rc_buffer_size = int(plan.bufferSize);
        context->gop_size = plan.gop;
        context->pix_fmt = encoderPixelFormat(codec);
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary *options = nullptr;
        if (qstrcmp(entry.name, "h264_nvenc") == 0)
            av_dict_set(&options, "preset", "p5", 0);
        else if (qstrcmp(entry.name, "libx264") == 0)
            av_dict_set(&options, "preset", "veryfast", 0);
        else if (qstrcmp(entry.name, "h264_mf") == 0) {
            av_dict_set(&options, "rate_control", "cbr", 0);
            if (entry.hardware)
                av_dict_set(&options, "hw_encoding", "1", 0);
        }
        const int opened = avcodec_open2(context, codec, &options);
        av_dict_free(&options);
        const QString label =
            QLatin1String(entry.name) + (entry.hardware ? QStringLiteral(" (GPU)") : QString());
        if (opened >= 0) {
            videoEncoder = context;
            encoderLabel = label;
            return QString();
        }
        failures.append(QStringLiteral("%1: %2").arg(label, ErrorText::ffmpeg(opened)));
        avcodec_free_context(&context);
    }
    return ExportJob::noEncoderMessage(sourceWidth, sourceHeight, plan.width, plan.height,
                                       failures);
}

QString ExportRun::encodeVideo(AVPacket *videoPacket)
{
    if (avcodec_send_packet(videoDecoder, videoPacket) < 0)
        return QString();
    while (avcodec_receive_frame(videoDecoder, decoded) >= 0) {
        const QString error = encodeFrame(decoded);
        av_frame_unref(decoded);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

QString ExportRun::encodeFrame(AVFrame *frame)
{
    const qint64 stamp =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    const qint64 us =
        stamp != AV_NOPTS_VALUE
            ? av_rescale_q(stamp, input->streams[videoIn]->time_base, AV_TIME_BASE_Q) - baseUs
            : qint64(position * AV_TIME_BASE);
    if (us < 0)
        return QString();
    const AVPixelFormat format = AVPixelFormat(frame->format);
    if (!scaler || frame->width != scalerWidth || frame->height != scalerHeight ||
        format != scalerFormat) {
        sws_freeContext(scaler);
        scaler = sws_getContext(frame->width, frame->height, format, videoEncoder->width,
                                videoEncoder->height, videoEncoder->pix_fmt, SWS_BICUBIC, nullptr,
                                nullptr, nullptr);
        scalerWidth = frame->width;
        scalerHeight = frame->height;
        scalerFormat = format;
    }
    if (!scaler || av_frame_make_writable(scaled) < 0)
        return QString();
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, scaled->data,
              scaled->linesize);
    qint64 pts = us / 1000;
    if (lastVideoPts != AV_NOPTS_VALUE && pts <= lastVideoPts)
        pts = lastVideoPts + 1;
    lastVideoPts = pts;
    scaled->pts = pts;
    if (avcodec_send_frame(videoEncoder, scaled) < 0 || !writeEncoded(videoEncoder, 0))
        return tr("Ошибка сжатия видео (%1)").arg(encoderLabel);
    return QString();
}

bool ExportRun::writeEncoded(AVCodecContext *encoder, int outIndex)
{
    for (;;) {
        const int received = avcodec_receive_packet(encoder, encoded);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        // libx264 leaves the duration 0, and MP4 then drops the last frame.
        if (encoder == videoEncoder && encoded->duration <= 0)
            encoded->duration = frameDurationMs;
        encoded->stream_index = outIndex;
        av_packet_rescale_ts(encoded, encoder->time_base, output->streams[outIndex]->time_base);
        makeMonotonic(encoded, outIndex);
        encoded->pos = -1;
        if (!writePacket(encoded, outIndex))
            return false;
    }
}

bool ExportRun::openAudioEncoder()
{
    const AVCodecParameters *params = input->streams[audioIn]->codecpar;
    const AVCodec *decoderCodec = avcodec_find_decoder(params->codec_id);
    const AVCodec *encoderCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!decoderCodec || !encoderCodec)
        return false;
    audioDecoder = avcodec_alloc_context3(decoderCodec);
    if (!audioDecoder || avcodec_parameters_to_context(audioDecoder, params) < 0 ||
        avcodec_open2(audioDecoder, decoderCodec, nullptr) < 0 || audioDecoder->sample_rate <= 0)
        return false;
    if (audioDecoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int count = std::max(1, audioDecoder->ch_layout.nb_channels);
        av_channel_layout_uninit(&audioDecoder->ch_layout);
        av_channel_layout_default(&audioDecoder->ch_layout, count);
    }

    const int inRate = audioDecoder->sample_rate;
    const bool standard = std::find(std::begin(kSampleRates), std::end(kSampleRates), inRate) !=
                          std::end(kSampleRates);
    const int outRate = standard ? inRate : kFallbackSampleRate;
    const int channels = audioDecoder->ch_layout.nb_channels > 1 ? 2 : 1;
    audioEncoder = avcodec_alloc_context3(encoderCodec);
    if (!audioEncoder)
        return false;
    audioEncoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audioEncoder->sample_rate = outRate;
    av_channel_layout_default(&audioEncoder->ch_layout, channels);
    audioEncoder->bit_rate = request.quality == 3 ? 32000 : 64000;
    audioEncoder->time_base = AVRational{1, outRate};
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        audioEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(audioEncoder, encoderCodec, nullptr) < 0)
        return false;

    if (swr_alloc_set_opts2(&resampler, &audioEncoder->ch_layout, audioEncoder->sample_fmt, outRate,
                            &audioDecoder->ch_layout, audioDecoder->sample_fmt, inRate, 0,
                            nullptr) < 0 ||
        swr_init(resampler) < 0)
        return false;
    const int frameSize =
        audioEncoder->frame_size > 0 ? audioEncoder->frame_size : kDefaultAudioFrame;
    queue = av_audio_fifo_alloc(audioEncoder->sample_fmt, channels, kQueueFrames * frameSize);
    if (!queue)
        return false;
    AVStream *out = avformat_new_stream(output, nullptr);
    if (!out || avcodec_parameters_from_context(out->codecpar, audioEncoder) < 0)
        return false;
    out->time_base = audioEncoder->time_base;
    audioOut = out->index;
    return true;
}

void ExportRun::releaseAudio()
{
    avcodec_free_context(&audioDecoder);
    avcodec_free_context(&audioEncoder);
    swr_free(&resampler);
    if (queue)
        av_audio_fifo_free(queue);
    queue = nullptr;
    audioOut = -1;
}

QString ExportRun::encodeAudio(AVPacket *audioPacket, qint64 relativeUs)
{
    if (avcodec_send_packet(audioDecoder, audioPacket) < 0)
        return QString();
    const int outRate = audioEncoder->sample_rate;
    const int channels = audioEncoder->ch_layout.nb_channels;
    while (avcodec_receive_frame(audioDecoder, sound) >= 0) {
        if (sampleCounter == AV_NOPTS_VALUE)
            sampleCounter = av_rescale_q(relativeUs, AV_TIME_BASE_Q, AVRational{1, outRate});
        const int inRate = sound->sample_rate > 0 ? sound->sample_rate : audioDecoder->sample_rate;
        const int room =
            int(av_rescale_rnd(sound->nb_samples, outRate, inRate, AV_ROUND_UP)) + kConvertSlack;
        uint8_t **buffer = nullptr;
        if (av_samples_alloc_array_and_samples(&buffer, nullptr, channels, room,
                                               audioEncoder->sample_fmt, 0) >= 0) {
            const int converted =
                swr_convert(resampler, buffer, room,
                            const_cast<const uint8_t **>(sound->extended_data), sound->nb_samples);
            if (converted > 0)
                av_audio_fifo_write(queue, reinterpret_cast<void **>(buffer), converted);
            av_freep(&buffer[0]);
        }
        av_freep(&buffer);
        av_frame_unref(sound);
    }
    return drainAudioQueue(false) ? QString() : tr("Ошибка записи звука");
}

bool ExportRun::drainAudioQueue(bool all)
{
    const int frameSize =
        audioEncoder->frame_size > 0 ? audioEncoder->frame_size : kDefaultAudioFrame;
    bool ok = true;
    while (av_audio_fifo_size(queue) >= frameSize || (all && av_audio_fifo_size(queue) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(queue));
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return false;
        frame->nb_samples = count;
        frame->format = audioEncoder->sample_fmt;
        frame->sample_rate = audioEncoder->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &audioEncoder->ch_layout);
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return false;
        }
        av_audio_fifo_read(queue, reinterpret_cast<void **>(frame->data), count);
        frame->pts = sampleCounter;
        sampleCounter += count;
        const int sent = avcodec_send_frame(audioEncoder, frame);
        av_frame_free(&frame);
        if (sent >= 0 && !writeEncoded(audioEncoder, audioOut))
            ok = false;
        if (!ok && !all)
            return false;
    }
    return ok;
}

bool ExportRun::flushCompression()
{
    bool ok = true;
    if (videoEncoder) {
        // The decoder holds the last frames back (reordering, frame threads):
        // they belong to the period and are compressed like the others.
        if (avcodec_send_packet(videoDecoder, nullptr) >= 0) {
            while (avcodec_receive_frame(videoDecoder, decoded) >= 0) {
                const QString error = ok ? encodeFrame(decoded) : QString();
                av_frame_unref(decoded);
                ok = ok && error.isEmpty();
            }
        }
        if (ok && avcodec_send_frame(videoEncoder, nullptr) >= 0)
            ok = writeEncoded(videoEncoder, 0);
    }
    if (audioEncoder) {
        ok = drainAudioQueue(true) && ok;
        if (avcodec_send_frame(audioEncoder, nullptr) >= 0)
            ok = writeEncoded(audioEncoder, audioOut) && ok;
    }
    return ok;
}
