#pragma once

#include "web/CloseDeadline.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtGlobal>

class HalfCloseSocket;
class TlsServer;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

// One browser connection on the HTTPS port: the first bytes decide between
// a TLS handshake and a plain-HTTP redirect; after the handshake the
// decrypted bytes go to the web server's inner listener and its answers
// come back encrypted. TLS runs on memory buffers, fed a piece at a time
// with what the client sent and drained to it after every step, alerts
// included. Each direction holds a bounded amount: the client's bytes stay
// with the client socket (and TCP) while the inner side has not taken what
// it was given, the web server's while the client has not.
//
// The client's end of input (a close, a half-close or a close notify) is
// not the end of its bytes: what it sent is decrypted and handed to the
// inner side, under the same bounds, and then the inner side's sending half
// is shut, so that the web server serves the request and sees the end as it
// would from the client itself. The connection, and with it its entry in
// the server's peers, lasts until the web server has closed: a client that
// is still there gets the answer, one that has gone has it dropped. A drain
// the web server does not take within the server's drain deadline is cut
// off, and so is a relay whose client has gone and whose web server has not
// closed by then. What is left of the answer once the web server has closed
// is bounded as the client socket's close is, from the moment the web
// server begins its close (onServerClosing), also while the relay holds the
// web server back for a slow client and so reads nothing of its close; the
// web server leaves that bound to the relay.
//
// Every connection in TLS that the front end ends gets TLS's close notify
// before TCP's end, so that the client can tell a whole answer from a cut
// one; an answer whose web server side was reset or failed, or that the web
// server ended short (onServerCutShort), gets none.
//
// A child of the client socket, so it ends with it: the connection deletes
// the socket once nothing is left on its way. GUI thread only.
class TlsConn : public QObject {
    Q_OBJECT

public:
    TlsConn(TlsServer *server, HalfCloseSocket *client, SSL_CTX *context, quint16 innerPort,
            quint16 publicPort);
    ~TlsConn() override;

    void onClient();
    void onInner();
    // On the client's end of input, its socket still open for the answer.
    void onClientInputEnded();
    // On the client socket's disconnected: what it left unread is still
    // passed on before the connection ends.
    void onClientClosed();
    // The web server has begun to close the relay's connection: what is left
    // of its answer must keep reaching the client within the client's close
    // bounds.
    void onServerClosing();
    // The web server ends its answer short of the answer's own end (a
    // stream cut for a browser too slow for it): the client's end then goes
    // without the close notify, as after a web server side that was reset.
    void onServerCutShort();
    // Ends the connection at once, as the server stops: a client in TLS gets
    // the close notify first, as far as its socket takes it now.
    void endNow();
    // The accept deadline: ends a connection that is still neither in TLS
    // nor answered.
    void expire();

    // The client's bytes the connection holds now, between the client socket
    // and the inner one: unread, not yet decrypted, decrypted and not yet
    // taken by the inner side.
    qint64 heldFromClient() const;
    // All the connection holds now, the web server's answer on its way to
    // the client (read, encrypted, queued) as well.
    qint64 held() const;
    // What the client has acknowledged of the connection and what is still
    // on its way to it from the client socket; none once that has gone.
    CloseDeadline::Progress clientProgress() const;
    // What of the web server's answer has not reached the client yet,
    // wherever it waits: unread from the web server (in the system and
    // here), in TLS, queued for the client and unacknowledged by it.
    qint64 answerWaiting() const;
    // Resets both sides at once, the client's without the close notify: the
    // web side's budget for its clients is spent.
    void cut();
    QString clientAddress() const { return peer; }

private:
    // Classifies the first bytes; true once they are TLS. A plain request
    // is read here and redirected once its head is there.
    bool sniff();
    // Works the client's bytes through the handshake and then the relay,
    // feeding TLS only when it asks for more; stops while the inner side
    // holds more than it may, until its bytes-written brings it back.
    void pump();
    // Hands TLS the next piece of what the client sent; false when nothing
    // waits.
    bool feed();
    // Everything the client sent has been decrypted: the inner side learns
    // the end once it has been given all of it.
    void endInput();
    // Shuts the inner side's sending half once it has taken everything.
    void passOnEnd();
    // The inner side took some of the client's bytes.
    void onInnerWritten();
    // The web server's side has ended: with its FIN, or cut (a reset or a
    // failure), when the client's end goes without the close notify.
    void onInnerEnded(bool cut);
    // While a slow client holds the relay: once the web server has closed,
    // what is left of the answer is bounded as the client's close.
    void checkHeldBack();
    // TLS's close notify, then TCP's close once it is out.
    void closeClient();
    // Queues the close notify for a client in TLS.
    void sendCloseNotify();
    void armDrainDeadline();
    // The drain deadline passed: cuts both sides when the client's bytes are
    // still on their way, or when the client has gone and the web server is
    // still there.
    void cutDrain();
    // Deletes the client socket, and with it the connection, once the
    // client has gone and nothing of its bytes is still on the way.
    void endWhenDone();
    // Decrypted bytes to the web server, kept while the inner connection is
    // still connecting, dropped once it has closed.
    void deliver(const char *data, int size);
    // What the inner side has been given and has not yet taken.
    qint64 innerQueued() const;
    void openInner();
    void redirect();
    // The host of the redirect: the request's own when it names this server
    // (on its port, or none), so that the browser keeps the name its user
    // typed; else the address the request came in on. Without the port.
    QByteArray redirectHost(const QByteArray &requested) const;
    // Sends whatever TLS has produced for the client.
    void flushToClient();
    void fail();

    QPointer<TlsServer> server;
    QPointer<HalfCloseSocket> client;
    QString peer; // the client's address, kept past its close
    const qint64 clientQueueMaxBytes;
    HalfCloseSocket *inner = nullptr;
    SSL *ssl = nullptr;
    BIO *fromClient = nullptr; // owned by ssl
    BIO *toClient = nullptr;   // owned by ssl
    quint16 innerPort = 0;
    quint16 publicPort = 0;
    quint16 innerLocalPort = 0;
    bool ready = false;
    bool sniffed = false;
    bool redirected = false;
    bool failed = false;
    bool innerDone = false;   // the web server has closed the relay
    bool innerCut = false;    // ... without its FIN, or its answer ended short
    bool inputDone = false;   // all the client sent is decrypted
    bool endPassedOn = false; // the inner side has all of it and its end
    bool draining = false;    // the drain deadline runs
    QTimer heldBack;          // runs while a slow client holds the relay
    QByteArray clientInput;   // only while the first bytes are classified
    QByteArray pendingPlain;
};
