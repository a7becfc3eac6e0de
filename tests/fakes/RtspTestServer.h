#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <QtGlobal>

// A real RTSP peer for tests: a GStreamer RTSP server (tests/fakes/rtsp_server.py,
// run with Debian's /usr/bin/python3) listening on 127.0.0.1, serving TCP and UDP.
//
// Mounts: "/h264" (640x360, 25 fps, a key frame every 25 frames), "/h264aac"
// (the same with AAC sound), "/hevc" (H.265), "/auth" (H.264 behind Digest
// auth, kUser / kPassword; 401 without them), "/audio" (AAC only),
// "/h264bframes" (H.264 with B-frames), "/h264pcma" (H.264 with G.711 A-law),
// "/h264longgop" ("/h264" with a key frame every 250 frames, 10 s; each
// client's stream starts with one), "/h264rich" (1280x720 noise at about
// 8 Mb/s), "/h264heavy" (1920x1080 noise at about 18 Mb/s).
//
// Usage:
//     RtspTestServer rtsp;
//     QString why;
//     if (!rtsp.start(&why))
//         QSKIP(qPrintable(why));          // no GStreamer here
//     decoder opens rtsp.url("/h264") or rtsp.url("/auth", RtspTestServer::kUser,
//                                                  RtspTestServer::kPassword);
//     rtsp.stop();                          // the camera goes away
//     rtsp.restart();                       // and comes back on the same port
//
// Lifetime is bounded three ways: the destructor kills the server, the script
// exits by itself after lifetimeSeconds, and it exits when its standard input
// closes (the test process died). Not thread-safe: use it from the test's
// thread; the decoders under test may run anywhere.
class RtspTestServer {
public:
    static constexpr const char *kUser = "admin";
    static constexpr const char *kPassword = "s3cret";
    static constexpr int kDefaultLifetimeSeconds = 180;

    // The lower transports an extra mount accepts; MulticastOnly refuses
    // both TCP and unicast UDP (461 to each SETUP that asks for one).
    enum class Lower { Any, TcpOnly, UdpOnly, MulticastOnly };

    explicit RtspTestServer(int lifetimeSeconds = kDefaultLifetimeSeconds);
    ~RtspTestServer();
    RtspTestServer(const RtspTestServer &) = delete;
    RtspTestServer &operator=(const RtspTestServer &) = delete;

    // Before the first start: listen on this loopback address (default
    // 127.0.0.1) and port (default 0: a free one) instead.
    void setAddress(const QString &address) { address_ = address; }
    void setPort(quint16 port) { port_ = port; }
    // Before start: a further mount at path serving what the fixed mount
    // `like` serves ("/h264", "/auth", "/audio", ...; behind "/auth" it asks
    // for the same credentials), over the given lower transports only.
    void addMount(const QString &path, const QString &like, Lower lower = Lower::Any);

    // Before start: a recorder's playback at exactly this path (say
    // "/cam/playback" or "/Streaming/tracks/101"): kRecordingSeconds of
    // H.264, then the stream ends. The query is free.
    static constexpr int kRecordingSeconds = 3; // the script's RECORDING_SECONDS
    void addRecordingMount(const QString &path);
    // Before start: a recording at path that plays the H.264 or H.265 of
    // the Matroska file in real time and starts where a PLAY's range asks.
    void addRecordingFileMount(const QString &path, const QString &file);
    // Before start: a mount at path serving what the fixed mount `like`
    // serves ("/h264aac", ...) whose RTP clock jumps while it plays: at each
    // jump's `at` seconds into a client's session every stream's timestamps
    // move `by` seconds (below 0: back), the sequence numbers running on.
    // It sends no sender reports, so a client cannot map the jumps away.
    struct ClockJump {
        double at;
        double by;
    };
    void addClockJumpMount(const QString &path, const QString &like,
                           const QVector<ClockJump> &jumps);
    // Every address a client asked to DESCRIBE since the first start, query
    // included, in order.
    QStringList requests() const;

    // Starts the server and waits until its port answers. The first start takes
    // a free port; later starts reuse it. False with a reason when the server
    // cannot run here (missing GStreamer parts) or did not come up.
    bool start(QString *error = nullptr);
    // Kills the server at once (a camera that drops off the network).
    void stop();
    // stop, then start on the same port.
    bool restart(QString *error = nullptr);

    bool isRunning() const;
    // How often the server crashed and was started again on its own since
    // start (a GStreamer fault seen under load), counted once it listens
    // again. Clients connected then saw a drop that is not theirs: a test
    // that counts failures allows for it.
    int crashes();
    quint16 port() const { return port_; }
    // "rtsp://[user:password@]<address>:<port><mount>"; mount begins with "/".
    QString url(const QString &mount, const QString &user = QString(),
                const QString &password = QString()) const;

private:
    bool waitForPort(quint16 port, int timeoutMs) const;

    const int lifetimeSeconds_;
    QString address_ = QStringLiteral("127.0.0.1");
    QStringList extraMounts_; // "path=like[:tcp|:udp]" for the script
    QStringList recordingMounts_;
    QStringList recordingFileMounts_;
    QStringList clockJumpMounts_; // "path=like@at:by,..." for the script
    QTemporaryDir logDir_;        // holds the request log
    QProcess process_;
    quint16 port_ = 0;
    int crashes_ = 0;
};
