#include "video/StreamSession.h"

#include "core/ErrorText.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "protocols/FrameSource.h"
#include "video/AudioOutput.h"
#include "video/AudioResampler.h"
#include "video/FramePacer.h"
#include "video/HwDevices.h"
#include "video/LeadingKeyTimes.h"
#include "video/PacketQueue.h"
#include "video/StreamDecoder.h"

#include <QCoreApplication>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("", text);
}

constexpr qint64 kDefaultNoNewFrameUs = 10000000;
constexpr qint64 kDefaultNoFirstFrameUs = 20000000;
constexpr qint64 kStatsWindowUs = 2000000;
constexpr qint64 kUsPerSecond = 1000000;
constexpr int kBytesPerKbit = 125;
constexpr int kMaxDecodeErrors = 100;
constexpr qint64 kPaceJumpUs = 3000000;
constexpr qint64 kPaceSlackUs = 15000;
constexpr qint64 kPaceSliceUs = 20000;
constexpr double kFallbackFrameRate = 25.0;
constexpr double kMinPaceRate = 1.0;
constexpr double kMaxPaceRate = 120.0;
constexpr int kFrameAlign = 32;
constexpr int kPcmChannels = 1;
constexpr int kPcmRate = 16000;

std::atomic<qint64> g_noNewFrameUs{kDefaultNoNewFrameUs};
std::atomic<qint64> g_noFirstFrameUs{kDefaultNoFirstFrameUs};

qint64 nowUs()
{
    return av_gettime_relative();
}

bool publishable(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12;
}

bool fullRange(const AVFrame *frame)
{
    if (frame->color_range == AVCOL_RANGE_JPEG)
        return true;
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return false;
    }
}

// The scaler keeps the samples' range (it would squeeze full-range ones into
// the limited range by default), so the frame's range flag, copied from the
// source, stays true to what it holds.
void keepRange(SwsContext *scaler, bool full)
{
    int *sourceTable = nullptr;
    int *targetTable = nullptr;
    int sourceFull = 0;
    int targetFull = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    if (sws_getColorspaceDetails(scaler, &sourceTable, &sourceFull, &targetTable, &targetFull,
                                 &brightness, &contrast, &saturation) < 0)
        return;
    if (sourceFull != int(full) || targetFull != int(full))
        sws_setColorspaceDetails(scaler, sourceTable, full, targetTable, full, brightness, contrast,
                                 saturation);
}

// Brings any other software format to planar 4:2:0 for the grid's shaders, in
// the range of the source; null when the scaler or the buffer cannot be had.
AVFrame *toYuv420(SwsContext **scaler, const AVFrame *frame)
{
    *scaler = sws_getCachedContext(*scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!*scaler)
        return nullptr;
    const bool full = fullRange(frame);
    keepRange(*scaler, full);
    AVFrame *out = av_frame_alloc();
    if (!out)
        return nullptr;
    out->format = AV_PIX_FMT_YUV420P;
    out->width = frame->width;
    out->height = frame->height;
    if (av_frame_get_buffer(out, kFrameAlign) < 0
        || sws_scale(*scaler, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize) <= 0) {
        av_frame_free(&out);
        return nullptr;
    }
    av_frame_copy_props(out, frame);
    if (full)
        out->color_range = AVCOL_RANGE_JPEG; // a "J" format said so only by its name
    return out;
}

} // namespace

StreamSession::StreamSession(StreamDecoder &decoder) : d(decoder) {}

StreamSession::~StreamSession()
{
    end();
}

void StreamSession::setWatchdogsForTest(qint64 noNewFrame, qint64 noFirstFrame)
{
    g_noNewFrameUs = noNewFrame > 0 ? noNewFrame : kDefaultNoNewFrameUs;
    g_noFirstFrameUs = noFirstFrame > 0 ? noFirstFrame : kDefaultNoFirstFrameUs;
}

qint64 StreamSession::noNewFrameUs()
{
    return g_noNewFrameUs;
}

