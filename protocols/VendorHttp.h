#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavutil/error.h>
}

struct AVIOContext;

// FFmpeg's HTTP client as every vendor adapter uses it: an interrupt record
// (deadline and cancel flag), the user agent "ORV.CAM Viewer", a "timeout" in
// microseconds, "tls_verify" for https addresses, and chunked reading of a
// body up to a cap. It hands back FFmpeg's error code; each adapter turns
// codes into texts of its own. Blocking, reentrant, callable from any thread.
namespace VendorHttp {

// What FFmpeg's interrupt callback tests while a request blocks. Lives as
// long as the I/O context it was given to.
struct Interrupt {
    int64_t deadlineUs = 0; // on av_gettime_relative's clock; 0: none
    const std::atomic<bool> *cancel = nullptr;
    const std::atomic<bool> *quit = nullptr; // a second flag, for a source's own stop

    bool fired() const;
    static int callback(void *opaque); // opaque: the Interrupt
};

struct Options {
    int64_t timeoutUs = 0;  // FFmpeg's "timeout"; 0: not set
    bool trust = false;     // https only: "tls_verify" 0 instead of 1
    bool userAgent = true;  // false: no "user_agent" option at all
    int chunkBytes = 16384; // size of each read
    int capBytes = 8388607; // a body that grows past it is no answer (kTooLarge)
    bool noReconnect = false; // sets FFmpeg's "reconnect" to 0 explicitly
};

struct Body {
    QByteArray data; // null when the request failed
    int code = 0;    // FFmpeg's code of the failed opening or read; 0 on success
};

// Opens url for reading; null with *code on failure. The caller reads and
// closes it (avio_closep).
AVIOContext *open(const QString &url, const Options &options, Interrupt *interrupt, int *code);

// The code of a request whose body grew past capBytes: reading stops there,
// and what came is only the beginning of the answer, so it is none.
constexpr int kTooLarge = FFERRTAG('V', 'B', 'I', 'G');

// The whole body of url. A body that grows past capBytes fails the request
// with kTooLarge, and a read that fails after opening (the peer broke off,
// the interrupt fired) with its code: part of a body is no answer, whatever
// cut it.
Body get(const QString &url, const Options &options, Interrupt *interrupt);

// "ответ <whose> больше <n> МиБ" for kTooLarge, with whose in the genitive
// ("камеры", "сервера") and n the cap in whole MiB, rounded up.
QString tooLargeText(const QString &whose, int capBytes);

// A query value: the text's UTF-8 percent-encoded, only letters, digits,
// "-", ".", "_" and "~" left as they are.
QString encoded(const QString &text);

} // namespace VendorHttp
