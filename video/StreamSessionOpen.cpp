// Opening a session: the input with its options, the video and audio
// decoders.

#include "video/StreamSession.h"

#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "protocols/Echd.h"
#include "protocols/FrameSource.h"
#include "video/ConnectGate.h"
#include "video/HttpAudio.h"
#include "video/HwDevices.h"
#include "video/InputWhitelist.h"
#include "video/PlaybackFragment.h"
#include "video/StreamDecoder.h"
#include "video/TransportFallback.h"

#include <QCoreApplication>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstring>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("", text);
}

qint64 nowUs()
{
    return av_gettime_relative();
}

constexpr int kHeaderWaitMs = 15000;
constexpr int kCustomIoBufferSize = 65536;
const char kUserAgent[] = "ORV.CAM Viewer";
// rtspOptions' flags less "nobuffer", for a session's input.
const char kKeepingTcpFlags[] = "genpts";
const char kKeepingUdpFlags[] = "discardcorrupt+genpts";

} // namespace

AVDictionary *StreamSession::rtspOptions(bool tcp)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "rtsp_transport", tcp ? "tcp" : "udp", 0);
    av_dict_set(&options, "rtsp_flags", "prefer_tcp", 0);
    // FFmpeg 5.1 has no "stimeout"; "timeout" is the socket time-out in µs.
    av_dict_set(&options, "timeout", "15000000", 0);
    av_dict_set(&options, "flags", "low_delay", 0);
    av_dict_set(&options, "fflags", tcp ? "nobuffer+genpts" : "nobuffer+discardcorrupt+genpts", 0);
    av_dict_set(&options, "reorder_queue_size", tcp ? "0" : "64", 0);
    if (!tcp) {
        av_dict_set(&options, "max_delay", "500000", 0);
        av_dict_set(&options, "buffer_size", "4194304", 0);
    }
    av_dict_set(&options, "analyzeduration", "1500000", 0);
    av_dict_set(&options, "probesize", "1000000", 0);
    av_dict_set(&options, "user_agent", kUserAgent, 0);
    return options;
}

AVDictionary *StreamSession::inputOptions(bool tcp, bool playback, qint64 offset,
                                          const QString &clock, bool clockOption, bool *seek)
{
    AVDictionary *options = rtspOptions(tcp);
    av_dict_set(&options, "fflags", tcp ? kKeepingTcpFlags : kKeepingUdpFlags, 0);
    if (!playback) {
        // The analysis of a live stream ends with the first timed frame of
        // each stream instead of reading frames for a second to count their
        // rate: the first key frame is then shown as it comes, and the rate
        // comes from the codec's parameters.
        av_dict_set(&options, "fpsprobesize", "0", 0);
        av_dict_set(&options, "max_ts_probe", "1", 0);
    }
    *seek = false;
    if (!clock.isEmpty() && clockOption) {
        av_dict_set(&options, "playback_clock", clock.toLatin1().constData(), 0);
    } else if (offset > 0) {
        av_dict_set(&options, "initial_pause", "1", 0);
        *seek = true;
    }
    return options;
}

void StreamSession::failOpen(int code)
{
    if (transportsRefused) {
        fail(tr("Нет подключения: %1").arg(TransportFallback::bothRefusedText()));
    } else if (code == AVERROR_INVALIDDATA) {
        fail(tr("Нет видео на канале (камера не подключена или канал выключен)"));
        d.noVideo = true;
    } else if (code == AVERROR_EXIT || code == AVERROR(ETIMEDOUT)) {
        fail(tr("Нет ответа от устройства"));
    } else if (code == AVERROR_HTTP_UNAUTHORIZED || code == AVERROR(EACCES)) {
        fail(tr("Неверный логин или пароль"));
    } else {
        fail(tr("Нет подключения: %1").arg(codeText(code)));
    }
}

