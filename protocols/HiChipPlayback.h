#pragma once

#include "protocols/ByteRing.h"
#include "protocols/FrameSource.h"
#include "protocols/HiChip.h"
#include "protocols/HiChipRecords.h"
#include "protocols/NutWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QVector>

#include <atomic>
#include <memory>
#include <thread>

namespace HiChip {

// Plays a "hichip://" archive interval as one NUT stream at 25 fps: finds
// the card's recordings that overlap it, downloads them one after another,
// reads their HX records (RecordReader) and re-muxes the frames, picture and sound.
// start and waitHeader run on the caller's thread, read on the decoder's;
// the downloads, parsing and muxing run on the playback's own thread, which
// alone owns the members below `quit`. They meet in `ring`.
class Playback : public FrameSource {
public:
    // One packet on its way to the muxer; ts in ms from `from`.
    struct Pkt {
        bool audio = false;
        QByteArray data;
        int64_t ts = 0;
        bool key = false;
    };

    Playback();
    ~Playback() override;

    bool start(const QString &url, std::atomic<bool> *stopFlag, QString *error) override;
    bool waitHeader(int timeoutMs, std::atomic<bool> *stopFlag) override;
    QString codec() const override;
    int fps() const override;
    int read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag) override;
    // The muxed bytes waiting for the reader, and how many the fetching
    // thread holds before it waits for room.
    size_t buffered() const { return ring.size(); }
    size_t bufferLimit() const { return ring.limit(); }

private:
    enum class Step { Go, End };

    void loop();
    bool fetch(const File &file, int64_t skipMs);
    Step parse(int64_t startMs, int64_t skipMs);
    Step frame(const QByteArray &payload, uint32_t ts, int64_t startMs, int64_t skipMs);
    void audio(const QByteArray &payload, uint32_t ts, int64_t startMs);
    Step emitPkt(Pkt pkt);
    void writePkt(const Pkt &pkt);
    bool openMuxer();
    void closeMuxer();
    int write(const uint8_t *data, int size);

    QString base;
    QVector<File> files;
    QDateTime from;
    QDateTime to;
    std::thread reader;
    std::atomic<bool> quit{false};
    ByteRing ring; // the muxed stream, with the header-ready and ended facts

    // Owned by the reader thread.
    QString videoCodec;
    bool started = false;
    bool hasAudio = false;
    int64_t firstTs = -1;
    RecordReader records;
    QVector<Pkt> pending;
    int64_t pendingBytes = 0;
    std::unique_ptr<NutWriter> muxer;
    int videoIndex = -1;
    int audioIndex = -1;
    int64_t lastTs[2] = {-1, -1}; // video, audio
};

} // namespace HiChip
