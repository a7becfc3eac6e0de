#pragma once

#include "core/DeviceInfo.h"
#include "web/ClientBudget.h"
#include "web/ClientLink.h"
#include "web/ConnectionCap.h"
#include "web/WebLimits.h"
#include "web/WebRequest.h"
#include "web/WebSessions.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <memory>

class DeviceStore;
class PtzClient;
class QTcpServer;
class QTcpSocket;
class StreamDecoder;
class TlsServer;

// The built-in web interface: an HTTP/1.1 server for the browser client and
// its JSON API. One request per connection; every plain answer closes it.
// Browsers log in as program users and get only what their rights allow.
//
// GUI thread only, nothing blocks: reading is incremental, answers that
// need a device (archive day, PTZ probe) are written when it replies, and a
// login's password is checked on a worker thread (WebSessions). The
// registry is not owned, must outlive the server and is read at every
// request, never copied. Sessions, login failures and PTZ clients survive a
// stop and a start.
class WebServer : public QObject {
    Q_OBJECT

public:
    using Request = WebRequest;
    using Session = WebSessions::Session;

    WebServer(DeviceStore *store, QObject *parent = nullptr);
    ~WebServer() override;

    // Stops a running server, then listens on the port (every address), or,
    // with HTTPS on, on 127.0.0.1 behind the HTTPS front end. False with the
    // reason in *error (when given) when it cannot listen: the operator's
    // words with the port ("порт 8088 занят", ListenFailure; behind HTTPS
    // the inner port's own when that one fails) or the certificate's
    // trouble.
    // Virtual so that the main window's start, restart and stop rules can be
    // exercised against a stand-in.
    virtual bool start(quint16 port, QString *error);
    // Stops every PTZ camera the browsers were driving. Harmless when not running.
    // The stops still go out after the server is destroyed (PtzDrain).
    virtual void stop();
    virtual bool isRunning() const;

    // The attribute tail of the session cookie; "; Secure" while the HTTPS
    // front end runs.
    QByteArray cookieFlags() const;

    // "web/enabled" (default false) and "web/port" (default 8088).
    static bool enabledSetting();
    static quint16 portSetting();
    static void saveSettings(bool enabled, quint16 port);
    // "http(s)://address:port/" for every IPv4 address that is neither
    // loopback nor link-local.
    static QStringList localUrls(quint16 port);
    static QStringList localUrls(quint16 port, const QStringList &addresses, bool https);

    quint16 port = 0; // the port of the last successful start; kept by stop
    // Set before start; the clock may be replaced at any time.
    WebLimits limits;
    WebSessions logins; // sessions and login failures

    // Media: the end of the span an archive stream asks for from "from":
    // the end of its day, or an hour on when less than 10 minutes remain.
    static QDateTime archiveEnd(const QDateTime &from);

    // The camera a call names, whose rights the router checks and which its
    // handler acts on: "cam" of the JSON body for a PTZ call that is not a
    // GET, else "cam" of the query; empty without one.
    static QString cameraOf(const Request &request);

    // What a PTZ call's JSON body asks for: whole numbers within a billion
    // either way (anything else is the default), the speed clamped to 1-8.
    struct PtzCall {
        QString camera; // cameraOf the request
        int pan = 0;
        int tilt = 0;
        int zoom = 0;
        int direction = 0; // of a focus drive
        int speed = 5;
        QString token; // of a preset
    };
    static PtzCall readPtz(const Request &request);

private:
    void onConnection();
    void housekeeping();
    // Cuts connections, those that make no progress first, while all of them
    // together hold more than the budget (ClientBudget).
    void enforceClientBudget();

    // Routing, in the order of its checks.
    void handle(QTcpSocket *socket, const Request &request);
    void apiLogin(QTcpSocket *socket, const Request &request);
    void apiState(QTcpSocket *socket, const Session &session);
    void apiLogout(QTcpSocket *socket, const Request &request);
    // False for an empty user: no web check may reach the registry's rule
    // that an empty user sees everything.
    bool allowed(const QString &user, const QString &cameraId, int right) const;

    void apiTree(QTcpSocket *socket, const QString &user);
    void apiViews(QTcpSocket *socket, const QString &user);
    void apiArchiveDay(QTcpSocket *socket, const Request &request);
    void apiPtz(QTcpSocket *socket, const Request &request, const QString &operation);
    void ptzInfo(QTcpSocket *socket, const QString &cameraId, PtzClient *client);
    // Answers an "info" once the presets of a working camera have been read.
    void answerPtzInfo(const QPointer<QTcpSocket> &socket, PtzClient *client, bool ok,
                       const QString &message);
    // The channel's client, made on first use or when its device changed;
    // null for an unknown channel.
    PtzClient *ptzFor(const QString &cameraId);
    void stopPtz(const QString &cameraId, PtzClient *client);
    // Stops the camera and lets its client go (PtzDrain keeps it until the
    // stop has gone out).
    void dropPtz(const QString &cameraId, PtzClient *client);
    // Lets every client go, after stop has queued their stops.
    void releasePtzClients();
    void ptzDeadMan(qint64 now);

    DeviceStore *store;
    QTcpServer *listener = nullptr;
    TlsServer *tls = nullptr;
    QHash<QString, QPointer<PtzClient>> ptzClients;
    QHash<QString, DeviceInfo> ptzDevices; // the device copy each client was made from
    QHash<QString, qint64> ptzStopAt;      // moves
    QHash<QString, qint64> focusStopAt;    // focus drives
    QTimer housekeepingTimer;
    ConnectionCap connections; // open connections by address, without HTTPS
    ClientBudget budget{0};

    // Media streams and still frames.
    struct FrameHold {
        std::shared_ptr<StreamDecoder> decoder; // as a viewer: it decodes pictures
        qint64 lastUse = 0;
    };
    // A running stream with what it was allowed under: it ends as a failed
    // stream does once the session or the right is gone.
    struct MediaWatch {
        QPointer<QObject> stream;
        std::function<void()> end;
        QString token;
        QString user;
        QString camera;
        int right = 0;
    };
    void apiStream(QTcpSocket *socket, const Request &request, bool archive);
    // The way of the socket's answers to its browser, through the relay
    // behind HTTPS.
    ClientLink linkOf(QTcpSocket *socket) const;
    void apiAudio(QTcpSocket *socket, const Request &request);
    void apiFrame(QTcpSocket *socket, const Request &request);
    // False, having answered 429, when the session has its most streams open.
    bool roomForStream(QTcpSocket *socket, const Request &request);
    void watchMedia(QObject *stream, std::function<void()> end, const Request &request, int right);
    void mediaHousekeeping(qint64 now);
    // The client as the budget's log names it: its address, and for a media
    // stream its user, what it plays and the channel's name.
    QString clientText(const QString &address, const MediaWatch *watch) const;
    QHash<QString, FrameHold> frameHolds; // by channel id + "|m" or "|s"
    QList<MediaWatch> mediaWatches;
};
