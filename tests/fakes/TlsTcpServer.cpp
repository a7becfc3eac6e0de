#include "fakes/TlsTcpServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

#include <mutex>

namespace {

constexpr int kOpensslWaitMs = 30000;

struct SelfSigned {
    QSslCertificate certificate;
    QSslKey key;
    QString why; // set when none could be made
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SelfSigned makeSelfSigned()
{
    SelfSigned made;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        made.why = QStringLiteral("no temporary folder for the certificate");
        return made;
    }
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
    if (!openssl.waitForFinished(kOpensslWaitMs) || openssl.exitCode() != 0) {
        made.why = QStringLiteral("openssl could not make a certificate: %1")
                       .arg(QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString());
        return made;
    }
    made.certificate = QSslCertificate(readAll(certPath), QSsl::Pem);
    made.key = QSslKey(readAll(keyPath), QSsl::Rsa, QSsl::Pem);
    if (made.certificate.isNull() || made.key.isNull())
        made.why = QStringLiteral("openssl's certificate or key does not load");
    return made;
}

} // namespace

TlsTcpServer::TlsTcpServer(QObject *parent) : QTcpServer(parent) {}

bool TlsTcpServer::setTls(QString *why)
{
    if (!QSslSocket::supportsSsl()) {
        *why = QStringLiteral("Qt has no TLS support here (%1)")
                   .arg(QSslSocket::sslLibraryBuildVersionString());
        return false;
    }
    static std::once_flag once;
    static SelfSigned made;
    std::call_once(once, [] { made = makeSelfSigned(); });
    if (!made.why.isEmpty()) {
        *why = made.why;
        return false;
    }
    m_certificate = made.certificate;
    m_key = made.key;
    return true;
}

void TlsTcpServer::incomingConnection(qintptr descriptor)
{
    if (!tls()) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->startServerEncryption();
    addPendingConnection(socket);
}
