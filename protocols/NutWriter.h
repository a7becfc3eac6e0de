#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>

struct AVFormatContext;
struct AVIOContext;

// An in-memory NUT muxer for vendor sources that re-mux camera frames: the
// streams are declared, the header written, then packets with millisecond
// timestamps; every write is flushed at once to the sink. Owned and used by
// one thread.
class NutWriter {
public:
    // Receives the muxed bytes; returns the count taken or a negative
    // FFmpeg error, which fails the write under way.
    using Sink = std::function<int(const uint8_t *data, int size)>;

    explicit NutWriter(Sink sink);
    ~NutWriter();
    NutWriter(const NutWriter &) = delete;
    NutWriter &operator=(const NutWriter &) = delete;

    // Stream declarations before begin; each returns the stream's index, or
    // -1 when FFmpeg cannot add it. Time base 1/1000.
    int addVideo(int codecId, int width, int height);
    int addAudio(int codecId, int sampleRate, int channels, int bitsPerCodedSample, int blockAlign);
    // Writes the header; false (and nothing usable) when it fails.
    bool begin();
    bool isOpen() const { return m_open; }
    // One packet; pts and duration in milliseconds. False when the muxer
    // or the sink fails.
    bool write(int stream, const QByteArray &payload, int64_t ptsMs, int64_t durationMs, bool key);
    // Writes the trailer; the writer is closed afterwards.
    void finish();

private:
    bool prepare();
    void release();

    Sink m_sink;
    AVFormatContext *m_context = nullptr;
    AVIOContext *m_io = nullptr;
    bool m_open = false;
};
