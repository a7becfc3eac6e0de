#include "video/StreamDecoder.h"

#include "core/ErrorText.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "core/WorkerThreads.h"
#include "protocols/FrameSource.h"
#include "video/AudioOutput.h"
#include "video/AudioResampler.h"
#include "video/HttpAudio.h"
#include "video/HwDevices.h"
#include "video/InputWhitelist.h"
#include "video/Recorder.h"
#include "video/StreamSession.h"
#include "video/TransportFallback.h"

#include <QCoreApplication>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("", text);
}

constexpr qint64 kUsPerMs = 1000;
constexpr qint64 kUsPerSecond = 1000000;
// measure keeps reading this long past its duration before the interrupt fires.
constexpr qint64 kMeasureGraceUs = 3000000;
constexpr int kBytesPerKilobit = 125;
constexpr int kHttpAudioIdleMs = 150;
constexpr int kHttpAudioRetrySliceMs = 100;
constexpr int kHttpAudioRetrySlices = 20;
constexpr size_t kMaxSidePackets = 1000;
constexpr int kHttpPcmChannels = 1;
constexpr int kHttpPcmRate = 16000;
constexpr double kMinMeasureSeconds = 0.001;

// Interrupt of probe and measure; opaque is the int64 monotonic deadline in µs.
// They run on the GUI's worker threads, which give up at once when the
// program shuts down.
int probeInterrupt(void *opaque)
{
    return WorkerThreads::stopping() ||
                   av_gettime_relative() > *static_cast<const int64_t *>(opaque)
               ? 1
               : 0;
}

// Opens url for probe/measure with the live-stream options, bounded by
// *deadline. Returns the FFmpeg result, or 1 with *refused set when the
// address's scheme is not allowed.
int openForProbe(AVFormatContext **input, const QString &url, bool tcp, int64_t *deadline,
                 QString *refused)
{
    const QByteArray whitelist = InputWhitelist::forUrl(url, refused);
    if (whitelist.isEmpty())
        return 1;
    *input = avformat_alloc_context();
    if (!*input)
        return AVERROR(ENOMEM);
    (*input)->interrupt_callback.callback = &probeInterrupt;
    (*input)->interrupt_callback.opaque = deadline;
    AVDictionary *options = StreamSession::rtspOptions(tcp);
    av_dict_set(&options, "protocol_whitelist", whitelist.constData(), 0);
    const int result = avformat_open_input(input, url.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    return result; // on failure FFmpeg has freed the context
}

constexpr int kFirstBackoffMs = 1000;
constexpr int kMaxBackoffMs = 10000;
constexpr int kBackoffSliceMs = 50;
constexpr int kNoVideoStopAfter = 4; // the fifth no-video failure in a row stops
constexpr int kLoggedFirstAttempts = 3;
constexpr int kLoggedAttemptEvery = 10;
constexpr double kQuickReconnectMin = 0.5;
constexpr double kJitterMin = 0.7;
constexpr double kJitterSpan = 0.6;
constexpr int kBytesPerSample = 2;

std::atomic<StreamDecoder::BackoffWait> g_backoffWait{nullptr};

} // namespace

void StreamDecoder::FrameDeleter::operator()(AVFrame *frame) const
{
    av_frame_free(&frame);
}

StreamDecoder::StreamDecoder(const Options &options)
    : url(options.url), tcp(options.tcp), hw(options.hw), sub(options.sub), playback(options.playback)
{
    sessionTcp = tcp;
    viewers = options.viewers;
    connectionThread = std::thread([this] { run(); });
}

void StreamDecoder::retry()
{
    if (state.load() != kStoppedState || stopFlag)
        return;
    // The stop ends the loop: the thread is done or ends at once.
    if (connectionThread.joinable())
        connectionThread.join();
    state = 0;
    connectionThread = std::thread([this] { run(); });
}

StreamDecoder::~StreamDecoder()
{
    stopFlag = true;
    if (connectionThread.joinable())
        connectionThread.join();
    {
        std::lock_guard<std::mutex> lock(sideMutex);
        for (SidePacket &side : sidePackets)
            av_packet_free(&side.packet);
        sidePackets.clear();
        avcodec_parameters_free(&sideParams);
    }
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        sinks.clear();
    }
    std::lock_guard<std::mutex> lock(pcmMutex);
    pcmSinks.clear();
}

