// WebServer's side of the budget for all its clients: what the web side
// holds for each connection, how its browser takes it, and who it is, for
// ClientBudget to judge at every housekeeping turn.

#include "core/CameraInfo.h"
#include "core/DeviceStore.h"
#include "web/AudioWs.h"
#include "web/BrowserFrames.h"
#include "web/CloseDeadline.h"
#include "web/MuxStream.h"
#include "web/PeerText.h"
#include "web/TlsConn.h"
#include "web/TlsServer.h"
#include "web/WebServer.h"

#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// What waits in the web server's socket either way and what its stream
// holds on the way to it (the streams and the WebSocket reader are the
// socket's children).
qint64 heldFor(const QTcpSocket *socket)
{
    qint64 held = socket->bytesToWrite() + socket->bytesAvailable();
    for (const QObject *child : socket->children()) {
        if (const auto *video = qobject_cast<const MuxStream *>(child))
            held += video->held();
        else if (const auto *sound = qobject_cast<const AudioWs *>(child))
            held += sound->held();
        else if (const auto *frames = qobject_cast<const BrowserFrames *>(child))
            held += frames->held();
    }
    return held;
}

} // namespace

void WebServer::enforceClientBudget()
{
    if (!listener)
        return;
    QHash<const QObject *, const MediaWatch *> watchBySocket;
    for (const MediaWatch &watch : qAsConst(mediaWatches)) {
        if (watch.stream)
            watchBySocket.insert(watch.stream->parent(), &watch);
    }
    QVector<ClientBudget::Holder> holders;
    QSet<const TlsConn *> counted;
    for (QTcpSocket *socket : listener->findChildren<QTcpSocket *>()) {
        ClientBudget::Holder holder;
        holder.connection = socket;
        holder.bytes = heldFor(socket);
        QString address = peerText(socket->peerAddress());
        // Behind HTTPS the relay holds the same answer on its way on, and
        // its client socket is the browser's. Without its relay the browser
        // has gone: nothing it takes is known.
        QPointer<TlsConn> relay = tls ? tls->peers.value(socket->peerPort()).relay : nullptr;
        if (relay) {
            counted.insert(relay);
            holder.connection = relay;
            holder.bytes += relay->held();
            holder.browser = relay->clientProgress();
            address = relay->clientAddress();
        } else if (const CloseDeadline *deadline = CloseDeadline::of(socket)) {
            holder.browser = deadline->progress();
        }
        holder.peer = clientText(address, watchBySocket.value(socket));
        QPointer<QTcpSocket> guard(socket);
        holder.cut = [guard, relay] {
            if (relay)
                relay->cut();
            if (guard) {
                CloseDeadline::resetOnClose(guard->socketDescriptor());
                guard->abort();
            }
        };
        holders.append(holder);
    }
    if (tls) {
        for (TlsConn *relay : tls->connections()) {
            if (counted.contains(relay))
                continue;
            QPointer<TlsConn> guard(relay);
            ClientBudget::Holder holder;
            holder.connection = relay;
            holder.bytes = relay->held();
            holder.browser = relay->clientProgress();
            holder.peer = relay->clientAddress();
            holder.cut = [guard] {
                if (guard)
                    guard->cut();
            };
            holders.append(holder);
        }
    }
    budget.setBounds(limits.clientsMaxBytes, limits.close.stallMs);
    budget.enforce(holders);
}

QString WebServer::clientText(const QString &address, const MediaWatch *watch) const
{
    if (!watch)
        return address;
    CameraInfo camera;
    const QString name = store->channel(watch->camera, &camera) ? camera.name : watch->camera;
    QString what = QStringLiteral("звук");
    if (qobject_cast<const MuxStream *>(watch->stream))
        what = watch->right == DeviceStore::ArchiveRight ? QStringLiteral("архив")
                                                         : QStringLiteral("видео");
    return QStringLiteral("%1 (%2, %3 «%4»)").arg(address, watch->user, what, name);
}