qint64 StreamSession::noFirstFrameUs()
{
    return g_noFirstFrameUs;
}

int StreamSession::interruptCb(void *opaque)
{
    const StreamDecoder *decoder = static_cast<const StreamDecoder *>(opaque);
    if (decoder->stopFlag)
        return 1;
    const qint64 now = nowUs();
    if (now > decoder->ioDeadline)
        return 1;
    return decoder->frameWatch && now - decoder->lastFrameUs > noNewFrameUs() ? 1 : 0;
}

bool StreamSession::run()
{
    if (open()) {
        startDecoding();
        readLoop();
    }
    end();
    return gotFirstFrame;
}

void StreamSession::fail(const QString &text)
{
    d.setStatus(text);
}

QString StreamSession::codeText(int code)
{
    // The library's own words go to the log only where they add something.
    const QString text = ErrorText::stream(code, openedUrl);
    const QString own = ErrorText::original(code);
    d.failureDetail = own == text ? QString() : own;
    return text;
}

void StreamSession::decodeAudio(const AVPacket *audioPacket)
{
    if (avcodec_send_packet(audio, audioPacket) < 0)
        return;
    while (avcodec_receive_frame(audio, audioFrame) >= 0) {
        d.deliverAudio(audioFrame, *playerResampler, *pcmResampler);
        av_frame_unref(audioFrame);
    }
}

void StreamSession::startDecoding()
{
    queue = std::make_unique<PacketQueue>();
    d.lastFrameUs = nowUs();
    d.frameWatch = false;
    framesDecoded = 0;
    decodeThread = std::thread([this] { decodeLoop(); });
    decoding = true;
    playerResampler = std::make_unique<AudioResampler>(AudioOutput::kChannels, AudioOutput::kRate);
    pcmResampler = std::make_unique<AudioResampler>(kPcmChannels, kPcmRate);
    startUs = nowUs();
    windowStartUs = startUs;
}

bool StreamSession::noNewFrameFired()
{
    if (!d.frameWatch || nowUs() - d.lastFrameUs <= noNewFrameUs())
        return false;
    fail(tr("Нет новых кадров — переподключение"));
    ++d.watchdogRestarts;
    return true;
}

// The frame watchdogs run only while somebody views a live stream.
bool StreamSession::watchdogsFire(bool &wasWatching)
{
    if (d.viewers <= 0 || d.playback) {
        d.frameWatch = false;
        wasWatching = false;
        return false;
    }
    if (!wasWatching)
        d.lastFrameUs = nowUs(); // a returning viewer starts a fresh wait
    wasWatching = true;
    d.frameWatch = gotFirstFrame.load();
    if (videoPackets > 0 && !gotFirstFrame && nowUs() - startUs > noFirstFrameUs()) {
        fail(tr("Видео приходит (%1), но кадр не получен — переподключение%2")
                 .arg(d.codecInfo(), hwName.isEmpty() ? QString() : tr(" без аппаратного декодирования")));
        if (!hwName.isEmpty())
            d.hwFailed = true;
        ++d.watchdogRestarts;
        return true;
    }
    return noNewFrameFired();
}

// Copies of the first key frame and what follows wait for its time (a few
// packets at most); the packet itself goes on to the decoder as read.
void StreamSession::handOut(const AVPacket *read, qint64 arrivalUs)
{
    bool held = false;
    if (!leading->settled()) {
        AVPacket *copy = av_packet_clone(read);
        held = copy && leading->hold(copy);
        av_packet_free(&copy);
        for (AVPacket *ready : leading->takeReady()) {
            d.handOut(input, ready, videoIndex, audioIndex, arrivalUs);
            av_packet_free(&ready);
        }
    }
    if (!held)
        d.handOut(input, read, videoIndex, audioIndex, arrivalUs);
}

