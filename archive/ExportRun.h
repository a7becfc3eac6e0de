#pragma once

#include "archive/ExportJob.h"
#include "protocols/FrameSource.h"
#include "video/TimelineBridge.h"

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

// The H.264 encoders compression tries, in this order: hardware ones first.
inline constexpr const char *kH264Encoders[] = {"h264_nvenc",  "h264_qsv", "h264_amf",  "libx264",
                                                "libopenh264", "h264_mf",  "h264_vaapi"};

// One run of an ExportJob on its worker thread: every FFmpeg object of the
// run, released together by the destructor. Opening, the packet loop and the
// end live in ExportRun.cpp, the compression branch in ExportRunEncode.cpp.
// Worker thread only.
class ExportRun {
public:
    explicit ExportRun(ExportJob &job);
    ~ExportRun();
    ExportRun(const ExportRun &) = delete;
    ExportRun &operator=(const ExportRun &) = delete;

    // The whole export: empty on success, else the message.
    QString exec();

private:
    QString openInput();
    QString openSource(QString *url, AVDictionary **options);
    QString openOutput();
    QString loop();
    // One packet read: dropped, written or compressed. False ends the loop
    // (past the period, the real-time end, or *error set).
    bool takePacket(AVPacket *taken, qint64 startMs, QString *error);
    // Moves a packet of the period across FFmpeg's timestamp wrap and any
    // break back in the source's clock (a recorder's playback whose times
    // start again), and logs the break.
    void bridgeClock(AVPacket *taken, bool isVideo);
    QString finish(QString loopError);
    void reportPosition(qint64 startMs);
    bool writeCopied(AVPacket *packet, int outIndex);
    void makeMonotonic(AVPacket *packet, int outIndex);
    // Writes a packet of output stream outIndex, timed in its time base;
    // a video packet written extends writtenEndUs.
    bool writePacket(AVPacket *packet, int outIndex);
    void closeOutput();

    // Compression branch.
    QString openVideoEncoder();
    QString probeFrameSize();
    QString openEncoder(const ExportJob::VideoPlan &plan);
    bool openAudioEncoder();
    void releaseAudio();
    QString encodeVideo(AVPacket *packet);
    QString encodeFrame(AVFrame *frame);
    bool writeEncoded(AVCodecContext *encoder, int outIndex);
    QString encodeAudio(AVPacket *packet, qint64 relativeUs);
    bool drainAudioQueue(bool all);
    bool flushCompression();

    QString tr(const char *text) const;
    // The claimed file no longer at its name.
    QString replacedText() const;

    ExportJob &job;
    const ExportRequest &request;

    AVFormatContext *input = nullptr;
    bool inputOpen = false;
    AVFormatContext *output = nullptr;
    AVIOContext *outputIo = nullptr; // over the claimed file's descriptor
    AVPacket *packet = nullptr;
    AVPacket *encoded = nullptr;
    AVFrame *decoded = nullptr;
    AVFrame *scaled = nullptr;
    AVFrame *sound = nullptr;
    AVCodecContext *videoDecoder = nullptr;
    AVCodecContext *videoEncoder = nullptr;
    AVCodecContext *audioDecoder = nullptr;
    AVCodecContext *audioEncoder = nullptr;
    SwsContext *scaler = nullptr;
    SwrContext *resampler = nullptr;
    AVAudioFifo *queue = nullptr;
    AVIOContext *customIo = nullptr;
    std::unique_ptr<FrameSource> source;

    qint64 offset = 0;
    bool seekAfterOpen = false;
    int videoIn = -1;
    int audioIn = -1;
    int audioOut = -1;
    bool mp4 = false;
    bool copyAudio = false;
    qint64 lastDts[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    qint64 baseUs = AV_NOPTS_VALUE;
    TimelineBridge sourceClock{2, false}; // 0 the video, 1 the sound
    double position = 0;
    qint64 effectiveUs = 0;
    // Where the video written so far ends (its last frame's time plus its
    // duration), in microseconds from the start of the file.
    qint64 writtenEndUs = 0;

    int sourceWidth = 0;
    int sourceHeight = 0;
    int scalerWidth = 0;
    int scalerHeight = 0;
    AVPixelFormat scalerFormat = AV_PIX_FMT_NONE;
    qint64 lastVideoPts = AV_NOPTS_VALUE;
    qint64 frameDurationMs = 0;
    QString encoderLabel;
    qint64 sampleCounter = AV_NOPTS_VALUE;
};
