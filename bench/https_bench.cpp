// The HTTPS front end against plain HTTP on loopback, with curl as the
// client: many short API calls (one connection each, so one handshake each)
// and one large answer through the relay.
//
//   https_bench [CALLS] [MEGABYTES]    (defaults 2000 and 512)

#include "BenchTools.h"
#include "core/DeviceStore.h"
#include "web/TlsServer.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

constexpr int kParallel = 8;
constexpr qint64 kChunkBytes = 1048576;

// curl run to its end while this process keeps serving it.
bool curl(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("curl"), args);
    while (process.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

struct Figures {
    double wall = 0;
    double cpu = 0; // this process
};

Figures measure(const QStringList &args, bool *ok)
{
    QElapsedTimer timer;
    const double cpu = BenchTools::cpuSeconds(RUSAGE_SELF);
    timer.start();
    *ok = curl(args);
    return {timer.elapsed() / 1000.0, BenchTools::cpuSeconds(RUSAGE_SELF) - cpu};
}

// Serves `bytes` of zeros to every connection after its request head.
class BlobServer : public QTcpServer {
public:
    explicit BlobServer(qint64 bytes) : total(bytes)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    if (s->property("left").isValid())
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Length: " +
                             QByteArray::number(total) + "\r\nConnection: close\r\n\r\n");
                    s->setProperty("left", total);
                    feed(s);
                });
                connect(s, &QTcpSocket::bytesWritten, s, [this, s] { feed(s); });
            }
        });
    }

private:
    void feed(QTcpSocket *s)
    {
        qint64 left = s->property("left").toLongLong();
        while (left > 0 && s->bytesToWrite() < 4 * kChunkBytes) {
            const qint64 n = qMin(left, kChunkBytes);
            s->write(QByteArray(int(n), '\0'));
            left -= n;
        }
        s->setProperty("left", left);
        if (left == 0 && s->bytesToWrite() == 0)
            s->disconnectFromHost();
    }

    qint64 total;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int calls = argc > 1 ? atoi(argv[1]) : 2000;
    const qint64 megabytes = argc > 2 ? atoll(argv[2]) : 512;

    QTemporaryDir config;
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());

    DeviceStore store;
    for (const bool https : {false, true}) {
        QSettings().setValue(QStringLiteral("web/https"), https);
        WebServer server(&store);
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        QString error;
        if (!server.start(port, &error)) {
            out << "start failed: " << error << "\n";
            return 1;
        }
        const QString url = QStringLiteral("%1://127.0.0.1:%2/api/state?[1-%3]")
                                .arg(https ? QStringLiteral("https") : QStringLiteral("http"))
                                .arg(port)
                                .arg(calls);
        bool ok = false;
        const Figures f =
            measure({QStringLiteral("-k"), QStringLiteral("-s"),
                     QStringLiteral("--no-progress-meter"), QStringLiteral("-Z"),
                     QStringLiteral("--parallel-max"), QString::number(kParallel), url},
                    &ok);
        out << QStringLiteral("%1 %2 /api/state calls (%3 at once): %4 s = %5 calls/s, "
                              "server CPU %6 s = %7 ms per call%8\n")
                   .arg(https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP "))
                   .arg(calls)
                   .arg(kParallel)
                   .arg(f.wall, 0, 'f', 2)
                   .arg(calls / f.wall, 0, 'f', 0)
                   .arg(f.cpu, 0, 'f', 2)
                   .arg(1000.0 * f.cpu / calls, 0, 'f', 3)
                   .arg(ok ? QString() : QStringLiteral(" (curl failed)"));
        out.flush();
    }

    // The relay alone: one large answer straight from the server, then
    // through the front end.
    const qint64 bytes = megabytes * 1024 * 1024;
    BlobServer blob(bytes);
    blob.listen(QHostAddress::LocalHost, 0);
    TlsServer tls;
    QString error;
    if (!tls.start(0, blob.serverPort(), &error)) {
        out << "front end failed: " << error << "\n";
        return 1;
    }
    const quint16 tlsPort = tls.findChild<QTcpServer *>()->serverPort();
    for (const bool https : {false, true}) {
        const QString url = https
                                ? QStringLiteral("https://127.0.0.1:%1/big").arg(tlsPort)
                                : QStringLiteral("http://127.0.0.1:%1/big").arg(blob.serverPort());
        bool ok = false;
        const Figures f = measure({QStringLiteral("-k"), QStringLiteral("-s"), url}, &ok);
        BenchTools::report(out,
                           (https ? QStringLiteral("HTTPS relay") : QStringLiteral("HTTP direct")) +
                               (ok ? QString() : QStringLiteral(" (curl failed)")),
                           bytes, f.wall, f.cpu);
    }
    return 0;
}
