#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

// A TCP server that can hand out server-side TLS sockets instead of plain
// ones: once setTls succeeded, every accepted connection is a QSslSocket
// that starts its handshake at once and reads and writes clear text. The
// certificate is self-signed for 127.0.0.1, made by the openssl tool at
// test time (once per process). Without TLS support in Qt, or without the
// tool, setTls says why and the server stays plain.
class TlsTcpServer : public QTcpServer {
    Q_OBJECT

public:
    explicit TlsTcpServer(QObject *parent = nullptr);

    bool setTls(QString *why);
    bool tls() const { return !m_certificate.isNull(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};