int StreamDecoder::addSink(PacketSink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    const int id = nextSinkId++;
    sinks.emplace(id, std::move(sink));
    hasSinks = true;
    return id;
}

void StreamDecoder::removeSink(int id)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    sinks.erase(id);
    hasSinks = !sinks.empty();
}

void StreamDecoder::handOut(const AVFormatContext *demuxer, const AVPacket *packet, int videoIndex,
                            int audioIndex, qint64 arrivalUs)
{
    if (recording) // a stop has closed the part already
        recordPacket(demuxer, packet, videoIndex, audioIndex, arrivalUs);
    if (hasSinks) {
        std::lock_guard<std::mutex> lock(sinkMutex);
        const int session = sessionNo;
        for (const auto &sink : sinks)
            sink.second(demuxer, packet, videoIndex, audioIndex, session);
    }
}

int StreamDecoder::addPcmSink(PcmSink sink)
{
    std::lock_guard<std::mutex> lock(pcmMutex);
    const int id = nextPcmSinkId++;
    pcmSinks.emplace(id, std::move(sink));
    hasPcmSinks = true;
    return id;
}

void StreamDecoder::removePcmSink(int id)
{
    std::lock_guard<std::mutex> lock(pcmMutex);
    pcmSinks.erase(id);
    hasPcmSinks = !pcmSinks.empty();
}

void StreamDecoder::deliverAudio(const AVFrame *frame, AudioResampler &out, AudioResampler &pcm)
{
    if (!frame || frame->sample_rate <= 0)
        return;
    if (audioOn) {
        const int n = out.convert(frame);
        if (n > 0)
            AudioOutput::instance()->push(this, out.buffer().constData(),
                                          n * out.channels() * kBytesPerSample);
    }
    if (hasPcmSinks) {
        const int n = pcm.convert(frame);
        if (n > 0) {
            const short *samples = reinterpret_cast<const short *>(pcm.buffer().constData());
            std::lock_guard<std::mutex> lock(pcmMutex);
            for (const auto &sink : pcmSinks)
                sink.second(samples, n);
        }
    }
}

void StreamDecoder::setBackoffWaitForTest(BackoffWait wait)
{
    g_backoffWait = wait;
}

void StreamDecoder::run()
{
    // Independent jitter per decoder, so that a wall of cameras behind one
    // recorder does not reconnect in lock-step.
    std::random_device entropy;
    std::mt19937 engine(entropy() ^ quint32(quintptr(this)));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    int backoff = kFirstBackoffMs;
    int noVideoRun = 0;

    while (!stopFlag) {
        state = 0;
        noVideo = false;
        failureDetail.clear();
        const bool showedVideo = session();
        closeRecorder(); // a recording still requested opens its next part in the next session
        if (stopFlag)
            break;
        state = 2;

        int delay = 0;
        if (showedVideo) {
            failures = 0;
            if (playback) {
                state = 3;
                setStatus(tr("Конец записи"));
                break;
            }
            ++sessionEnds;
            backoff = kFirstBackoffMs;
            delay = int((uniform(engine) + kQuickReconnectMin) * kFirstBackoffMs);
        } else {
            const int failed = ++failures;
            if (noVideo) {
                if (++noVideoRun > kNoVideoStopAfter) {
                    setStatus(tr("Нет видео на канале — подключение остановлено.\n"
                                 "Повторить: правая кнопка → «Переподключить»"));
                    StreamLog::write(QStringLiteral("%1: на канале нет видео, после %2 попыток подключение остановлено")
                                         .arg(maskedUrl(url), QString::number(noVideoRun)));
                    state = kStoppedState; // last: the stop's text is there when the grid sees it
                    break;
                }
            } else {
                noVideoRun = 0;
            }
            if (failed <= kLoggedFirstAttempts || failed % kLoggedAttemptEvery == 0)
                StreamLog::write(QStringLiteral("%1: не подключено (попытка %2) — %3%4")
                                     .arg(maskedUrl(url), QString::number(failed), statusText(),
                                          failureSuffix()));
            delay = int((kJitterMin + kJitterSpan * uniform(engine)) * backoff);
            backoff = std::min(2 * backoff, kMaxBackoffMs);
        }
        if (!waitBackoff(delay))
            break;
    }
    closeRecorder();
}

bool StreamDecoder::session()
{
    StreamSession current(*this);
    return current.run();
}

