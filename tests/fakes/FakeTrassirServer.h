#pragma once

#include "fakes/FakeHttpServer.h"

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

// A TRASSIR server for tests: its SDK over HTTPS (self-signed) on 127.0.0.1
// with the five requests the adapter makes (/login, /channels, /get_video,
// /archive_command, /archive_events), the faults worth testing, and a plain
// FakeHttpServer standing in for the video port of the day's keep-alive
// reader. Tokens name mounts of an RtspTestServer, so a resolved address
// "rtsp://127.0.0.1:<RTSP port>/<token>" plays when the test points the
// device's video port at one.
//
// In-process, driven by the test thread's event loop: the adapter under
// test runs on another thread. Settings are public fields, read at each
// request.
class FakeTrassirServer : public QObject {
    Q_OBJECT

public:
    struct Channel {
        QString guid;
        QString name;
        bool remote = false; // listed under "remote_channels"
    };

    // How the SDK spells a successful "success".
    enum class Success { Number, Text, Bool };

    explicit FakeTrassirServer(QObject *parent = nullptr);

    // Listens with TLS on the SDK port (0: a free one) and plainly on a free
    // video port; false with the reason when TLS cannot run here (tests skip
    // then) or the port is taken.
    bool start(QString *why, quint16 sdkPort = 0);
    quint16 port() const { return m_sdk.port(); }
    quint16 videoPort() const { return m_video.port(); }
    // For scripts (kHang on a path), delays and the request log.
    FakeHttpServer &sdk() { return m_sdk; }
    FakeHttpServer &video() { return m_video; }

    QString user = QStringLiteral("operator");
    QString password = QStringLiteral("secret");
    QVector<Channel> channels{{QStringLiteral("guid-1"), QStringLiteral("Вход")}};
    // get_video's token per stream name ("main", "sub", "archive_main") and,
    // for the MJPEG container, under "mjpeg"; unknown: no token.
    QHash<QString, QString> tokens{{QStringLiteral("main"), QStringLiteral("h264")},
                                   {QStringLiteral("sub"), QStringLiteral("h264")},
                                   {QStringLiteral("archive_main"), QStringLiteral("h264")},
                                   {QStringLiteral("mjpeg"), QStringLiteral("day-token")}};
    Success success = Success::Number;
    bool commented = false; // block comments around and inside every reply
    int sidErrors = 0;      // the next n /get_video and /archive_command answer "invalid sid"
    bool oversizedChannels = false; // /channels answers more than 9 MiB
    // /archive_events replies, one per poll, the last one repeating; each a
    // list of events sent as a bare array or inside {"events": ...}.
    QVector<QJsonArray> events;
    bool bareEvents = false;

    static QJsonObject calendarEvent(const QStringList &days);
    static QJsonObject timelineEvent(const QString &day, const QString &timeline);

    int logins() const { return m_sdk.requests(QStringLiteral("/login")).size(); }
    // The "command" items of /archive_command, in order.
    QStringList commands() const;
    // The server restarts its sessions: every sid handed out so far is unknown.
    void forgetSids() { m_sids.clear(); }

private:
    FakeHttpServer::Response reply(QJsonObject object) const;
    FakeHttpServer::Response failure(const QString &code) const;
    // True when the request's sid is refused: a scripted sid error (when
    // scripted applies), or a sid the server never handed out (or forgot).
    bool sidRejected(const FakeHttpServer::Request &request, bool scripted);

    FakeHttpServer::Response login(const FakeHttpServer::Request &request);
    FakeHttpServer::Response channelList(const FakeHttpServer::Request &request);
    FakeHttpServer::Response getVideo(const FakeHttpServer::Request &request);
    FakeHttpServer::Response archiveCommand(const FakeHttpServer::Request &request);
    FakeHttpServer::Response archiveEvents(const FakeHttpServer::Request &request);

    FakeHttpServer m_sdk;
    FakeHttpServer m_video;
    QStringList m_sids;
    int m_issued = 0;
    int m_polls = 0;
};
