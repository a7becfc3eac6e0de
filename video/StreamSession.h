#pragma once

#include "protocols/Trassir.h"
#include "video/DecoderThreads.h"
#include "video/TimelineBridge.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

struct AVBufferRef;
struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
class AudioResampler;
class FrameSource;
class LeadingKeyTimes;
class PacketQueue;
class StreamDecoder;

// One connection of a StreamDecoder: passes the connection gate, resolves
// vendor pseudo-addresses, opens and analyses the input, sets up the video
// decoder (hardware when it may and can), then reads packets into the
// PacketQueue of its decode thread until the stream ends, fails, stalls or the
// decoder stops.
//
// Threads: constructed, run and destroyed on the decoder's connection thread;
// the decode thread it starts shares the queue, the first-frame and end flags
// and the frame counter, and is joined before run returns.
class StreamSession
{
public:
    static constexpr qint64 kIoTimeoutUs = 15000000;

    explicit StreamSession(StreamDecoder &decoder);
    ~StreamSession();
    StreamSession(const StreamSession &) = delete;
    StreamSession &operator=(const StreamSession &) = delete;

    // The whole session; true when it published a frame, or saw video while
    // nobody was viewing.
    bool run();

    // FFmpeg interrupt callback; opaque is the decoder.
    static int interruptCb(void *opaque);
    // Demuxer options for every input opened by URL (RTSP over TCP or UDP);
    // the stream checks (probe, measure) use them as they are.
    static AVDictionary *rtspOptions(bool tcp);
    // rtspOptions for a session's input, which keeps the packets read while
    // it is analysed (no "nobuffer"), so that a stream starts at its first key
    // frame; a live one's analysis stops at its first frames ("fpsprobesize"
    // 0, "max_ts_probe" 1), so little is read ahead of the live edge. Plus
    // what an archive start point needs: "playback_clock" when the RTSP
    // demuxer has it (no seek then), else "initial_pause" with a seek after
    // opening (*seek true).
    static AVDictionary *inputOptions(bool tcp, bool playback, qint64 offset, const QString &clock,
                                      bool clockOption, bool *seek);
    // Test seam: the durations of the two frame watchdogs (10 s without a new
    // frame, 20 s of packets without any frame). Values <= 0 restore them.
    static void setWatchdogsForTest(qint64 noNewFrameUs, qint64 noFirstFrameUs);
    static qint64 noNewFrameUs();
    static qint64 noFirstFrameUs();

private:
    bool open();
    // Opens the input at an address with rtspOptions' transport of the
    // decoder's session; an RTSP server that refuses it gets the other one,
    // and the decoder keeps to the one that opened (StreamSessionTransport.cpp).
    int openUrl(const QString &working, const QByteArray &whitelist);
    int openUrlOver(const QString &working, const QByteArray &whitelist, bool tcp);
    int openCustomIoInput();
    bool openFrameSource();
    bool openVideoDecoder();
    void openAudioDecoder();
    void decodeAudio(const AVPacket *audioPacket);
    void startDecoding();
    void readLoop();
    void handOut(const AVPacket *read, qint64 arrivalUs);
    bool watchdogsFire(bool &wasWatching);
    bool noNewFrameFired();
    void queueVideo(AVPacket *packet, bool &wasWatching);
    void pace(const AVPacket *packet);
    void updateStatistics();
    void decodeLoop();
    void end();
    void fail(const QString &text);
    // The operator's text of an FFmpeg code; FFmpeg's own goes to the
    // decoder's failureDetail for the log. Connection thread only.
    QString codeText(int code);
    void failOpen(int code);

    StreamDecoder &d;

    AVFormatContext *input = nullptr;
    bool inputOpen = false;
    AVPacket *packet = nullptr;
    AVCodecContext *video = nullptr;
    AVCodecContext *audio = nullptr; // null: the session's sound is ignored
    AVFrame *audioFrame = nullptr;
    std::unique_ptr<AudioResampler> playerResampler; // 48 kHz stereo for the sound output
    std::unique_ptr<AudioResampler> pcmResampler;    // 16 kHz mono for the PCM sinks
    AVBufferRef *hwDevice = nullptr;
    AVIOContext *customIo = nullptr;
    std::unique_ptr<FrameSource> source;
    Trassir::Resolved resolved;
    QString openedUrl; // the address asked for after resolving: whose server gives statuses
    qint64 offset = 0;
    QString clock;
    bool seekAfterOpen = false;
    bool transportsRefused = false; // the RTSP server took neither TCP nor UDP
    int videoIndex = -1;
    int audioIndex = -1;
    AVPixelFormat hwFormat = AV_PIX_FMT_NONE;
    QString hwName;
    QString codecName;
    bool smallSlot = false;
    DecoderThreads::Hold cpuStream; // the video decoder is on the CPU

    // Times the stream's first key frame for the recorder and the packet
    // sinks; the decoder gets it at once, as read.
    std::unique_ptr<LeadingKeyTimes> leading;
    std::unique_ptr<PacketQueue> queue;
    std::thread decodeThread;
    // HTTP audio of an MJPEG camera; stopped and joined by end().
    std::thread httpAudioThread;
    std::atomic<bool> httpAudioStop{false};
    bool decoding = false;
    bool endOfStream = false; // the input ended normally: decode what is queued
    QString endText;          // its status, set again once the last pictures are out
    std::atomic<bool> gotFirstFrame{false};
    std::atomic<bool> endFlag{false};
    std::atomic<qint64> framesDecoded{0};

    // Statistics window and pacing, reader only.
    qint64 startUs = 0;
    qint64 videoPackets = 0;
    qint64 windowStartUs = 0;
    qint64 windowBytes = 0;
    qint64 windowFrames = 0;
    bool paced = false;
    qint64 mediaBaseUs = 0;
    qint64 wallBaseUs = 0;
    // A playback whose clock starts again (from one file of an archive to
    // the next) goes on from where it was, in pacing and position; a step
    // forward is a gap in the archive and stays.
    TimelineBridge paceClock{1, false};
};