bool StreamDecoder::waitBackoff(int delayMs)
{
    if (BackoffWait wait = g_backoffWait.load())
        return wait(*this, delayMs);
    for (int waited = 0; waited < delayMs; waited += kBackoffSliceMs) {
        if (stopFlag)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kBackoffSliceMs, delayMs - waited)));
    }
    return true;
}

void StreamDecoder::setStatus(const QString &text)
{
    std::lock_guard<std::mutex> lock(frameMutex);
    status = text;
}

void StreamDecoder::setCodecLine(const QString &codec, int width, int height, const QString &hwName)
{
    const QString w = QString::number(width);
    const QString h = QString::number(height);
    const QString codecLine = QStringLiteral("%1 %2×%3").arg(codec, w, h);
    const QString statusLine =
        QStringLiteral("%1 %2x%3 %4").arg(codec, w, h, hwName.isEmpty() ? QStringLiteral("CPU") : hwName);
    std::lock_guard<std::mutex> lock(frameMutex);
    codecText = codecLine;
    status = statusLine;
}

void StreamDecoder::publish(AVFrame *frame)
{
    FramePtr newest(frame, FrameDeleter());
    std::lock_guard<std::mutex> lock(frameMutex);
    latestFrame.swap(newest);
    ++frameSeq;
    // The previous frame is released after the lock, by newest's destructor.
}

QString StreamDecoder::statusText() const
{
    std::lock_guard<std::mutex> lock(frameMutex);
    return status;
}

QString StreamDecoder::failureSuffix() const
{
    return failureDetail.isEmpty() ? QString() : QStringLiteral(" [FFmpeg: %1]").arg(failureDetail);
}

QString StreamDecoder::codecInfo() const
{
    std::lock_guard<std::mutex> lock(frameMutex);
    return codecText;
}

StreamDecoder::FramePtr StreamDecoder::latest(quint64 *seq) const
{
    std::lock_guard<std::mutex> lock(frameMutex);
    if (seq)
        *seq = frameSeq;
    return latestFrame;
}

StreamDecoder::FramePtr StreamDecoder::latestCpu(quint64 *seq) const
{
    FramePtr frame = latest(seq);
    if (frame && frame->hw_frames_ctx)
        return toCpu(frame.get());
    return frame;
}

StreamDecoder::FramePtr StreamDecoder::toCpu(const AVFrame *frame)
{
    if (!frame || !frame->hw_frames_ctx)
        return nullptr;
    AVFrame *copy = av_frame_alloc();
    if (!copy)
        return nullptr;
    if (av_hwframe_transfer_data(copy, frame, 0) < 0) {
        av_frame_free(&copy);
        return nullptr;
    }
    av_frame_copy_props(copy, frame);
    return FramePtr(copy, FrameDeleter());
}

QString StreamDecoder::hwName()
{
    for (AVHWDeviceType type : HwDevices::preference()) {
        AVBufferRef *device = HwDevices::instance().get(type);
        if (device) {
            av_buffer_unref(&device);
            return HwDevices::typeName(type);
        }
    }
    return QString();
}

QString StreamDecoder::hwSummary()
{
    const QString name = hwName();
    return name.isEmpty() ? tr("нет (только CPU)") : name;
}

QString StreamDecoder::prettyCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MJPEG:
        return QStringLiteral("MJPEG");
    case AV_CODEC_ID_MPEG4:
        return QStringLiteral("MPEG-4");
    case AV_CODEC_ID_H264:
        return QStringLiteral("H.264");
    case AV_CODEC_ID_HEVC:
        return QStringLiteral("H.265");
    default:
        return QString::fromLatin1(avcodec_get_name(id)).toUpper();
    }
}

AVPixelFormat StreamDecoder::pickFormat(AVCodecContext *context, const AVPixelFormat *formats)
{
    if (!formats || *formats == AV_PIX_FMT_NONE)
        return AV_PIX_FMT_NONE;
    const AVPixelFormat wanted = AVPixelFormat(reinterpret_cast<intptr_t>(context->opaque));
    for (const AVPixelFormat *p = formats; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == wanted)
            return *p;
    }
    for (const AVPixelFormat *p = formats; *p != AV_PIX_FMT_NONE; ++p) {
        const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(*p);
        if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL))
            return *p;
    }
    return AV_PIX_FMT_NONE;
}

QString StreamDecoder::avErr(int code)
{
    return ErrorText::ffmpeg(code);
}

