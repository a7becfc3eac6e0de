#include "core/StreamLog.h"
#include "web/CloseDeadline.h"
#include "web/HalfCloseSocket.h"
#include "web/PeerText.h"
#include "web/TlsConn.h"
#include "web/TlsServer.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace {

constexpr char kTlsHandshakeRecord = 0x16;
constexpr int kPlainRequestMaxBytes = 8192;
// The client's decrypted bytes not yet taken by the inner side: past this no
// more is read from the client. The web server reads 64 KiB a turn.
constexpr qint64 kInnerQueueMaxBytes = 262144;
// What of the web server's answer waits here to be encrypted: the relay reads
// on only as the client takes it.
constexpr qint64 kReadBufferBytes = 262144;
constexpr qint64 kRelayChunkBytes = 262144;
constexpr int kDecryptChunkBytes = 16384;
// What TLS is fed at a time when it asks for more: a few records.
constexpr qint64 kFeedChunkBytes = 65536;
// How often a relay that holds the web server back looks whether it has
// closed.
constexpr int kHeldBackCheckMs = 1000;
constexpr int kMaxPort = 65535;
constexpr int kMaxHostNameLength = 253;

bool isCleanPath(const QByteArray &path)
{
    for (const char c : path) {
        if (uchar(c) <= 0x20 || uchar(c) == 0x7f)
            return false;
    }
    return true;
}

