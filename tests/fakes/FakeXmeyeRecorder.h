#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QVector>

class QTcpSocket;

// An XMeye recorder for tests: DVRIP (20-byte header, JSON body) over TCP on
// a loopback address. It checks the login against a password hash given as
// text, answers SystemInfo, ChannelTitle and OPFileQuery from scripted facts
// and a file list, accepts or refuses the playback claims and, after Start,
// streams scripted media as 1426 bodies cut at varying sizes, ending with an
// empty 1426, a failing 1421 or nothing. Faults on the replies to one message
// id: silence, a partial header, a bad first byte, a length above 16 MiB,
// foreign messages first, a disconnect, a slow drip (with padReplyTo: a
// large announced body a byte at a time). Every message received is logged.
//
// In-process, driven by the thread's event loop that created it: the client
// under test runs on another thread. Settings are public fields, read at each
// message.
class FakeXmeyeRecorder : public QObject {
    Q_OBJECT

public:
    struct Message {
        int connection = 0; // 0 for the first connection accepted
        quint16 id = 0;
        quint32 session = 0;
        quint32 sequence = 0;
        QByteArray body; // as received, with its trailing bytes
        QJsonObject json;
    };
    struct File {
        QString name;
        QString begin; // "yyyy-MM-dd HH:mm:ss"
        QString end;
    };
    enum class Fault {
        None,
        Silence,
        PartialHeader,
        BadFirstByte,
        Oversize,
        ForeignFirst,
        Disconnect,
        SlowDrip
    };
    enum class Ending { EmptyMedia, FailedStart, Silence };

    explicit FakeXmeyeRecorder(QObject *parent = nullptr);
    ~FakeXmeyeRecorder() override;

    bool listen(const QHostAddress &host = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    QString host() const { return m_server.serverAddress().toString(); }

    // Login.
    QString user = QStringLiteral("admin");
    QString passwordHash; // the expected "PassWord"; computed by the test
    int loginRet = 100;   // for matching credentials; others get 203
    QString sessionId = QStringLiteral("0x0000001A");
    QJsonValue aliveInterval = 20; // undefined: left out of the reply
    QJsonObject loginFacts;        // merged into the login reply ("ChannelNum", "DeviceType"…)
    // Probe.
    QJsonObject systemInfo; // the "SystemInfo" object
    int systemInfoRet = 100;
    QJsonArray titles; // the "ChannelTitle" array
    int titleRet = 100;
    // Files: OPFileQuery lists those overlapping the asked interval, sorted as
    // given, at most pageSize; endless: every page is pageSize new files.
    QVector<File> files;
    int fileQueryRet = 100;
    int pageSize = 64;
    bool endless = false;
    // Playback.
    bool acceptByTime = true;
    int claimByNameRet = 100;
    QByteArray media;                          // sent after Start
    QVector<int> cuts{1, 7, 4096, 333, 65536}; // media body sizes, in turn
    Ending ending = Ending::EmptyMedia;
    int failRet = 106; // "Ret" of the failing 1421
    // Faults on the replies to requests with this id (0: none).
    Fault fault = Fault::None;
    quint16 faultOn = 0;
    int padReplyTo = 0;   // > 0: reply bodies padded with 0x00 to this size
    int replyDelayMs = 0; // every reply waits this long before it goes
    int dripMs = 20;      // the slow drip's pause between two bytes

    QVector<Message> messages() const { return m_messages; }
    QVector<Message> messages(quint16 id) const;
    int connections() const { return m_connections; }
    // Connections still open on the recorder's side.
    int openConnections() const;
    qint64 mediaSent() const { return m_mediaSent; }

    // A DVRIP packet as the recorder sends it.
    static QByteArray packet(quint16 id, const QByteArray &body, quint32 session = 0x1A);
    // The access units of a raw H.264 or HEVC file, each wrapped as a media
    // frame (0xFC for key frames with the codec byte and fps, 0xFD others)
    // with an audio frame (0xFA) and garbage between them. frames receives
    // how many were wrapped. False with the reason.
    static bool wrapElementary(const QString &path, bool hevc, int fps, QByteArray *media,
                               int *frames, QString *error);

signals:
    // Each message as it is logged, before it is answered.
    void received(const FakeXmeyeRecorder::Message &message);

private:
    struct Peer;
    void accept();
    void readFrom(Peer *peer);
    void handle(Peer *peer, const Message &message);
    void reply(Peer *peer, quint16 id, QJsonObject object);
    void send(Peer *peer, quint16 id, const QJsonObject &object);
    QJsonArray fileList(const QJsonObject &query);
    void startMedia(Peer *peer);
    void pump(Peer *peer);

    QTcpServer m_server;
    QVector<Peer *> m_peers;
    QVector<Message> m_messages;
    int m_connections = 0;
    qint64 m_mediaSent = 0;
    int m_endlessNext = 0;
};
