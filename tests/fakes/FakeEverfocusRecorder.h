#pragma once

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QPair>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>

// An EverFocus recorder's CGI side on a FakeHttpServer (set its Basic or
// Digest login through http()):
// - Live.cgi: register_stream hands out 32-hex stream ids (or `session`
//   when set, or a non-id while `liveIds` is false); stream_ctrl with
//   action=start streams the frames of the masked channels at `fps`,
//   framed from an H.264 test clip cut into access units; stream_ctrl
//   without action changes an open stream's mask, confirmed with
//   "<result>1</result>" or refused. `busy` and `streamLimit` answer a start
//   with an HTML page; dropLive and `hangLive` break open streams.
// - Playback.cgi: start_time is answered from `recorded` (the next recorded
//   second, frames of the masked channel from there to the interval's end)
//   or `answerAt`; nothing follows: an empty body.
// - DvrInfo.xml with `clock`, search/Search.cgi with `events`.
// "/" answers 401 with a Digest challenge naming `realm`, as the device
// probe reads it. Test thread only; clients run on other threads.
class FakeEverfocusRecorder {
public:
    FakeEverfocusRecorder();
    ~FakeEverfocusRecorder();

    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0)
    {
        return m_http.listen(address, port);
    }
    FakeHttpServer &http() { return m_http; }
    quint16 port() const { return m_http.port(); }
    QString host() const { return m_http.host(); }

    // Cuts the test clip into frames; false with the reason when ffmpeg
    // cannot make it. Needed before any stream is served.
    bool prepareClip(QString *why);
    int clipFrames() const;
    // The clip's access units and their key flags, in order.
    QVector<QPair<QByteArray, bool>> clip() const;

    // ---- Frame format, also for hand-made parser fixtures ----
    struct FrameSpec {
        int channel = 1; // 1-based
        bool key = true;
        qint64 ms = 0;   // recorder clock
        QSize size{320, 240};
        int type = 0x20;
        bool trailer = false;   // a 32-byte trailer follows the payload
        int blockBytes = 65536; // payload per block
    };
    static QByteArray frame(const FrameSpec &spec, const QByteArray &payload);

    // ---- Live.cgi ----
    QByteArray session;        // when set, register_stream's whole body
    bool liveIds = true;       // false: register_stream answers a non-id
    int fps = 25;
    qint64 liveClockMs = 1700000000000; // recorder time of a live stream's first frame
    int padBytes = 0;          // zero bytes after each live picture (bigger frames)
    bool busy = false;         // every start answered with the busy page
    int streamLimit = 2;       // open live streams; one more is answered busy
    bool refuseChanges = false;
    bool hangLive = false;     // open streams send nothing more
    void dropLive();           // closes every open live stream
    int liveOpen() const;      // live streams open now
    int liveStarts() const;    // stream starts served with video
    QVector<unsigned> startMasks() const; // masks of every start, in order
    QVector<unsigned> maskChanges() const; // masks asked for on open streams

    // ---- Playback.cgi ----
    QVector<QPair<qint64, qint64>> recorded; // recorder seconds, inclusive, sorted
    QHash<qint64, qint64> answerAt; // asked start -> first frame's second (-1: nothing)
    int playbackSpeed = 8;          // frames sent this many times faster than real time
    unsigned otherChannels = 0;     // mask of channels whose frames come along as well
    bool playbackBusy = false;
    QVector<qint64> busyAt;         // asked starts answered with the busy page
    int playbackStarts() const;

    // ---- DvrInfo.xml and Search.cgi ----
    qint64 clock = 0; // 0: DvrInfo.xml has no cur_time
    struct Event {
        qint64 from;
        qint64 to;
        int channel;
        int condition; // 1 alarm, 16 motion
    };
    QVector<Event> events;

    QString realm = QStringLiteral("ECOR264-16X1"); // empty: no realm

private:
    struct State;
    FakeHttpServer::Streamed live(const FakeHttpServer::Request &request);
    FakeHttpServer::Streamed playback(const FakeHttpServer::Request &request);
    QString newId();

    std::shared_ptr<State> m_state;
    FakeHttpServer m_http;
};