// A host name, dotted IPv4 or bracketed IPv6, with an optional port: never
// anything that could carry more than a host into the answer's headers. The
// name or address without brackets goes to *name, the port (0 without one)
// to *port.
bool splitHost(const QByteArray &host, QString *name, int *port)
{
    static const QRegularExpression form(
        QStringLiteral("^(?:([A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-"
                       "9-]*[A-Za-z0-9])?)*)"
                       "|\\[([0-9A-Fa-f:.]+)\\])(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(host));
    if (!match.hasMatch() || match.captured(1).size() > kMaxHostNameLength)
        return false;
    if (!match.captured(2).isEmpty() &&
        QHostAddress(match.captured(2)).protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    *name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    *port = match.captured(3).toInt();
    return *port <= kMaxPort;
}

// A certificate's name: the same ignoring case, or "*." and one label more.
bool nameMatches(const QString &pattern, const QString &name)
{
    if (pattern.compare(name, Qt::CaseInsensitive) == 0)
        return true;
    if (!pattern.startsWith(QLatin1String("*.")))
        return false;
    const int firstDot = name.indexOf(QLatin1Char('.'));
    return firstDot > 0 && name.mid(firstDot).compare(pattern.mid(1), Qt::CaseInsensitive) == 0;
}

// Whether the name (or address) is this server's: one of the computer's
// addresses, or one of the names (and addresses) it is known by.
bool namesThisServer(const QString &name, const QStringList &names)
{
    QHostAddress address;
    if (address.setAddress(name)) {
        for (const QHostAddress &own : QNetworkInterface::allAddresses()) {
            QHostAddress plain = own;
            plain.setScopeId(QString());
            if (plain.isEqual(address, QHostAddress::TolerantConversion))
                return true;
        }
        for (const QString &known : names) {
            if (QHostAddress(known).isEqual(address, QHostAddress::TolerantConversion))
                return true;
        }
        return false;
    }
    for (const QString &known : names) {
        if (nameMatches(known, name))
            return true;
    }
    return false;
}

// The socket's own address as a URL host: dotted IPv4, or bracketed IPv6
// without a scope.
QByteArray localHost(const HalfCloseSocket &socket)
{
    QHostAddress address = socket.localAddress();
    const QString text = peerText(address);
    if (!text.contains(QLatin1Char(':')))
        return text.toLatin1();
    address.setScopeId(QString());
    return '[' + address.toString().toLatin1() + ']';
}

} // namespace

TlsConn::TlsConn(TlsServer *server, HalfCloseSocket *client, SSL_CTX *context, quint16 innerPort,
                 quint16 publicPort)
    : QObject(client), server(server), client(client), peer(peerText(client->peerAddress())),
      clientQueueMaxBytes(server->clientQueueMaxBytes), innerPort(innerPort), publicPort(publicPort)
{
    ssl = SSL_new(context);
    fromClient = BIO_new(BIO_s_mem());
    toClient = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, fromClient, toClient);
    SSL_set_accept_state(ssl);
    heldBack.setInterval(kHeldBackCheckMs);
    connect(&heldBack, &QTimer::timeout, this, &TlsConn::checkHeldBack);
}

TlsConn::~TlsConn()
{
    if (server) {
        const auto entry = server->peers.constFind(innerLocalPort);
        if (entry != server->peers.constEnd() && entry->relay == this)
            server->peers.erase(entry);
    }
    SSL_free(ssl);
}

void TlsConn::onClient()
{
    if (!client)
        return;
    if (failed || redirected || inputDone) {
        client->readAll(); // nobody is left to take it
        return;
    }
    if (!sniffed && !sniff())
        return;
    pump();
}

bool TlsConn::sniff()
{
    char first = 0;
    if (clientInput.isEmpty() && client->peekFirst(&first) && first == kTlsHandshakeRecord) {
        sniffed = true;
        return true;
    }
    clientInput += client->readAll();
    if (clientInput.isEmpty())
        return false;
    if (clientInput.contains("\r\n\r\n") || clientInput.size() >= kPlainRequestMaxBytes)
        redirect();
    return false;
}

void TlsConn::pump()
{
    char buffer[kDecryptChunkBytes];
    while (!failed && !inputDone && client) {
        if (ready && innerQueued() > kInnerQueueMaxBytes)
            return;
        // TLS is asked first: what it holds already (records fed earlier,
        // SSL_pending) comes out before anything more is fed to it.
        ERR_clear_error();
        const int result = ready ? SSL_read(ssl, buffer, sizeof buffer) : SSL_do_handshake(ssl);
        flushToClient();
        if (result > 0) {
            if (ready) {
                deliver(buffer, result);
            } else {
                ready = true;
                openInner();
            }
            continue;
        }
        const int error = SSL_get_error(ssl, result);
        // The client's close notify: nothing follows it, and all that came
        // before is out of TLS.
        if (ready && error == SSL_ERROR_ZERO_RETURN) {
            endInput();
            return;
        }
        // Anything else but "more bytes needed" (a failed handshake or a
        // refused renegotiation among them) ends both sides.
        if (error != SSL_ERROR_WANT_READ) {
            fail();
            return;
        }
        if (!feed()) {
            // A client that has ended its input or gone sends nothing more:
            // its input is whole.
            if (ready &&
                (client->inputEnded() || client->state() == QAbstractSocket::UnconnectedState))
                endInput();
            return;
        }
    }
}

bool TlsConn::feed()
{
    const QByteArray bytes = client->read(kFeedChunkBytes);
    if (bytes.isEmpty())
        return false;
    if (BIO_write(fromClient, bytes.constData(), bytes.size()) != bytes.size()) {
        fail();
        return false;
    }
    return true;
}

void TlsConn::endInput()
{
    inputDone = true;
    armDrainDeadline();
    passOnEnd();
}

void TlsConn::passOnEnd()
{
    // One still connecting is given the pending bytes first; Qt then writes
    // out what the socket holds a turn at a time.
    if (endPassedOn || !inner || inner->state() != QAbstractSocket::ConnectedState ||
        innerQueued() > 0)
        return;
    endPassedOn = true;
    // Qt closes both sides when asked, which would lose the answer: only the
    // sending half is shut, and the web server's close ends the relay.
    inner->shutdownSending();
}

void TlsConn::onInnerWritten()
{
    if (inputDone)
        passOnEnd();
    else
        pump();
}

void TlsConn::armDrainDeadline()
{
    if (draining)
        return;
    draining = true;
    QTimer::singleShot(server ? server->drainTimeoutMs : 0, this, &TlsConn::cutDrain);
}

void TlsConn::cutDrain()
{
    draining = false;
    if (failed || !inner || inner->state() == QAbstractSocket::UnconnectedState)
        return;
    // Passed on in time to a client still there: the answer's way to it is
    // bounded by the client socket's close, and its going arms this again.
    const bool clientGone = !client || client->state() == QAbstractSocket::UnconnectedState;
    if (endPassedOn && !clientGone)
        return;
    const QString missed = endPassedOn ? QStringLiteral("не закончил ответ")
                                       : QStringLiteral("не принял всё, что тот отправил");
    StreamLog::write(
        QStringLiteral("Веб-интерфейс: клиент %1 закрыл HTTPS-соединение, а веб-сервер "
                       "за %2 мс %3; соединение прервано")
            .arg(peer, QString::number(server ? server->drainTimeoutMs : 0), missed));
    failed = true;
    inner->abort();
    if (client)
        client->abort();
    endWhenDone();
}

void TlsConn::endWhenDone()
{
    if (!client || client->state() != QAbstractSocket::UnconnectedState)
        return;
    const bool passing =
        ready && !failed && inner && inner->state() != QAbstractSocket::UnconnectedState;
    if (!passing)
        client->deleteLater();
}

void TlsConn::deliver(const char *data, int size)
{
    if (inner->state() == QAbstractSocket::ConnectedState)
        inner->write(data, size);
    else if (!innerDone)
        pendingPlain.append(data, size);
}

qint64 TlsConn::innerQueued() const
{
    return pendingPlain.size() + (inner ? inner->bytesToWrite() : 0);
}

qint64 TlsConn::heldFromClient() const
{
    const qint64 unread = client ? client->bytesAvailable() : 0;
    return unread + qint64(BIO_ctrl_pending(fromClient)) + SSL_pending(ssl) + innerQueued();
}

qint64 TlsConn::held() const
{
    const qint64 answer = (client ? client->bytesToWrite() : 0) +
                          (inner ? inner->bytesAvailable() : 0) +
                          qint64(BIO_ctrl_pending(toClient));
    return answer + heldFromClient();
}

CloseDeadline::Progress TlsConn::clientProgress() const
{
    return client ? client->progress() : CloseDeadline::Progress();
}

qint64 TlsConn::answerWaiting() const
{
    qint64 bytes = qint64(BIO_ctrl_pending(toClient));
    if (inner)
        bytes += inner->unreadInSystem() + inner->bytesAvailable();
    if (client)
        bytes += client->bytesToWrite() + CloseDeadline::unacknowledged(client->socketDescriptor());
    return bytes;
}

void TlsConn::cut()
{
    failed = true;
    if (inner) {
        CloseDeadline::resetOnClose(inner->socketDescriptor());
        inner->abort();
    }
    if (client) {
        CloseDeadline::resetOnClose(client->socketDescriptor());
        client->abort();
    }
}

void TlsConn::openInner()
{
    inner = HalfCloseSocket::connectTo(QHostAddress::LocalHost, innerPort, kReadBufferBytes, this);
    if (!inner) {
        fail();
        return;
    }
    connect(inner, &HalfCloseSocket::connected, this, [this] {
        innerLocalPort = inner->localPort();
        // The entry is in place before the web server sees the first byte.
        if (server)
            server->peers.insert(innerLocalPort, {peer, this});
        if (!pendingPlain.isEmpty()) {
            inner->write(pendingPlain);
            pendingPlain.clear();
        }
        if (inputDone)
            passOnEnd();
    });
    connect(inner, &HalfCloseSocket::readyRead, this, &TlsConn::onInner);
    // The web server took some of the client's bytes: more may follow,
    // also when the client sends nothing more, or the end.
    connect(inner, &HalfCloseSocket::bytesWritten, this, &TlsConn::onInnerWritten);
    connect(inner, &HalfCloseSocket::inputFinished, this, [this] { onInnerEnded(false); });
    connect(inner, &HalfCloseSocket::disconnected, this, [this] {
        if (innerLocalPort == 0) {
            fail(); // the web server never answered the relay
            return;
        }
        // Without the web server's FIN before it: a reset, or a failure.
        if (!innerDone)
            onInnerEnded(true);
        endWhenDone();
    });
}

void TlsConn::onInnerEnded(bool cut)
{
    innerDone = true;
    innerCut = innerCut || cut;
    // What is left of the answer is bounded as the close that follows.
    if (client)
        client->startCloseDeadline();
    onInner();
}

void TlsConn::onServerClosing()
{
    // The web server waits on this relay, which waits on its client: what is
    // left is bounded by what the client takes.
    if (client)
        client->startCloseDeadline();
}

void TlsConn::onServerCutShort()
{
    innerCut = true;
}

void TlsConn::onInner()
{
    if (!inner || !client || !ready || failed)
        return;
    // Nobody is left to take the web server's answer; once the web server
    // has ended it, the relay's connection goes too.
    if (client->state() != QAbstractSocket::ConnectedState) {
        inner->readAll();
        if (innerDone)
            inner->disconnectFromHost();
        return;
    }
    for (;;) {
        // A slow browser holds the relay here; its bytes-written resumes it.
        if (client->bytesToWrite() > clientQueueMaxBytes) {
            if (!innerDone && !heldBack.isActive())
                heldBack.start();
            return;
        }
        const QByteArray plain = inner->read(kRelayChunkBytes);
        if (plain.isEmpty())
            break;
        ERR_clear_error();
        const int result = SSL_write(ssl, plain.constData(), plain.size());
        flushToClient();
        if (result <= 0) {
            fail();
            return;
        }
    }
    // The web server's answer ends the connection once all of it is out.
    if (innerDone) {
        closeClient();
        if (inner)
            inner->disconnectFromHost();
    }
}

void TlsConn::checkHeldBack()
{
    if (innerDone || !client || client->bytesToWrite() <= clientQueueMaxBytes) {
        heldBack.stop();
        return;
    }
    // The inner socket's reading stops with its read buffer full, so its
    // close would never be seen: the connection's own state tells it.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (!inner ||
        ::getsockopt(int(inner->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return;
    if (info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_CLOSE) {
        heldBack.stop();
        client->startCloseDeadline();
    }
}

void TlsConn::closeClient()
{
    if (!client || client->state() != QAbstractSocket::ConnectedState)
        return;
    // An answer the web server's side cut off ends without the close
    // notify, so that the client cannot take it for a whole one.
    if (!innerCut)
        sendCloseNotify();
    client->disconnectFromHost();
}

void TlsConn::sendCloseNotify()
{
    // Not after a fatal error: TLS has sent its alert then.
    if (!ready || failed)
        return;
    ERR_clear_error();
    SSL_shutdown(ssl);
    flushToClient();
}

void TlsConn::onClientInputEnded()
{
    if (ready && !failed && !inputDone) {
        armDrainDeadline();
        pump();
        return;
    }
    // Before TLS is up, or with the plain request unfinished, nothing can
    // come of it any more.
    if (!ready && !redirected && client)
        client->disconnectFromHost();
}

void TlsConn::endNow()
{
    if (!client)
        return;
    if (client->state() == QAbstractSocket::ConnectedState) {
        sendCloseNotify();
        client->flush();
    }
    // Nothing more is relayed either way.
    failed = true;
    client->abort();
}

void TlsConn::onClientClosed()
{
    // A relay passes on what the client left, and drops the web server's
    // answer from here on: a read buffer left full would stop the inner
    // socket's reading, and with it the web server's close. Before TLS
    // there is nothing to pass on.
    if (ready && !failed) {
        armDrainDeadline();
        if (!inputDone)
            pump();
        onInner();
    }
    endWhenDone();
}

void TlsConn::expire()
{
    if (!ready && !redirected && client)
        client->abort();
}

void TlsConn::redirect()
{
    redirected = true;
    QByteArray path = "/";
    const QList<QByteArray> words =
        clientInput.left(clientInput.indexOf('\n')).trimmed().split(' ');
    if (words.size() >= 2 && words.at(1).startsWith('/') && isCleanPath(words.at(1)))
        path = words.at(1);
    QByteArray host;
    for (const QByteArray &line : clientInput.split('\n')) {
        if (line.toLower().startsWith("host:"))
            host = line.mid(5).trimmed();
    }
    client->write("HTTP/1.1 301 Moved Permanently\r\nLocation: https://" + redirectHost(host) +
                  ':' + QByteArray::number(publicPort) + path +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    client->disconnectFromHost();
    clientInput.clear();
}

QByteArray TlsConn::redirectHost(const QByteArray &requested) const
{
    QString name;
    int port = 0;
    if (splitHost(requested, &name, &port) && (port == 0 || port == publicPort) &&
        namesThisServer(name, server ? server->hostNames : QStringList())) {
        const QByteArray text = name.toLatin1();
        return name.contains(QLatin1Char(':')) ? '[' + text + ']' : text;
    }
    return localHost(*client);
}

void TlsConn::flushToClient()
{
    char buffer[kDecryptChunkBytes];
    while (BIO_ctrl_pending(toClient) > 0) {
        const int size = BIO_read(toClient, buffer, sizeof buffer);
        if (size <= 0)
            return;
        if (client && client->state() == QAbstractSocket::ConnectedState)
            client->write(buffer, size);
    }
}

void TlsConn::fail()
{
    failed = true;
    if (inner)
        inner->disconnectFromHost();
    if (client && client->state() == QAbstractSocket::ConnectedState)
        client->disconnectFromHost();
    endWhenDone();
}