QString StreamDecoder::probe(const QString &url, bool tcp, int timeoutMs, Transport *transport)
{
    if (transport)
        *transport = Transport::None;
    std::atomic<bool> neverStop{false}; // no stop request: the time-out bounds the call
    if (FrameSource::isLive(url)) {
        std::unique_ptr<FrameSource> source = FrameSource::create(url);
        QString error;
        const bool started = source && source->start(url, &neverStop, &error);
        if (started && source->waitHeader(timeoutMs, &neverStop)) {
            const QSize size = source->frameSize();
            const QString codec = source->codec() == QLatin1String("hevc") ? QStringLiteral("H.265")
                                                                         : QStringLiteral("H.264");
            return tr("OK: %1 %2x%3, без звука").arg(codec).arg(size.width()).arg(size.height());
        }
        if (error.isEmpty() && source)
            error = source->lastError();
        return tr("Ошибка: %1").arg(error);
    }

    QString working = url;
    Trassir::Resolved resolved;
    if (Trassir::isPseudo(url)) {
        resolved = Trassir::resolve(url, &neverStop);
        if (resolved.url.isEmpty())
            return tr("Ошибка: %1").arg(resolved.error);
        working = resolved.url;
    }

    int64_t deadline = av_gettime_relative() + timeoutMs * kUsPerMs;
    AVFormatContext *input = nullptr;
    QString refused;
    // Opened as a live session opens it: a server that refuses the transport
    // asked for gets the other one.
    const TransportFallback::Opened opened = TransportFallback::open(
        working, tcp,
        [&](bool over) { return openForProbe(&input, working, over, &deadline, &refused); },
        [] { return WorkerThreads::stopping(); });
    if (opened.result > 0)
        return tr("Ошибка: %1").arg(refused);
    if (opened.bothRefused)
        return tr("Ошибка: %1").arg(TransportFallback::bothRefusedText());
    if (opened.result < 0)
        return tr("Ошибка: %1").arg(ErrorText::stream(opened.result, working));

    Trassir::afterOpen(resolved, &neverStop);

    QString result;
    const int analysed = avformat_find_stream_info(input, nullptr);
    if (analysed < 0) {
        result = tr("Ошибка анализа: %1").arg(ErrorText::stream(analysed, working));
    } else {
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (video < 0) {
            result = tr("Видео не найдено");
        } else {
            const AVStream *stream = input->streams[video];
            const AVCodecParameters *par = stream->codecpar;
            QString rate;
            if (stream->avg_frame_rate.den != 0)
                rate = QStringLiteral(", %1 к/с").arg(qRound(av_q2d(stream->avg_frame_rate)));
            const QString sound =
                audio >= 0 ? tr(", звук %1")
                                 .arg(QString::fromLatin1(avcodec_get_name(input->streams[audio]->codecpar->codec_id)))
                           : tr(", без звука");
            result = tr("OK: %1 %2x%3%4%5")
                         .arg(prettyCodec(par->codec_id))
                         .arg(par->width)
                         .arg(par->height)
                         .arg(rate, sound);
            if (transport && std::strcmp(input->iformat->name, "rtsp") == 0)
                *transport = opened.tcp ? Transport::Tcp : Transport::Udp;
        }
    }
    avformat_close_input(&input);
    return result;
}

StreamDecoder::Measurement StreamDecoder::measure(const QString &url, bool tcp, int durationMs,
                                                  int timeoutMs)
{
    Measurement m;
    if (FrameSource::isPseudo(url)) {
        m.error = tr("не RTSP");
        return m;
    }
    QString working = url;
    if (Trassir::isPseudo(url)) {
        std::atomic<bool> neverStop{false};
        const Trassir::Resolved resolved = Trassir::resolve(url, &neverStop);
        if (resolved.url.isEmpty()) {
            m.error = resolved.error;
            return m;
        }
        working = resolved.url;
    }

    int64_t deadline = av_gettime_relative() + timeoutMs * kUsPerMs;
    AVFormatContext *input = nullptr;
    QString refused;
    const int opened = openForProbe(&input, working, tcp, &deadline, &refused);
    if (opened != 0) {
        m.error = opened > 0 ? refused : ErrorText::stream(opened, working);
        return m;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        m.error = tr("ошибка анализа потока");
        return m;
    }
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        avformat_close_input(&input);
        m.error = tr("нет видео");
        return m;
    }

    const qint64 durationUs = durationMs * kUsPerMs;
    const int64_t start = av_gettime_relative();
    deadline = start + durationUs + kMeasureGraceUs;
    qint64 bytes = 0;
    qint64 packets = 0;
    AVPacket *packet = av_packet_alloc();
    while (packet && av_gettime_relative() - start < durationUs && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == video) {
            bytes += packet->size;
            ++packets;
            if (packet->flags & AV_PKT_FLAG_CORRUPT)
                ++m.corrupt;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);

    const double seconds =
        std::max(double(av_gettime_relative() - start) / kUsPerSecond, kMinMeasureSeconds);
    m.ok = packets > 0;
    m.fps = packets / seconds;
    m.kbps = int((bytes / kBytesPerKilobit) / seconds);
    if (!m.ok)
        m.error = tr("нет кадров");
    return m;
}