bool StreamSession::open()
{
    input = avformat_alloc_context();
    packet = av_packet_alloc();
    if (!input || !packet) {
        fail(tr("Нет подключения: %1").arg(StreamDecoder::avErr(AVERROR(ENOMEM))));
        return false;
    }
    input->interrupt_callback.callback = &StreamSession::interruptCb;
    input->interrupt_callback.opaque = &d;
    gotFirstFrame = false;

    if (d.statusText().isEmpty())
        d.setStatus(tr("Ожидание очереди подключения…"));
    ConnectGate::Place place(ConnectGate::keyFor(d.url), d.stopFlag);
    if (!place.taken())
        return false;

    QString working = d.url;
    if (Trassir::isPseudo(d.url)) {
        const bool echd = Echd::isPseudo(d.url);
        d.setStatus(echd ? tr("Запрос потока у сервера ЕЦХД…") : tr("Получение потока TRASSIR…"));
        resolved = Trassir::resolve(d.url, &d.stopFlag);
        if (resolved.url.isEmpty()) {
            if (!resolved.error.isEmpty())
                fail(resolved.error);
            else
                fail(echd ? tr("Сервер ЕЦХД: поток не получен") : tr("TRASSIR: поток не получен"));
            return false;
        }
        working = resolved.url;
    }

    const PlaybackFragment::Parts fragment = PlaybackFragment::split(working);
    working = fragment.url;
    openedUrl = working;
    offset = fragment.offset;
    clock = fragment.clock;

    int result = 0;
    if (FrameSource::isPseudo(d.url)) {
        d.ioDeadline = nowUs() + kIoTimeoutUs;
        if (!openFrameSource())
            return false;
        result = openCustomIoInput();
    } else {
        QString refused;
        const QByteArray whitelist = InputWhitelist::forUrl(working, &refused);
        if (whitelist.isEmpty()) {
            fail(refused);
            return false;
        }
        result = openUrl(working, whitelist);
    }
    if (result >= 0) {
        inputOpen = true;
        if (seekAfterOpen && std::strcmp(input->iformat->name, "rtsp") == 0) {
            avformat_seek_file(input, -1, INT64_MIN, offset * AV_TIME_BASE, INT64_MAX, 0);
            const int play = av_read_play(input);
            if (play < 0) {
                avformat_close_input(&input);
                inputOpen = false;
                result = play;
            }
        }
    }
    place.release();
    if (result < 0) {
        failOpen(result);
        return false;
    }

    if (!resolved.playCmd.isEmpty()) {
        Trassir::afterOpen(resolved, &d.stopFlag);
        d.ioDeadline = nowUs() + kIoTimeoutUs;
    }

    if (std::strcmp(input->iformat->name, "mpjpeg") == 0) {
        // MJPEG over HTTP carries no timestamps of its own.
        input->use_wallclock_as_timestamps = 1;
        for (unsigned i = 0; i < input->nb_streams; ++i)
            input->streams[i]->time_base = AVRational{1, 1000};
    }

    d.ioDeadline = nowUs() + kIoTimeoutUs;
    result = avformat_find_stream_info(input, nullptr);
    if (result < 0) {
        fail(tr("Ошибка анализа потока: %1").arg(codeText(result)));
        return false;
    }

    videoIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec =
        videoIndex >= 0 ? avcodec_find_decoder(input->streams[videoIndex]->codecpar->codec_id) : nullptr;
    if (!codec) {
        fail(tr("В потоке нет видео или кодек не поддерживается"));
        d.noVideo = true;
        return false;
    }
    audioIndex = std::max(-1, av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0));
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (int(i) != videoIndex && int(i) != audioIndex)
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    d.hasAudio = audioIndex >= 0;
    ++d.sessionNo;
    // MJPEG over HTTP carries no sound; the camera may offer it separately.
    d.httpAudioState = 0;
    if (!d.playback && HttpAudio::applies(input, d.url, audioIndex)) {
        d.httpAudioState = 1;
        httpAudioThread = std::thread([this] { d.httpAudio(d.url, httpAudioStop); });
    }

    if (!openVideoDecoder())
        return false;
    openAudioDecoder();
    const AVCodecParameters *params = input->streams[videoIndex]->codecpar;
    // One multi-argument arg(): a percent sign in the address must not be
    // taken for a placeholder by a later call.
    StreamLog::write(QStringLiteral("%1: подключено — %2 %3x%4 %5 [rtsp %6]")
                         .arg(maskedUrl(d.url), codecName, QString::number(params->width),
                              QString::number(params->height),
                              hwName.isEmpty() ? QStringLiteral("CPU") : hwName,
                              QString::number(quintptr(input), 16)));
    return true;
}

