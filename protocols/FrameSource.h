#pragma once

#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// A blocking pull source of bytes that FFmpeg demuxes through a custom I/O
// context: the vendor streams behind "xmeye://", "hichip://" and
// "everfocus://" pseudo-addresses, whose frames vendor code re-muxes into a
// byte stream FFmpeg can read ("nut", raw "h264" or "hevc").
//
// Use (one source per stream session, never restarted): create, start,
// waitHeader, then an AVIOContext whose opaque is the source and whose read
// callback is readCb; destroy the source only after the input and the I/O
// context are gone. start, waitHeader, read and the destructor run on the
// thread that owns the session; readCb runs there inside FFmpeg calls. The
// implementation fetches on a thread of its own behind its own mutex.
class FrameSource {
public:
    virtual ~FrameSource();

    // Parses the pseudo-address and begins fetching; false with a user-facing
    // text in *error when it cannot. Stores the stop pointer in `stop`; the
    // flag it points to must outlive the source.
    virtual bool start(const QString &url, std::atomic<bool> *stopFlag, QString *error) = 0;
    // Blocks until enough data has arrived to open the stream, at most
    // timeoutMs or until the stop flag is set; true when data is ready.
    virtual bool waitHeader(int timeoutMs, std::atomic<bool> *stopFlag) = 0;
    // FFmpeg input format name of the bytes: "nut", "h264" or "hevc".
    virtual QString codec() const = 0;
    // Nominal frame rate, handed to the demuxer as its "framerate" option.
    virtual int fps() const = 0;
    // Blocks until bytes are there and copies at most size of them; returns
    // the count, or AVERROR_EOF at the end of the stream, on stop, or when no
    // data came within the implementation's wait. Never returns 0.
    virtual int read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag) = 0;
    // The failure that ended the stream; empty by default.
    virtual QString lastError() const;
    // Picture size when known; invalid (-1 x -1) by default.
    virtual QSize frameSize() const;

    // True for "xmeye://", "hichip://" and "everfocus://" addresses
    // (case-sensitive prefixes).
    static bool isPseudo(const QString &url);
    // True for "everfocus://" addresses whose path begins with "/live/"; every
    // other pseudo-address is an archive stream.
    static bool isLive(const QString &url);
    // Vendor name for status texts: "CamHi", "EverFocus" or "XMeye". Meant
    // for pseudo-addresses only.
    static QString title(const QString &url);
    // The implementation for a pseudo-address, constructed only (nothing is
    // fetched before start); null for any other address.
    static std::unique_ptr<FrameSource> create(const QString &url);
    // Read callback of the custom I/O context; opaque is the FrameSource.
    // Returns read()'s result with the source's stored stop pointer.
    static int readCb(void *opaque, uint8_t *buffer, int size);

    // Test seam: a factory asked first by create; a null result falls through
    // to the vendor table. Lets tests put a file-backed source behind a
    // pseudo-address. An empty function removes it. Thread-safe.
    using Factory = std::function<std::unique_ptr<FrameSource>(const QString &url)>;
    static void setFactoryForTest(Factory factory);

    // The caller's stop flag given to start; may be null.
    std::atomic<bool> *stop = nullptr;
};