void StreamSession::readLoop()
{
    AVStream *videoStream = input->streams[videoIndex];
    leading = std::make_unique<LeadingKeyTimes>(
        videoIndex, av_guess_frame_rate(input, videoStream, nullptr), videoStream->time_base);
    bool watchingPass = false;   // the previous pass ran the watchdogs
    bool watchingPacket = false; // the previous video packet was decoded
    while (!d.stopFlag && !endFlag) {
        d.ioDeadline = nowUs() + kIoTimeoutUs;
        if (watchdogsFire(watchingPass))
            break;
        const int result = av_read_frame(input, packet);
        // Taken here, before any sink or the recording has spent time on it.
        const qint64 arrivalUs = nowUs();
        if (result < 0) {
            if (noNewFrameFired())
                break;
            if (result == AVERROR(EAGAIN))
                continue;
            endOfStream = result == AVERROR_EOF;
            endText = d.stopFlag ? QString() : tr("Обрыв потока: %1").arg(codeText(result));
            fail(endText);
            break;
        }
        const int stream = packet->stream_index;
        if (stream != videoIndex && stream != audioIndex) {
            av_packet_unref(packet);
            continue;
        }
        handOut(packet, arrivalUs);
        if (d.httpAudioState != 0) // the HTTP audio thread runs
            d.recordSideAudio();
        if (stream == audioIndex && audio && (d.audioOn || d.hasPcmSinks))
            decodeAudio(packet);
        if (stream == videoIndex)
            queueVideo(packet, watchingPacket);
        av_packet_unref(packet);
        if (stream == videoIndex)
            updateStatistics();
    }
}

void StreamSession::queueVideo(AVPacket *videoPacket, bool &wasWatching)
{
    ++videoPackets;
    windowBytes += videoPacket->size;
    if (d.playback)
        pace(videoPacket);
    const bool watching = d.viewers > 0;
    if (!watching) {
        // Nobody views: nothing is decoded, but the stream counts as playing.
        if (!gotFirstFrame.exchange(true))
            d.state = 1;
    } else {
        if (!wasWatching)
            queue->pushFlush();
        if (queue->pushVideo(videoPacket, nowUs()))
            ++d.lagDrops;
    }
    wasWatching = watching;
}

// Holds an archive or paced file to real time by the packets' timestamps.
void StreamSession::pace(const AVPacket *videoPacket)
{
    const AVStream *stream = input->streams[videoIndex];
    qint64 mediaUs = 0;
    if (videoPacket->pts != AV_NOPTS_VALUE || videoPacket->dts != AV_NOPTS_VALUE) {
        qint64 pts = videoPacket->pts;
        qint64 dts = videoPacket->dts;
        paceClock.placeTicks(0, &pts, &dts, videoPacket->duration, stream->time_base,
                             stream->pts_wrap_bits);
        mediaUs =
            av_rescale_q(pts != AV_NOPTS_VALUE ? pts : dts, stream->time_base, AV_TIME_BASE_Q);
    } else {
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = stream->r_frame_rate;
        const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : kFallbackFrameRate;
        mediaUs = qint64((videoPackets - 1) * double(kUsPerSecond) / qBound(kMinPaceRate, fps, kMaxPaceRate));
    }
    qint64 now = nowUs();
    if (!paced) {
        paced = true;
        mediaBaseUs = mediaUs;
        wallBaseUs = now;
    } else {
        qint64 lead = (mediaUs - mediaBaseUs) - (now - wallBaseUs);
        if (lead > kPaceJumpUs || lead < -kPaceJumpUs) {
            wallBaseUs = now - (mediaUs - mediaBaseUs);
        } else {
            while (lead > kPaceSlackUs && !d.stopFlag) {
                av_usleep(unsigned(std::min(lead, kPaceSliceUs)));
                now = nowUs();
                lead = (mediaUs - mediaBaseUs) - (now - wallBaseUs);
            }
        }
    }
    d.position = double(mediaUs - mediaBaseUs) / kUsPerSecond;
    d.ioDeadline = now + kIoTimeoutUs;
}

