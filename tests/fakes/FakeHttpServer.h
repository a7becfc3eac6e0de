#pragma once

#include "fakes/TlsTcpServer.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <QVector>

#include <functional>
#include <memory>

class QTcpSocket;

// The small HTTP/1.1 server every device fake is built on: routes by method
// and path, Basic or Digest authentication, scripted status codes, delays,
// ways to stop answering or to answer badly (a trickle, a cut, garbage, a
// huge body), and a log of every request received.
//
// In-process, on 127.0.0.1 at a free port, driven by the test thread's event
// loop: the client under test must not block that thread while it waits for
// an answer. Every answer closes its connection.
//
// Usage:
//     FakeHttpServer http;
//     QVERIFY(http.listen());
//     http.route("GET", "/api/status", [](const FakeHttpServer::Request &) {
//         return FakeHttpServer::json(200, QJsonObject{{"ok", true}});
//     });
//     http.script("/api/status", {500});   // the next status request fails
//     ... the client calls http.url("/api/status") ...
//     QCOMPARE(http.requests("/api/status").size(), 2);
class FakeHttpServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QString path;                          // decoded, without the query
        QString query;                         // as sent (still percent-encoded), without "?"
        QByteArray target;                     // the request target exactly as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QString user;           // the authenticated user, when authentication is on
        bool authorized = true; // false when authentication was asked and failed

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        // A query item, fully decoded.
        QString item(const QString &key) const;
        QJsonObject json() const; // the body as a JSON object (empty if it is none)
    };

    struct Response {
        int status = 200;
        QByteArray contentType = "text/plain";
        QByteArray body;
        QVector<QPair<QByteArray, QByteArray>> headers; // extra header lines
        int delayMs = 0;
        int cutAfter = -1; // >= 0: close after this many body bytes, Content-Length still full
        int trickleMs = 0; // > 0: the head at once, then the body one byte every trickleMs
    };

    // How the answers to a path go wrong, the way cheap firmware and bad
    // networks fail, whatever its route or script gives. The challenge of
    // authentication is sent as usual.
    struct Fault {
        int trickleMs = 0;    // > 0: the body goes out one byte every trickleMs
        int cutAfter = -1;    // >= 0: close after this many body bytes (0: right after the
                              // head), while Content-Length announces the whole body
        QByteArray cutAfterText; // not empty: close right after its first occurrence in the body
        bool garbage = false; // status 200 with a body that is no XML, JSON or key=value text
        int padTo = 0;        // the body is filled up with line feeds to this many bytes
    };

    using Handler = std::function<Response(const Request &)>;

    enum class Auth { None, Basic, Digest };

    enum class Mode {
        Answer, // normal service
        Drop,   // read the request, then close without a word (see kDrop)
        Hang    // read the request and never answer (the client's time-out runs)
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1; port 0 takes a free one.
    bool listen(quint16 port = 0);
    // Listens on another loopback address (a device fake at its own host);
    // url() names 127.0.0.1, so callers build addresses from host().
    bool listen(const QHostAddress &address, quint16 port);
    QString host() const;
    void close();
    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString &path = QString()) const;

    // A handler for the method ("" for any) and the exact path. A later route
    // for the same pair replaces the earlier one. Unrouted requests get 404.
    void route(const QByteArray &method, const QString &path, Handler handler);

    // A handler for the method ("" for any) and every path that begins with
    // prefix and has no exact route (paths with an id inside, as ISAPI's);
    // the longest matching prefix wins.
    void routePrefix(const QByteArray &method, const QString &prefix, Handler handler);

    // Scripted "statuses" that are no answer at all: close the connection at
    // once, or keep it open until the client gives up. Qt's network manager
    // sends a request again once when its connection closes before any
    // answer, so kDrop of a single request from it takes two entries; kHang
    // ends in the client's own time-out instead.
    static constexpr int kDrop = 0;
    static constexpr int kHang = -1;

    // The next requests to path answer with these statuses, one each, in
    // order, with body (JSON text when it starts with "{"), or not at all
    // (kDrop, kHang). The route runs again once the script is used up.
    // Authentication is checked first.
    void script(const QString &path, const QVector<int> &statuses,
                const QByteArray &body = QByteArray());
    // Requests to path are answered 200 with a body that never ends: bytes
    // keep coming until the client hangs up. Authentication is checked first.
    void endless(const QString &path);
    // Every answer to path waits this long first (0: none).
    void setDelay(const QString &path, int delayMs);
    // Every answer to path (an empty path: to any path without a fault of its
    // own) misbehaves so; a default Fault ends it.
    void setFault(const QString &path, const Fault &fault);
    void setMode(Mode mode);

    // Every route then needs the credentials: Basic (RFC 7617) or Digest
    // (RFC 7616 with MD5, qop "auth", or the older form without qop). A
    // failure is answered with 401 and a challenge, and logged with
    // authorized false.
    void setAuth(Auth auth, const QString &user, const QString &password,
                 const QString &realm = QStringLiteral("fake"));

    // Serves HTTPS from now on, with a self-signed certificate for 127.0.0.1
    // (see TlsTcpServer); false with the reason when TLS cannot run here.
    // url() still spells "http://": build https addresses from port().
    bool useTls(QString *why);

    // Requests in order of arrival; filtered by path (exact) when given.
    QVector<Request> requests(const QString &path = QString()) const;
    void clearLog();

    static Response json(int status, const QJsonObject &object);
    static Response text(int status, const QByteArray &body,
                         const QByteArray &contentType = "text/plain");

    // The most requests that were received and not yet answered (or dropped,
    // or given up by the client) at one time since listen: 1 for a client
    // that never overlaps its requests.
    int inFlightHighWater() const { return m_inFlightHighWater; }
    // Counts this server's open requests together with other's, so that the
    // high water of either covers requests to both (one client spread over
    // several fakes). Call before any request arrives.
    void shareInFlight(FakeHttpServer &other) { m_inFlight = other.m_inFlight; }

    // ---- Streamed answers: paced bytes until either side ends ----
    // The bytes of a streamed answer due elapsedUs after it began, asked
    // every few milliseconds; setting *end closes the connection after them.
    using Paced = std::function<QByteArray(qint64 elapsedUs, bool *end)>;
    struct Streamed {
        int status = 200;
        QByteArray contentType = "application/octet-stream";
        Paced chunks;                 // null: an ordinary answer of body, with its length
        QByteArray body;
        qint64 length = -1;           // not negative: announced as the Content-Length
        std::function<void()> closed; // once, when the connection has ended either way
    };
    using StreamHandler = std::function<Streamed(const Request &)>;
    // Requests to path are answered by handler, after authentication and the
    // log: the head at once (no length), then the chunks as they fall due,
    // until the handler ends or the client hangs up. Pacing pauses while
    // more than a few MiB wait unsent, so a stalled client costs no memory.
    void streamed(const QString &path, StreamHandler handler);
    // The same pacing on a socket of a fake's own listener: head, then chunks.
    static void pace(QTcpSocket *socket, const QByteArray &head, Streamed answer);

