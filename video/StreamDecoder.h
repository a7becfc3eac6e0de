#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

class AudioResampler;
class OpenedFolder;
class RecordPart;
class Recorder;
class StreamSession;

// One live (or archive) stream of one URL and one transport, shared by every
// viewer through StreamManager. A connection thread opens the stream, reads it
// and reconnects with back-off for as long as the object exists; each
// connection is a StreamSession with its own decode thread.
//
// Viewers are never called back: they poll the atomic members below and the
// newest frame (latest / latestCpu), which are safe to read from any thread.
// Construction returns at once; the destructor joins the connection thread and
// may block for a network call's interrupt, so only StreamManager destroys
// decoders, on a thread of its own.
class StreamDecoder
{
public:
    struct Options
    {
        QString url;
        bool tcp = true;       // RTSP over TCP, else UDP
        bool hw = true;        // hardware decoding may be tried
        bool sub = false;      // a sub stream: fewer decoder threads
        bool playback = false; // archive/paced file: paced, no watchdogs, ends at EOF
        // Viewers counted before the first packet is read, so that none goes
        // undecoded; holds (ViewerHold) count themselves.
        int viewers = 0;
    };

    // Called on the connection thread under sinkMutex for every packet of the
    // chosen streams; must return quickly and copy what it keeps.
    using PacketSink = std::function<void(const AVFormatContext *demuxer, const AVPacket *packet,
                                          int videoIndex, int audioIndex, int sessionNo)>;
    // 16 kHz mono signed 16-bit samples, called under pcmMutex.
    using PcmSink = std::function<void(const short *samples, int count)>;
    // Per session: one for the sound output (48 kHz stereo), one for the PCM
    // sinks (16 kHz mono).
    using Resampler = AudioResampler;

    struct FrameDeleter
    {
        void operator()(AVFrame *frame) const;
    };
    using FramePtr = std::shared_ptr<AVFrame>;

    explicit StreamDecoder(const Options &options);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // Constant for the decoder's life.
    const QString url;
    const bool tcp;
    const bool hw;
    const bool sub;
    const bool playback;

    // Stop request; StreamManager sets it before handing the decoder to the
    // destroying thread. Polled by every loop and the FFmpeg interrupt.
    std::atomic<bool> stopFlag{false};

    // Read by viewers without a lock.
    // 0 connecting, 1 playing, 2 waiting to reconnect, 3 playback ended,
    // 4 stopped reconnecting (until retry).
    std::atomic<int> state{0};
    static constexpr int kPlaybackEndedState = 3;
    static constexpr int kStoppedState = 4;
    std::atomic<quint64> frameSeq{0};
    std::atomic<double> fps{0.0};
    std::atomic<int> kbps{0};
    std::atomic<double> position{-1.0};
    std::atomic<int> failures{0};
    std::atomic<int> sessionEnds{0};
    std::atomic<int> lagDrops{0};
    std::atomic<int> watchdogRestarts{0};
    std::atomic<int> sessionNo{0};
    std::atomic<bool> hasAudio{false};
    std::atomic<bool> recording{false};    // a manual recording is requested
    // When the recording's first frame was written, ms since the epoch; 0
    // while it waits for the stream (from startRecording to that frame).
    std::atomic<qint64> recordStartMs{0};
    // 0 no HTTP audio, 1 its address is being searched, 2 found and playing.
    std::atomic<int> httpAudioState{0};

    // Written by the video grid: frame-rate cap (0 none), zero-copy target
    // size (0 disables), the sound switch; viewers by ViewerHold.
    std::atomic<int> maxFps{0};
    std::atomic<int> gpuWidth{0};
    std::atomic<int> gpuHeight{0};
    std::atomic<bool> audioOn{false};
    std::atomic<int> viewers{0};

    // Status text and codec line, copied under frameMutex.
    QString statusText() const;
    QString codecInfo() const;

    // Newest frame (NV12 or planar 4:2:0 in system memory) and its sequence
    // number; null before the first frame. Survives reconnects. The returned
    // reference keeps the frame alive after newer ones are published.
    FramePtr latest(quint64 *seq = nullptr) const;
    // As latest, but a hardware frame is copied to system memory first.
    FramePtr latestCpu(quint64 *seq = nullptr) const;
    // A system-memory copy of a hardware frame; null for any other frame or
    // when the copy fails.
    static FramePtr toCpu(const AVFrame *frame);

    // Name of the first hardware decoder type that yields a device; empty
    // when none does. May create the device in the shared pool.
    static QString hwName();
    // hwName, else "нет (только CPU)".
    static QString hwSummary();
    static QString prettyCodec(AVCodecID id);
    // get_format callback: the hardware format stored in the context's opaque
    // field when offered, else the first software format.
    static AVPixelFormat pickFormat(AVCodecContext *context, const AVPixelFormat *formats);
    // FFmpeg error code as the operator's text (ErrorText::ffmpeg).
    static QString avErr(int code);

