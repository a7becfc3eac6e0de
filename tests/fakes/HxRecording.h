#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// Recording files in a HiChip camera's HX record format, built at test time
// from MediaFixture's elementary streams: a stream header record, then one
// "HXVF" record per access unit 40 ms apart, each followed by an "HXAF"
// record of 40 ms of A-law sound. Knobs damage the file in the ways a card
// does.
namespace HxRecording {

constexpr int kFrameMs = 40;

struct Knobs {
    QByteArray header = "HXVS"; // the stream header record's magic; empty: none
    uint32_t firstTs = 1000;    // camera clock of the first picture, in ms
    bool audio = true;
    bool earlyAudio = false; // after the first picture, sound stamped before it
    int backwardsAt = -1;    // from this frame on the clock lies behind the first
    int garbageAt = -1;      // junk bytes before this frame
    int oversizedAt = -1;    // a record head claiming 5 MiB before this frame
};

// The access units of a raw "h264" or "hevc" file; empty with *error.
QVector<QByteArray> accessUnits(const QString &path, const QString &format, QString *error);

// The file from pictures and raw A-law sound (as much as lasts).
QByteArray build(const QVector<QByteArray> &frames, const QByteArray &alaw, const Knobs &knobs);

} // namespace HxRecording
