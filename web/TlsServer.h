#pragma once

#include "web/CloseBounds.h"
#include "web/ConnectionCap.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DescriptorListener;
class TlsCert;
class TlsConn;
typedef struct ssl_ctx_st SSL_CTX;

// The HTTPS front end of the web interface: it owns the public port and
// relays each browser connection (a TlsConn) to the web server's inner
// listener on 127.0.0.1, decrypted. A plain HTTP request on the public port
// is answered with a permanent redirect to https.
//
// GUI thread only.
class TlsServer : public QObject {
    Q_OBJECT

public:
    // The certificate line of the settings page.
    struct CertInfo {
        bool ok = false;
        bool selfSigned = true;
        QString name;
        QString validTo; // "dd.MM.yyyy", UTC
        QString sha256;  // upper-case byte pairs joined by ":"
        QString error;
    };

    explicit TlsServer(QObject *parent = nullptr);
    ~TlsServer() override;

    // Listens on publicPort (every address, IPv4 and IPv6) and relays to
    // 127.0.0.1:innerPort. False with the reason in *error (when given);
    // then nothing stays running.
    bool start(quint16 publicPort, quint16 innerPort, QString *error);
    // Ends every connection (those in TLS with a close notify) and empties
    // peers.
    void stop();
    // The connections open now.
    QList<TlsConn *> connections() const;
    // The web server has begun to close the relay connection from this
    // local port (TlsConn::onServerClosing).
    void serverClosing(quint16 relayPort);

    // "web/https", default true.
    static bool httpsSetting();
    // "web/pfx": the user's PFX certificate file; empty for a self-signed one.
    static QString pfxSetting();
    // "web/pfxPass", unprotected; empty when it cannot be opened.
    static QString pfxPasswordSetting();
    // Writes the three settings; the password is stored protected. A password
    // equal to pfxPasswordSetting() leaves the stored value byte for byte
    // untouched (also one that cannot be opened, which reads as empty), except
    // that no file with an empty password always clears it.
    static void saveHttpsSettings(bool https, const QString &pfxPath, const QString &password);
    // Finds or makes the certificate, as a start would, and describes it.
    static CertInfo certificate();
    // Describes the certificate a start would use when there is one already;
    // makes none (not ok then).
    static CertInfo existingCertificate();

    // A relay connection to the inner listener: the real client's address,
    // and the relay, whose entry it is. A local port the system gave out
    // again may be another relay's before an older one is deleted.
    struct Relayed {
        QString peer;
        TlsConn *relay = nullptr;
    };
    // By the local port of each relay connection.
    QHash<quint16, Relayed> peers;
    // The names a plain request's Host may give its redirect besides this
    // computer's addresses: the computer's name, "localhost" and the names
    // of the certificate served. Set by start.
    QStringList hostNames;

    // A connection that has neither finished its handshake nor sent its
    // plain request this long after accept is cut off. Set before start.
    int handshakeTimeoutMs = 15000;
    // After a client's end of input, what it sent is passed on to the web
    // server for at most this long (the web server reads without pause, so
    // only a stuck one meets it); then both sides are cut. A client that has
    // gone has its relay end within this long of its going, whatever the
    // web server does. Set before start.
    int drainTimeoutMs = 10000;
    // The web server's bytes queued for a client past which no more of them
    // is read (a slow browser). Set before start.
    qint64 clientQueueMaxBytes = 1048576;
    // The bounds of a client connection's close (HalfCloseSocket). Set
    // before start.
    CloseBounds closeBounds;
    // Connections of one client address past this are cut at once. Set
    // before start.
    int maxConnectionsPerAddress = 192;

private:
    void onConnection(qintptr descriptor);
    static CertInfo describe(const TlsCert &cert);

    DescriptorListener *listener = nullptr;
    SSL_CTX *context = nullptr;
    quint16 innerPort = 0;
    ConnectionCap addressCounts;
};
