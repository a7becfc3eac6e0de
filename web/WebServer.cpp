#include "web/WebServer.h"

#include "core/StreamLog.h"
#include "protocols/PtzClient.h"
#include "web/CloseDeadline.h"
#include "web/ListenFailure.h"
#include "web/PeerText.h"
#include "web/RequestReader.h"
#include "web/TlsServer.h"
#include "web/WebReply.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

const QString kEnabledKey = QStringLiteral("web/enabled");
const QString kPortKey = QStringLiteral("web/port");
constexpr quint16 kDefaultPort = 8088;

} // namespace

WebServer::WebServer(DeviceStore *store, QObject *parent)
    : QObject(parent), logins(store, limits), store(store)
{
    housekeepingTimer.setInterval(limits.housekeepingMs);
    connect(&housekeepingTimer, &QTimer::timeout, this, &WebServer::housekeeping);
}

WebServer::~WebServer()
{
    stop();
    releasePtzClients();
}

bool WebServer::start(quint16 port, QString *error)
{
    stop();
    const bool https = TlsServer::httpsSetting();
    listener = new QTcpServer(this);
    const bool listening = https ? listener->listen(QHostAddress::LocalHost, 0)
                                 : listener->listen(QHostAddress::Any, port);
    if (!listening) {
        if (error)
            *error = https ? ListenFailure::innerReason(*listener)
                           : ListenFailure::reason(*listener, port);
        delete listener;
        listener = nullptr;
        return false;
    }
    if (https) {
        tls = new TlsServer(this);
        tls->handshakeTimeoutMs = limits.requestTimeoutMs;
        tls->maxConnectionsPerAddress = limits.maxConnectionsPerAddress;
        tls->drainTimeoutMs = limits.relayDrainMs;
        tls->clientQueueMaxBytes = limits.relayQueueMaxBytes;
        tls->closeBounds = limits.close;
        if (!tls->start(port, listener->serverPort(), error)) {
            delete tls;
            tls = nullptr;
            delete listener;
            listener = nullptr;
            return false;
        }
    }
    this->port = port;
    connect(listener, &QTcpServer::newConnection, this, &WebServer::onConnection);
    housekeepingTimer.setInterval(limits.housekeepingMs);
    housekeepingTimer.start();
    StreamLog::write(
        QStringLiteral("Веб-интерфейс: запущен на порту %1 (%2)")
            .arg(QString::number(port), https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP")));
    return true;
}

void WebServer::stop()
{
    if (!listener)
        return;
    listener->close();
    delete listener;
    listener = nullptr;
    delete tls;
    tls = nullptr;
    housekeepingTimer.stop();
    frameHolds.clear();
    mediaWatches.clear();
    for (auto it = ptzClients.constBegin(); it != ptzClients.constEnd(); ++it) {
        if (it.value())
            stopPtz(it.key(), it.value());
    }
    StreamLog::write(QStringLiteral("Веб-интерфейс: остановлен"));
}

bool WebServer::isRunning() const
{
    return listener && listener->isListening();
}

QByteArray WebServer::cookieFlags() const
{
    return tls ? "; Path=/; HttpOnly; SameSite=Strict; Secure"
               : "; Path=/; HttpOnly; SameSite=Strict";
}

void WebServer::onConnection()
{
    while (QTcpSocket *socket = listener->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Every way the server ends a connection (an answer, a stream ended
        // for any reason, a WebSocket's close) goes through its close, which
        // must not wait for ever on a browser that does not read. Behind
        // HTTPS the relay waits on its browser: it bounds what is left as
        // the browser takes it.
        if (tls) {
            connect(socket, &QAbstractSocket::stateChanged, this,
                    [this, socket](QAbstractSocket::SocketState state) {
                        if (state == QAbstractSocket::ClosingState && tls)
                            tls->serverClosing(socket->peerPort());
                    });
        } else {
            CloseDeadline::watch(socket, limits.close);
        }
        // Behind HTTPS every connection comes from the front end, which
        // keeps this count by the real address.
        if (!tls && !connections.admit(socket, limits.maxConnectionsPerAddress)) {
            WebReply::send(socket, 429, "text/plain", "too many connections");
            continue;
        }
        auto reader = std::make_shared<RequestReader>(limits);
        // A request still incomplete at the deadline is cut off without an
        // answer; once decided, the connection may live on (media streams).
        QTimer::singleShot(limits.requestTimeoutMs, socket, [socket, reader] {
            if (!reader->decided())
                socket->abort();
        });
        // What a client sends is held a piece at a time, also while a stream
        // runs for hours.
        socket->setReadBufferSize(limits.readChunkBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, reader] {
            if (reader->decided()) {
                // Bytes after the request are never interpreted: they are
                // read and dropped. A stream's WebSocket takes the input
                // over from here (BrowserFrames).
                socket->readAll();
                return;
            }
            switch (reader->feed(socket->readAll())) {
            case RequestReader::NeedMore:
                return;
            case RequestReader::Refused:
                WebReply::send(socket, reader->status, "text/plain", reader->text);
                return;
            case RequestReader::Ready:
                break;
            }
            Request request = reader->request;
            request.peer = peerText(socket->peerAddress());
            if (tls) {
                // Behind HTTPS only the relay is served: a local process
                // must not get plain access beside it.
                const QString real = tls->peers.value(socket->peerPort()).peer;
                if (real.isEmpty()) {
                    socket->abort();
                    return;
                }
                request.peer = real;
            }
            handle(socket, request);
        });
    }
}

void WebServer::housekeeping()
{
    ptzDeadMan(limits.now());
    logins.expire();
    mediaHousekeeping(limits.now());
    enforceClientBudget();
}

bool WebServer::enabledSetting()
{
    return QSettings().value(kEnabledKey, false).toBool();
}

quint16 WebServer::portSetting()
{
    return quint16(QSettings().value(kPortKey, kDefaultPort).toUInt());
}

void WebServer::saveSettings(bool enabled, quint16 port)
{
    QSettings settings;
    settings.setValue(kEnabledKey, enabled);
    settings.setValue(kPortKey, port);
}

QStringList WebServer::localUrls(quint16 port)
{
    QStringList addresses;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            addresses.append(address.toString());
    }
    return localUrls(port, addresses, TlsServer::httpsSetting());
}

QStringList WebServer::localUrls(quint16 port, const QStringList &addresses, bool https)
{
    QStringList urls;
    for (const QString &address : addresses) {
        if (address.startsWith(QLatin1String("169.254.")) || QHostAddress(address).isLoopback() ||
            QHostAddress(address).protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        urls.append(QStringLiteral("%1://%2:%3/")
                        .arg(https ? QStringLiteral("https") : QStringLiteral("http"), address,
                             QString::number(port)));
    }
    return urls;
}