    // What measure saw of a stream; error is empty on success.
    struct Measurement
    {
        bool ok = false; // at least one video packet was read
        double fps = 0;  // video packets per second
        int kbps = 0;    // video kilobits per second
        int corrupt = 0; // video packets the demuxer flagged corrupt
        QString error;
    };
    // The RTSP transport a checked stream came over; None when the check
    // failed or the address is not RTSP's.
    enum class Transport { None, Tcp, Udp };
    // One-off checks of a stream address without a decoder; blocking, on the
    // caller's worker thread, bounded by timeoutMs through FFmpeg's interrupt.
    // They skip the connection gate. probe opens the address as a live
    // session does, over the other transport when the server refuses the one
    // asked for (tcp), and returns a one-line "OK: …" or an error text, with
    // the transport that worked in *transport (when given); measure reads the
    // video over the transport asked for only, for durationMs.
    static QString probe(const QString &url, bool tcp, int timeoutMs,
                         Transport *transport = nullptr);
    static Measurement measure(const QString &url, bool tcp, int durationMs, int timeoutMs);

    // Starts the reconnect loop again once it stopped (state 4), with a
    // fresh count of tries; nothing otherwise. Every holder of the decoder
    // sees it try again: a stopped stream held by another tile, a recording
    // or a browser comes back for all of them. GUI thread (the holders'
    // "Переподключить" and a recording started on a stopped stream).
    void retry();

    // Packet sinks get every packet of the chosen video and audio streams, PCM
    // sinks the decoded sound as 16 kHz mono; both on the connection thread,
    // in ascending id order, whether or not anybody views the stream. Ids are
    // never reused. After remove* returns the sink is never called again (a
    // call in progress finishes first), so it must not be called from inside
    // a sink of the same decoder. Any thread.
    int addSink(PacketSink sink);
    void removeSink(int id);
    int addPcmSink(PcmSink sink);
    void removePcmSink(int id);

    // Manual recording of the packets as they come, without re-encoding. The
    // connection thread opens "<base>.mp4" or "<base>.mkv" at the next video
    // key frame and a new part "<base>_часть<n>" after each reconnect. With a
    // timeFormat, base is followed by the local time of the recording's
    // first frame in that format (QDateTime::toString), which every later
    // part keeps. Each part carries the wall time of its first frame as its
    // creation time. The first part makes its folder (or opens it: through
    // its parent, a link there in a folder others may write refused), and
    // every later part goes into that same folder, held by its descriptor,
    // wherever it has been moved since. Both
    // calls close an open part at once, on the calling thread (its trailer is
    // a short write; the MP4 rewrite runs on a thread of its own), so a start
    // always begins a new file, even right after a stop, before the camera's
    // next packet. A write error closes the part at once and nothing more is
    // written until the next start, while the request (recording) stands
    // until stop. GUI thread.
    void startRecording(const QString &base, const QString &timeFormat = QString());
    void stopRecording();
    // The part file opened last (the one before, when a write error left the
    // last without video and it was removed); stays after the recording
    // ends. Any thread.
    QString recordingFile() const;
    // The parts of the recording begun by the last startRecording, in order
    // (a part removed for want of video left out), each to be found where
    // it is now, also after the rewrite; the decoder lets go of them. Any
    // thread, meant for after stopRecording.
    std::vector<std::shared_ptr<const RecordPart>> takeRecordingParts();
    // Why the current recording stopped by itself: "ошибка записи: <reason>"
    // of the first write error, or "Не удалось начать запись в <path>" for a
    // part that could not be opened; empty while neither happened. Any thread.
    QString recordingError() const;
    // True once the recording begun by startRecording has stopped writing for
    // good by itself (a write error, or a part that could not be opened),
    // until the next startRecording or stopRecording. By the time it reads
    // true, recordingFile and recordingError already hold what was saved and
    // why it ended. Any thread; cheap enough to poll from a GUI timer.
    bool recordingHalted() const;
    // Waits at most ms for finished MP4 recordings still being rewritten with
    // their index in front; returns how many still run. Used once at exit.
    static int waitFinalizers(int ms);

    // Test seam: replaces the back-off wait of the reconnect loop. The function
    // gets the decoder and the delay in ms and returns false when the decoder
    // is to stop. nullptr restores the real wait (50 ms slices on stopFlag).
    using BackoffWait = bool (*)(StreamDecoder &decoder, int delayMs);
    static void setBackoffWaitForTest(BackoffWait wait);

private:
    friend class StreamSession;

