#include "web/TlsServer.h"

#include "core/Crypto.h"
#include "core/StreamLog.h"
#include "web/DescriptorListener.h"
#include "web/HalfCloseSocket.h"
#include "web/ListenFailure.h"
#include "web/TlsCert.h"
#include "web/TlsConn.h"

#include <QSettings>
#include <QSysInfo>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

const QString kHttpsKey = QStringLiteral("web/https");
const QString kPfxKey = QStringLiteral("web/pfx");
const QString kPfxPassKey = QStringLiteral("web/pfxPass");

constexpr qint64 kReadBufferBytes = 1048576;

// Forward-secret AEAD suites only for TLS 1.2; TLS 1.3 has nothing else.
const char kCiphers12[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

// The context every connection of one run is made from, or null with the
// reason in *error.
SSL_CTX *makeContext(const TlsCert &cert, QString *error)
{
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    const bool ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                    SSL_CTX_set_cipher_list(ctx, kCiphers12) == 1 &&
                    SSL_CTX_use_cert_and_key(ctx, cert.cert(), cert.key(), cert.chain(), 1) == 1 &&
                    SSL_CTX_check_private_key(ctx) == 1;
    if (!ok) {
        const unsigned long code = ERR_peek_last_error();
        *error = TlsServer::tr("сертификат для HTTPS не принят (0x%1)")
                     .arg(qulonglong(code & 0xffffffffUL), 8, 16, QLatin1Char('0'));
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // Without SSL_OP_NO_RENEGOTIATION's mere warning: OpenSSL refuses a
    // client's renegotiation as a failure, which ends both sides.
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    return ctx;
}

} // namespace

TlsServer::TlsServer(QObject *parent) : QObject(parent) {}

TlsServer::~TlsServer()
{
    stop();
}

bool TlsServer::start(quint16 publicPort, quint16 innerPort, QString *error)
{
    stop();
    QString why;
    const TlsCert cert = TlsCert::load();
    if (!cert.cert()) {
        if (error)
            *error = tr("сертификат HTTPS: %1").arg(cert.error);
        return false;
    }
    SSL_CTX *ctx = makeContext(cert, &why);
    if (!ctx) {
        if (error)
            *error = why;
        return false;
    }
    listener = new DescriptorListener(this);
    if (!listener->listen(QHostAddress::Any, publicPort)) {
        if (error)
            *error = ListenFailure::reason(*listener, publicPort);
        delete listener;
        listener = nullptr;
        SSL_CTX_free(ctx);
        return false;
    }
    context = ctx;
    this->innerPort = innerPort;
    hostNames = cert.hostNames() << QSysInfo::machineHostName() << QStringLiteral("localhost");
    connect(listener, &DescriptorListener::accepted, this, &TlsServer::onConnection);
    return true;
}

void TlsServer::stop()
{
    if (listener) {
        listener->close();
        // Ending first lets every connection end while its object is whole;
        // the sockets and their relays then go with the listener.
        for (TlsConn *conn : listener->findChildren<TlsConn *>())
            conn->endNow();
        delete listener;
        listener = nullptr;
    }
    SSL_CTX_free(context);
    context = nullptr;
    peers.clear();
    hostNames.clear();
}

QList<TlsConn *> TlsServer::connections() const
{
    return listener ? listener->findChildren<TlsConn *>() : QList<TlsConn *>();
}

void TlsServer::serverClosing(quint16 relayPort)
{
    if (TlsConn *relay = peers.value(relayPort).relay)
        relay->onServerClosing();
}

void TlsServer::onConnection(qintptr descriptor)
{
    // A socket of its own: the answer to a client that has ended its input
    // must still get out.
    auto *client = new HalfCloseSocket(descriptor, kReadBufferBytes, listener);
    // Before TLS there is no way to answer: the excess is cut.
    if (!addressCounts.admit(client, client->peerAddress(), maxConnectionsPerAddress)) {
        delete client;
        return;
    }
    client->setCloseBounds(closeBounds);
    auto *conn = new TlsConn(this, client, context, innerPort, listener->serverPort());
    connect(client, &HalfCloseSocket::readyRead, conn, &TlsConn::onClient);
    connect(client, &HalfCloseSocket::bytesWritten, conn, &TlsConn::onInner);
    connect(client, &HalfCloseSocket::inputFinished, conn, &TlsConn::onClientInputEnded);
    // The connection deletes the socket once the client's last bytes are
    // passed on.
    connect(client, &HalfCloseSocket::disconnected, conn, &TlsConn::onClientClosed);
    // Idle clients must not hold connections for ever.
    QTimer::singleShot(handshakeTimeoutMs, conn, [conn] { conn->expire(); });
}

bool TlsServer::httpsSetting()
{
    return QSettings().value(kHttpsKey, true).toBool();
}

QString TlsServer::pfxSetting()
{
    return QSettings().value(kPfxKey).toString();
}

QString TlsServer::pfxPasswordSetting()
{
    const QString stored = QSettings().value(kPfxPassKey).toString();
    const QString password = stored.isEmpty() ? QString() : Crypto::unprotectLocal(stored);
    StreamLog::addSecret(password);
    return password;
}

void TlsServer::saveHttpsSettings(bool https, const QString &pfxPath, const QString &password)
{
    QSettings settings;
    settings.setValue(kHttpsKey, https);
    settings.setValue(kPfxKey, pfxPath);
    if (pfxPath.isEmpty() && password.isEmpty()) {
        settings.setValue(kPfxPassKey, QString());
        return;
    }
    // The password already held keeps its stored text: protecting again would
    // give a new text for the same password, and a changed setting restarts
    // the web server. A stored text that no longer opens (the local key was
    // replaced) reads as empty, which is what the settings page passes back
    // for it; it is kept, not lost.
    if (password == pfxPasswordSetting())
        return;
    settings.setValue(kPfxPassKey, password.isEmpty() ? QString() : Crypto::protectLocal(password));
}

TlsServer::CertInfo TlsServer::certificate()
{
    return describe(TlsCert::load());
}

TlsServer::CertInfo TlsServer::existingCertificate()
{
    return describe(TlsCert::find());
}

TlsServer::CertInfo TlsServer::describe(const TlsCert &cert)
{
    CertInfo info;
    info.selfSigned = cert.selfSigned;
    info.error = cert.error;
    if (!cert.cert())
        return info;
    info.ok = true;
    info.name = cert.displayName();
    info.validTo = cert.validTo();
    info.sha256 = cert.sha256();
    return info;
}