signals:
    void received(const FakeHttpServer::Request &request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void handle(QTcpSocket *socket, Request request);
    bool checkAuth(Request &request) const;
    Response challenge() const;
    void send(QTcpSocket *socket, const Response &response);
    Response withFault(const QString &path, Response response) const;
    static void trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs);
    void sendEndless(QTcpSocket *socket);
    const Handler *prefixHandler(const Request &request) const;

    TlsTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QPair<QByteArray, QString>, Handler> m_routes;
    QHash<QPair<QByteArray, QString>, Handler> m_prefixRoutes;
    QHash<QString, QVector<int>> m_scripts;
    QHash<QString, QByteArray> m_scriptBodies;
    QHash<QString, int> m_delays;
    QHash<QString, Fault> m_faults;
    QSet<QString> m_endless;
    QHash<QString, StreamHandler> m_streamed;
    QVector<Request> m_log;
    Mode m_mode = Mode::Answer;
    Auth m_auth = Auth::None;
    QString m_user;
    QString m_password;
    QString m_realm;
    QByteArray m_nonce;

    // Requests received and not yet answered; for inFlightHighWater.
    void beginAnswer(QTcpSocket *socket);
    void endAnswer(QTcpSocket *socket);
    // Shared with the sockets' destroyed handlers, which may run while the
    // server's members are being destroyed.
    std::shared_ptr<QSet<QTcpSocket *>> m_inFlight = std::make_shared<QSet<QTcpSocket *>>();
    int m_inFlightHighWater = 0;
};
