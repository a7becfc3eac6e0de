#pragma once

#include <QByteArray>

#include <cstdint>

namespace HiChip {

// The HX records of a memory-card recording, read as its bytes arrive. Each
// record starts with a 16-byte header: four letters, the payload length and
// a millisecond stamp (little-endian). "HXVS" and "HXVT" name the picture
// codec (H.264, H.265) and carry nothing; "HXVF" holds one Annex B picture,
// "HXAF" sound behind a 4-byte header of its own. Bytes that start no known
// record, and records that claim more than 4 MiB, are skipped up to the next
// "HX". One reader per file; not thread-safe.
class RecordReader {
public:
    struct Record {
        enum Kind { H264, Hevc, Video, Audio };
        Kind kind = Video;
        QByteArray payload;
        uint32_t ts = 0;
    };

    // Appends bytes of the file.
    void append(const char *data, int size);
    // The next whole record; false when more bytes are needed.
    bool next(Record *record);
    // Starts a new file.
    void reset();
    // Bytes held that no record has taken yet.
    int buffered() const { return buffer.size() - pos; }

private:
    QByteArray buffer;
    int pos = 0;
};

} // namespace HiChip