void StreamDecoder::httpAudio(const QString &url, const std::atomic<bool> &stop)
{
    bool logIt = false;
    QString detail;
    const QString found = HttpAudio::find(url, stop, &logIt, &detail);
    if (logIt)
        StreamLog::write(QStringLiteral("%1: звук по HTTP — %2")
                             .arg(maskedUrl(url), found.isEmpty() ? QStringLiteral("не найден (") + detail + ")" : found));
    if (found.isEmpty() || stop || stopFlag) {
        httpAudioState = 0;
        return;
    }
    hasAudio = true;
    const std::function<bool()> wanted = [this] {
        return !stopFlag && (audioOn || recording || hasPcmSinks);
    };
    AudioResampler playerResampler(AudioOutput::kChannels, AudioOutput::kRate);
    AudioResampler pcmResampler(kHttpPcmChannels, kHttpPcmRate);
    while (!stop && !stopFlag) {
        if (!wanted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kHttpAudioIdleMs));
            continue;
        }
        AVCodecContext *decoder = nullptr;
        AVFrame *frame = av_frame_alloc();
        qint64 samples = 0;
        int rate = 0;
        QString codecText;
        const qint64 started = av_gettime_relative();
        const auto onParams = [&](const AVCodecParameters *params) {
            avcodec_free_context(&decoder);
            codecText = QStringLiteral("%1 %2 Гц").arg(QString::fromLatin1(avcodec_get_name(params->codec_id)))
                            .arg(params->sample_rate);
            rate = params->sample_rate;
            const AVCodec *codec = avcodec_find_decoder(params->codec_id);
            decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
            if (decoder && (avcodec_parameters_to_context(decoder, params) < 0
                            || avcodec_open2(decoder, codec, nullptr) < 0))
                avcodec_free_context(&decoder);
            std::lock_guard<std::mutex> lock(sideMutex);
            avcodec_parameters_free(&sideParams);
            sideParams = avcodec_parameters_alloc();
            if (sideParams && avcodec_parameters_copy(sideParams, params) < 0)
                avcodec_parameters_free(&sideParams);
            httpAudioState = 2;
        };
        const auto onPacket = [&](AVPacket *packet) {
            if (recording) {
                std::lock_guard<std::mutex> lock(sideMutex);
                if (sidePackets.size() < kMaxSidePackets) {
                    AVPacket *copy = av_packet_clone(packet);
                    if (copy)
                        sidePackets.push_back({copy, av_gettime_relative()});
                }
            }
            if (!decoder || !frame || !(audioOn || hasPcmSinks))
                return;
            if (avcodec_send_packet(decoder, packet) < 0)
                return;
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                deliverAudio(frame, playerResampler, pcmResampler);
                samples += frame->nb_samples;
                av_frame_unref(frame);
            }
        };
        const bool played = HttpAudio::play(url, found, stop, wanted, onParams, onPacket);
        if (played && decoder && rate > 0)
            StreamLog::write(QStringLiteral("%1: звук по HTTP (%2) — принято %3 с звука за %4 с")
                                 .arg(maskedUrl(url), codecText, QString::number(double(samples) / rate, 'f', 1),
                                      QString::number((av_gettime_relative() - started) / double(kUsPerSecond), 'f', 1)));
        avcodec_free_context(&decoder);
        av_frame_free(&frame);
        for (int i = 0; i < kHttpAudioRetrySlices && !stop && wanted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(kHttpAudioRetrySliceMs));
    }
    httpAudioState = 0;
}
