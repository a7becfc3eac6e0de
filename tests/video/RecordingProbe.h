#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class StreamDecoder;

// What the recording tests look at in a written file: the top-level boxes of
// an MP4, its streams, its video packets, and whether it decodes from the
// first packet on; and when a decoder opened a part.
namespace RecordingProbe {

struct Info {
    QString error; // empty when the file opened
    QString format;
    QString videoCodec;
    QString videoTag;   // four characters, e.g. "hvc1"; empty when none
    QString audioCodec; // empty without sound
    int audioRate = 0;
    int audioChannels = 0;
    double durationSeconds = 0.0;
    bool firstVideoKey = false;
    int videoPackets = 0;
    bool reordered = false;    // some video packet is presented before the one decoded ahead of it
    bool dtsIncreasing = true; // per stream, strictly
    qint64 firstVideoPts = 0;  // in the stream's time base
    qint64 minVideoPts = 0;
    double maxVideoGapSeconds = 0.0; // largest step between video timestamps in decoding order
    // The longest run of video packets whose decoding times are less than
    // kSqueezedSeconds apart: frames squeezed together (0 when none are).
    int longestSqueezedRun = 0;
    int audioPackets = 0;
    // The longest silence between one sound packet's end and the next one's
    // start, in file order and after the first kPrimingPackets, seconds.
    double maxAudioHoleSeconds = 0.0;
    // Where the stream's last packet ends (presentation time plus duration)
    // on the file's timeline, seconds; 0 without the stream.
    double videoSeconds = 0.0;
    double audioSeconds = 0.0;
    int decodedFrames = 0;
    int decodeErrors = 0;
    bool firstFrameKey = false;
    // The container's creation time, in whole seconds since the epoch; 0
    // when it names none.
    qint64 createdSeconds = 0;
};

// Video packets closer than this are squeezed together: no camera sends
// a thousand pictures a second.
constexpr double kSqueezedSeconds = 0.001;
// The AAC encoder's priming packet opens a generated clip's sound.
constexpr int kPrimingPackets = 1;

// Reads the whole file; decodes its video when decode is set.
Info inspect(const QString &path, bool decode = true);
// Types of the top-level MP4 boxes in file order ("ftyp", "moov", "mdat" …).
QStringList topLevelBoxes(const QString &path);
// A plain (not fragmented) MP4 whose index comes before its media data.
bool indexInFront(const QString &path);
// Waits until the decoder's current part file is path; the wall time of a
// part counts from there. Polls tightly, so the moment is exact to a few ms.
bool waitForPart(const StreamDecoder &decoder, const QString &path, int timeoutMs);

} // namespace RecordingProbe
