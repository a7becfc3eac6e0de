#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <atomic>
#include <functional>

struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;

// Sound of cameras that send video as MJPEG over HTTP and offer their audio at
// a separate address of the same camera. Candidates are always paths on the
// camera's own scheme, host and port (the camera's credentials go only to the
// camera). Blocking calls on the caller's thread, bounded by time-outs and the
// stop flag; the per-host search cache is shared by all threads.
namespace HttpAudio {

// True for an opened MJPEG-over-HTTP stream ("mpjpeg" demuxer) without sound.
bool applies(const AVFormatContext *ctx, const QString &url, int audioIndex);

// The audio address (path and query) of the camera behind url; empty when
// none was found or the search was stopped. *logIt is set when a search was
// made (not for cache answers); *detail gets what was tried. A found address
// is kept for the process, a miss for 600 s, per host and port.
QString find(const QString &url, const std::atomic<bool> &stop, bool *logIt, QString *detail);

// Plays the audio address of the camera: onParams once with the sound's
// parameters, then onPacket for each packet, time-stamped in µs on the wall
// clock, until stop, !wanted() or the end. False only when it could not be
// opened. wanted is also polled by the FFmpeg interrupt.
bool play(const QString &url, const QString &audio, const std::atomic<bool> &stop,
          const std::function<bool()> &wanted, const std::function<void(const AVCodecParameters *)> &onParams,
          const std::function<void(AVPacket *)> &onPacket);

// What one camera page offers, read from its text: audio candidates and
// further pages to look at (at most 30), both as paths (and queries) on the
// camera, each once. page is the page's own path, camera the camera's
// address.
struct PageRefs {
    QStringList candidates;
    QStringList pages;
};
PageRefs scanPage(const QString &text, const QString &page, const QUrl &camera);

// The camera's address with its path and query replaced by pathAndQuery.
QUrl withPath(const QUrl &base, const QString &pathAndQuery);

// Test seams: the monotonic clock in µs used by the cache (nullptr restores
// the real one), and emptying the cache.
void setClockForTest(qint64 (*clock)());
void clearCacheForTest();

} // namespace HttpAudio