bool StreamSession::openFrameSource()
{
    const bool live = FrameSource::isLive(d.url);
    const QString title = FrameSource::title(d.url);
    d.setStatus(live ? tr("Подключение к %1…").arg(title) : tr("Подключение к архиву %1…").arg(title));
    source = FrameSource::create(d.url);
    QString error;
    const bool ready = source && source->start(d.url, &d.stopFlag, &error)
                       && source->waitHeader(kHeaderWaitMs, &d.stopFlag);
    if (ready)
        return true;
    if (error.isEmpty() && source)
        error = source->lastError();
    if (error.isEmpty())
        error = live ? tr("%1: нет видео").arg(title) : tr("%1: нет видео с этого момента").arg(title);
    fail(error);
    return false;
}

// Opens the demuxer on the frame source through a custom I/O context.
int StreamSession::openCustomIoInput()
{
    unsigned char *buffer = static_cast<unsigned char *>(av_malloc(kCustomIoBufferSize));
    if (buffer)
        customIo = avio_alloc_context(buffer, kCustomIoBufferSize, 0, source.get(), &FrameSource::readCb,
                                      nullptr, nullptr);
    if (!customIo) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    input->pb = customIo;
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat *format = av_find_input_format(source->codec().toLatin1().constData());
    AVDictionary *options = nullptr;
    av_dict_set(&options, "framerate", QByteArray::number(source->fps()).constData(), 0);
    const int result = avformat_open_input(&input, "", format, &options);
    av_dict_free(&options);
    return result;
}

bool StreamSession::openVideoDecoder()
{
    const AVCodecParameters *params = input->streams[videoIndex]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(params->codec_id);
    video = avcodec_alloc_context3(codec);
    if (!video || avcodec_parameters_to_context(video, params) < 0) {
        fail(tr("Не удалось открыть декодер %1: %2")
                 .arg(QString::fromLatin1(codec->name), StreamDecoder::avErr(AVERROR(ENOMEM))));
        return false;
    }
    video->flags |= AV_CODEC_FLAG_LOW_DELAY;
    video->flags2 |= AV_CODEC_FLAG2_FAST;

    HwDevices::Choice choice;
    if (d.hw && !d.hwFailed)
        choice = HwDevices::instance().choose(codec, params->width, params->height);
    smallSlot = choice.smallSlot;
    if (choice.device) {
        // The session keeps its own reference until it ends; a hardware
        // decoder keeps FFmpeg's threading defaults.
        hwDevice = choice.device;
        video->hw_device_ctx = av_buffer_ref(hwDevice);
        video->opaque = reinterpret_cast<void *>(intptr_t(choice.format));
        video->get_format = &StreamDecoder::pickFormat;
        hwFormat = choice.format;
        hwName = HwDevices::typeName(choice.type);
    } else {
        const DecoderThreads::Choice threads = DecoderThreads::choose(
            params->codec_id, params->width, params->height, d.sub, DecoderThreads::held());
        cpuStream.take(params->width, params->height);
        video->thread_type = threads.type;
        video->thread_count = threads.count;
    }

    const int result = avcodec_open2(video, codec, nullptr);
    if (result < 0) {
        fail(tr("Не удалось открыть декодер %1: %2")
                 .arg(QString::fromLatin1(codec->name), codeText(result)));
        if (!hwName.isEmpty())
            d.hwFailed = true;
        return false;
    }
    codecName = StreamDecoder::prettyCodec(video->codec_id);
    d.setCodecLine(codecName, params->width, params->height, hwName);
    return true;
}

// A sound decoder that does not open leaves the session silent but playing.
void StreamSession::openAudioDecoder()
{
    if (audioIndex < 0)
        return;
    const AVCodecParameters *params = input->streams[audioIndex]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(params->codec_id);
    if (!codec)
        return;
    audio = avcodec_alloc_context3(codec);
    audioFrame = av_frame_alloc();
    if (!audio || !audioFrame || avcodec_parameters_to_context(audio, params) < 0
        || avcodec_open2(audio, codec, nullptr) < 0) {
        avcodec_free_context(&audio);
        av_frame_free(&audioFrame);
    }
}