    void run();
    bool session();
    bool waitBackoff(int delayMs);
    void setStatus(const QString &text);
    // codecText "<codec> W×H" and status "<codec> WxH <hardware or CPU>".
    void setCodecLine(const QString &codec, int width, int height, const QString &hwName);
    // Makes the frame the newest one (taking ownership) and counts it.
    void publish(AVFrame *frame);

    // Resamples a decoded audio frame for the sound output (while audioOn) and
    // the PCM sinks (while there are any). Connection or HTTP audio thread.
    void deliverAudio(const AVFrame *frame, AudioResampler &out, AudioResampler &pcm);

    // Gives a packet of the chosen streams, read at arrivalUs (µs on the
    // monotonic clock), to the manual recording and the packet sinks.
    // Connection thread.
    void handOut(const AVFormatContext *demuxer, const AVPacket *packet, int videoIndex,
                 int audioIndex, qint64 arrivalUs);

    // Manual recording. recordPacket, recordSideAudio and closeRecorder run on
    // the connection thread and take recordMutex; openRecordPart and
    // closePart need it held (closePart also runs under start and stop).
    void recordPacket(const AVFormatContext *demuxer, const AVPacket *packet, int videoIndex,
                      int audioIndex, qint64 arrivalUs);
    void openRecordPart(const AVFormatContext *demuxer, const AVPacket *keyFrame, int videoIndex,
                        int audioIndex, qint64 arrivalUs);
    void recordSideAudio();
    // Logs the breaks in the source's clock that the open part bridged since
    // the last call. Needs recordMutex held.
    void logClockJumps();
    // Keeps reason as recordingError unless the recording already has one.
    void keepRecordError(const QString &reason);
    // Body of the HTTP audio thread of an MJPEG session: finds the camera's
    // audio address and plays it while the sound is wanted; ends on stop (the
    // session's) or stopFlag.
    void httpAudio(const QString &url, const std::atomic<bool> &stop);
    // Close the open part. After a write error they also keep the error,
    // log it, and halt the recording (no further part opens).
    void closeRecorder();
    void closePart();

    // Connection thread only.
    bool noVideo = false;
    // The RTSP transport a session asks for first (true: TCP): tcp's, until
    // a server refused it and the other one opened.
    bool sessionTcp = true;
    // FFmpeg's own text of the code behind the current failure status, which
    // reads in Russian, so that the log keeps what the library said; emptied
    // when a connection attempt begins.
    QString failureDetail;
    // " [FFmpeg: <failureDetail>]" for a log line, or nothing.
    QString failureSuffix() const;

    // Shared between the connection thread, the decode thread and the FFmpeg
    // interrupt callback.
    std::atomic<qint64> ioDeadline{0};
    std::atomic<bool> frameWatch{false};
    std::atomic<qint64> lastFrameUs{0};
    std::atomic<bool> hwFailed{false};
    std::atomic<bool> zeroCopyFailed{false};

    // frameMutex guards latestFrame, status, codecText and the record*
    // texts; held only for copies and swaps.
    mutable std::mutex frameMutex;
    FramePtr latestFrame;
    QString status;
    QString codecText;
    QString recordBase;     // path without extension given to startRecording
    QString recordTimeFormat; // first frame's time after recordBase; empty once it is there
    QString recordFile;     // part file opened last
    QString recordPrevious; // the part before it, which takes its place if it is removed
    QString recordError;    // see recordingError
    std::vector<std::shared_ptr<const RecordPart>> recordPartList; // see takeRecordingParts

    // recordMutex guards the recorder and its part count: the connection
    // thread holds it for each recorded packet, start and stop to close the
    // open part. Taken before frameMutex and sideMutex, never under them.
    std::mutex recordMutex;
    int recordParts = 0;
    std::unique_ptr<Recorder> recorder;
    std::shared_ptr<RecordPart> recordPart; // the open part's
    // The recording's folder, held from its first part for the later ones.
    std::shared_ptr<const OpenedFolder> recordFolder;
    qint64 httpAudioWaitUs = 0; // when a key frame first waited for the HTTP audio search
    std::atomic<bool> recordHalted{false}; // see recordingHalted

    // HTTP audio handed to the recorder, under sideMutex: each packet with
    // when the HTTP audio thread read it.
    struct SidePacket {
        AVPacket *packet;
        qint64 arrivalUs;
    };
    std::mutex sideMutex;
    AVCodecParameters *sideParams = nullptr;
    std::deque<SidePacket> sidePackets;

    // Listeners fed on the connection thread; each map under its own mutex.
    std::mutex pcmMutex;
    std::map<int, PcmSink> pcmSinks;
    int nextPcmSinkId = 1;
    std::atomic<bool> hasPcmSinks{false};
    std::mutex sinkMutex;
    std::map<int, PacketSink> sinks;
    int nextSinkId = 1;
    std::atomic<bool> hasSinks{false};

    std::thread connectionThread;
};