void StreamSession::updateStatistics()
{
    const qint64 now = nowUs();
    if (now - windowStartUs < kStatsWindowUs)
        return;
    const double seconds = double(now - windowStartUs) / kUsPerSecond;
    const qint64 frames = framesDecoded.load();
    d.fps = double(frames - windowFrames) / seconds;
    d.kbps = int(double(windowBytes / kBytesPerKbit) / seconds);
    windowStartUs = now;
    windowFrames = frames;
    windowBytes = 0;
}

void StreamSession::decodeLoop()
{
    bool needKeyframe = true;
    int errors = 0;
    FramePacer pacer;
    SwsContext *scaler = nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *entry = nullptr;
    while (frame && !d.stopFlag && queue->take(&entry)) {
        if (!entry) {
            avcodec_flush_buffers(video);
            needKeyframe = true;
            continue;
        }
        if (needKeyframe && !(entry->flags & AV_PKT_FLAG_KEY)) {
            av_packet_free(&entry);
            continue;
        }
        const int sent = avcodec_send_packet(video, entry);
        av_packet_free(&entry);
        needKeyframe = false;
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            if (++errors > kMaxDecodeErrors) {
                if (!hwName.isEmpty())
                    d.hwFailed = true;
                fail(tr("Ошибки декодирования: %1").arg(StreamDecoder::avErr(sent)));
                endFlag = true;
                break;
            }
            continue;
        }
        while (avcodec_receive_frame(video, frame) >= 0) {
            const int cap = d.maxFps;
            if (!pacer.keep(nowUs(), cap > 0 ? kUsPerSecond / cap : 0)) {
                av_frame_unref(frame);
                errors = 0;
                continue;
            }

            AVFrame *out = av_frame_alloc();
            if (!out) {
                av_frame_unref(frame);
                continue;
            }
            if (!hwName.isEmpty() && frame->format == hwFormat) {
                if (av_hwframe_transfer_data(out, frame, 0) < 0) {
                    av_frame_free(&out);
                    av_frame_unref(frame);
                    continue;
                }
                av_frame_copy_props(out, frame);
                av_frame_unref(frame);
            } else {
                av_frame_move_ref(out, frame);
            }
            if (!publishable(out->format)) {
                AVFrame *converted = toYuv420(&scaler, out);
                av_frame_free(&out);
                if (!converted) {
                    errors = 0;
                    continue;
                }
                out = converted;
            }
            const int width = out->width;
            const int height = out->height;
            d.publish(out);
            if (!gotFirstFrame.exchange(true)) {
                d.state = 1;
                d.setCodecLine(codecName, width, height, hwName);
            }
            ++framesDecoded;
            errors = 0;
            d.lastFrameUs = nowUs();
        }
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
}

void StreamSession::end()
{
    if (httpAudioThread.joinable()) {
        httpAudioStop = true;
        httpAudioThread.join();
    }
    if (decoding) {
        decoding = false;
        // A stream that ended normally shows its last queued pictures; any
        // other end drops them. A stop also cuts the former short.
        if (endOfStream && !d.stopFlag)
            queue->finish();
        else
            queue->close();
        decodeThread.join();
        if (endOfStream)
            fail(endText); // the first picture may have come out while draining
        d.frameWatch = false;
        StreamLog::write(
            QStringLiteral("%1: сессия завершена — %2; кадров: %3; выбросов при отставании: %4")
                .arg(maskedUrl(d.url),
                     d.stopFlag ? QStringLiteral("остановлено программой")
                                : d.statusText() + d.failureSuffix(),
                     QString::number(d.frameSeq.load()), QString::number(d.lagDrops.load())));
    }
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&audioFrame);
    av_buffer_unref(&hwDevice);
    if (input) {
        if (inputOpen)
            avformat_close_input(&input);
        else
            avformat_free_context(input);
        input = nullptr;
        inputOpen = false;
    }
    if (customIo) {
        av_freep(&customIo->buffer);
        avio_context_free(&customIo);
    }
    source.reset();
    playerResampler.reset();
    pcmResampler.reset();
    queue.reset();
    leading.reset();
    if (smallSlot) {
        smallSlot = false;
        HwDevices::instance().releaseSmall();
    }
    cpuStream.release();
}
