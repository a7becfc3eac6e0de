#pragma once

#include "core/CreatedFile.h"
#include "video/TimelineBridge.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

// One part file of a manual recording: demuxed packets copied without
// re-encoding into a fragmented MP4 (H.264/HEVC with AAC or no sound) or else
// Matroska, with timestamps rebased on the opening key frame and decoding
// timestamps kept strictly increasing per stream. FFmpeg's timestamp wrap
// is taken back out, and a break in the source's clock (a jump back, or
// forward past the time that passed) is bridged (TimelineBridge, live),
// video and sound together: the file goes on at the packets' own spacing
// and drops nothing for it.
//
// The file starts at the key frame's decoding time, so with B-frames the key
// frame itself is kept and the file starts decodable; video presented before
// the key frame (leading B-frames of an open GOP) is dropped, and the small
// start offset that results stays in the file.
//
// A write error (disk full, file size limit) is kept, and from then on
// nothing more is written: finish still closes what was written, which plays
// up to the last whole fragment; a file that holds no whole video key frame
// by then is removed instead.
//
// The file is made new under a free name (CreatedFile: never a file or link
// already there) and FFmpeg writes to its descriptor, never to a path.
//
// Threads: used by one thread only (the decoder's connection thread).
class Recorder {
public:
    static constexpr int kVideoTimeBase = 90000;
    static constexpr int kFallbackAudioRate = 8000;

    // MP4 holds H.264 or HEVC with AAC or no sound (AV_CODEC_ID_NONE).
    static bool fitsMp4(AVCodecID video, AVCodecID audio);
    // base, "_часть<parts + 1>" from the second part on, ".mp4" or ".mkv".
    static QString partPath(const QString &base, int partsOpened, bool mp4);

    // Makes the file at path, or at "<name> (2).<ext>" and so on when
    // something is there already (path() tells), for the given streams:
    // first with the audio when its parameters name a codec, then, when that
    // fails, without it. Null when both fail, with why in *error (when
    // given); nothing is left on disk then. audioFromSide marks audio that
    // comes separately (writeSide) instead of from the demuxer. A valid
    // created (the wall time of the first frame) becomes the file's
    // creation time. folder: path's folder, held already (by an earlier
    // part); without it the folder is opened as CreatedFile::create does.
    static std::unique_ptr<Recorder> open(const QString &path, const AVCodecParameters *video,
                                          const AVCodecParameters *audio, bool audioFromSide,
                                          const QDateTime &created = QDateTime(),
                                          QString *error = nullptr,
                                          std::shared_ptr<const OpenedFolder> folder = nullptr);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Arrival time of a packet that was read just now.
    static constexpr qint64 kArrivedNow = -1;

    // The wrap bits (AVStream::pts_wrap_bits) of the source stream written
    // to output stream index; without a call its times never wrap.
    void setSourceWrap(int index, int wrapBits);
    // The key frame that opens the part, read at arrivalUs (µs on the
    // monotonic clock); everything decoded before it, and video presented
    // before it, is not written. Call once, before writing.
    void setStart(const AVPacket *keyFrame, AVRational timeBase, qint64 arrivalUs = kArrivedNow);
    // Writes a clone of a demuxed packet to output stream index (nothing for
    // -1). frameDuration (in timeBase, 0 unknown) stands in for a missing
    // video packet duration. arrivalUs: when the packet was read, which
    // tells a pause of the camera from a jump of its clock. False on a
    // write error, and after one.
    bool write(const AVPacket *packet, AVRational timeBase, int index, qint64 frameDuration = 0,
               qint64 arrivalUs = kArrivedNow);
    // Writes separately received audio whose pts and duration are in
    // microseconds on the recording's clock, read at arrivalUs. False on a
    // write error, and after one.
    bool writeSide(const AVPacket *packet, qint64 arrivalUs = kArrivedNow);
    // Writes the trailer and closes the output. Returns the file when it is a
    // fragmented MP4 to be rewritten by RecordFinalizer, else null (also when
    // a write error left no video and the file was removed: removed()).
    std::unique_ptr<CreatedFile> finish();
    bool removed() const { return fileRemoved; }
    // FFmpeg error code of the first failed write (packets or trailer); 0
    // while every write succeeded.
    int writeError() const { return failure; }

    int videoIndex() const { return video; }
    int audioIndex() const { return audio; }
    bool sideAudioUsed() const { return fromSide; }
    bool isMp4() const { return mp4; }
    QString path() const { return filePath; }
    // Where the file is, to be found after finish too.
    FilePlace place() const { return file.place(); }
    // Its folder, held.
    std::shared_ptr<const OpenedFolder> folder() const { return file.folder(); }
    // The breaks in the source's clock bridged since the last call, by
    // output stream index (videoIndex, audioIndex).
    std::vector<TimelineBridge::Jump> takeJumps() { return bridge.takeJumps(); }

private:
    Recorder();
    // One try at writing the header into the recorder's file; false leaves
    // the file empty.
    bool attempt(bool mp4, const AVCodecParameters *video, const AVCodecParameters *audio,
                 const QDateTime &created);
    bool writeRebased(AVPacket *clone, int index, qint64 ptsUs, qint64 dtsUs);
    bool fail(int code);

    AVFormatContext *output = nullptr;
    AVIOContext *io = nullptr; // over file's descriptor
    CreatedFile file;
    QString filePath; // as made, also once finish has handed the file on
    bool fileRemoved = false;
    bool mp4 = false;
    int video = -1;
    int audio = -1;
    bool fromSide = false;
    int failure = 0;                // first write error, see writeError
    qint64 startUs;                 // decoding time of the opening key frame, µs
    qint64 keyPtsUs;                // its presentation time, µs
    qint64 lastDts[2];              // per output stream, in its time base
    int wrapBits[2];                // of the source streams, by output stream index
    TimelineBridge bridge{2, true}; // by output stream index
};
