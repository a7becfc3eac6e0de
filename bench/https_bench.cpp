// The HTTPS front end against plain HTTP on loopback and against an external
// TLS server, "openssl s_server -WWW" with a key of the same kind, with curl
// as the client: many short API calls (one connection and one full handshake
// each; the external server serves the same answer as a file) and one large
// answer through the relay (the external server sends a file of as many
// zeros). Rounds interleave the three; reports per run the calls per second
// and the server's CPU per call, the relay's MB/s and CPU, then their spread
// and ratios. The program's relay CPU includes the plain server it relays
// from, which the "HTTP direct" row shows alone; the external server's CPU
// is read from its /proc entry.
//
//   https_bench [CALLS] [MEGABYTES] [ROUNDS]    (defaults 2000, 512 and 5)

#include "BenchTools.h"
#include "FreePort.h"
#include "core/DeviceStore.h"
#include "web/TlsServer.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <vector>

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

// The external TLS server, serving the files of dir.
class OpensslServer {
public:
    bool start(const QString &dir, QString *error)
    {
        QString log;
        if (!BenchTools::run(QStringLiteral("openssl"),
                             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                              "/CN=127.0.0.1", "-days", "2", "-keyout", dir + "/key.pem", "-out",
                              dir + "/cert.pem"},
                             &log)) {
            *error = log;
            return false;
        }
        port = freePort();
        process.setWorkingDirectory(dir);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("openssl"),
                      {"s_server", "-quiet", "-WWW", "-accept",
                       QStringLiteral("127.0.0.1:%1").arg(port), "-cert", "cert.pem", "-key",
                       "key.pem"});
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kStartMs) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(kPollMs))
                return true;
            QThread::msleep(kPollMs);
        }
        *error = QStringLiteral("openssl s_server did not listen");
        return false;
    }

    ~OpensslServer()
    {
        process.terminate();
        process.waitForFinished();
    }

    double cpuSeconds() const { return BenchTools::processCpuSeconds(process.processId()); }

    quint16 port = 0;

private:
    static constexpr int kStartMs = 10000;
    static constexpr int kPollMs = 100;
    QProcess process;
};

// One connection and one full handshake per call, on every side.
QStringList callArgs(const QString &url)
{
    return {QStringLiteral("-k"),
            QStringLiteral("-s"),
            QStringLiteral("--no-progress-meter"),
            QStringLiteral("--no-sessionid"),
            QStringLiteral("-H"),
            QStringLiteral("Connection: close"),
            QStringLiteral("-Z"),
            QStringLiteral("--parallel-max"),
            QString::number(kParallel),
            url};
}

// The web server's /api/state, fetched once, as the external server's file.
bool saveState(quint16 port, const QString &path)
{
    QProcess fetch;
    fetch.start(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/api/state").arg(port),
                 QStringLiteral("-o"), path});
    while (fetch.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return fetch.exitCode() == 0 && QFileInfo(path).size() > 0;
}

struct Sides {
    std::vector<double> rate[3]; // calls/s or MB/s: HTTP, HTTPS, openssl
    std::vector<double> cpu[3];  // ms per call or s
};

const char *const kNames[3] = {"HTTP", "HTTPS", "openssl"};

void summarize(QTextStream &out, const QString &what, const Sides &s, const QString &rateUnit,
               const QString &cpuUnit, int cpuDecimals)
{
    using namespace BenchTools;
    out << what << ", over the rounds (min / median / max):\n";
    for (int side = 0; side < 3; ++side)
        reportSpread(out, QStringLiteral("%1 %2").arg(QString::fromLatin1(kNames[side]), rateUnit),
                     s.rate[side], rateUnit, 1);
    for (int side = 0; side < 3; ++side)
        reportSpread(out, QStringLiteral("%1 CPU").arg(QString::fromLatin1(kNames[side])),
                     s.cpu[side], cpuUnit, cpuDecimals);
    out << QStringLiteral("  HTTPS/openssl: %1 %2, CPU %3; HTTPS/HTTP: %4 %5, CPU %6\n")
               .arg(ratioText(spread(s.rate[1]), spread(s.rate[2])), rateUnit,
                    ratioText(spread(s.cpu[1]), spread(s.cpu[2])),
                    ratioText(spread(s.rate[1]), spread(s.rate[0])), rateUnit,
                    ratioText(spread(s.cpu[1]), spread(s.cpu[0])));
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int calls = argc > 1 ? atoi(argv[1]) : 2000;
    const qint64 megabytes = argc > 2 ? atoll(argv[2]) : 512;
    const int rounds = argc > 3 ? qMax(1, atoi(argv[3])) : 5;

    QTemporaryDir config;
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());

    // The external server's files: the same API answer, and a sparse file
    // of the relay's zeros.
    QTemporaryDir files;
    const qint64 bytes = megabytes * 1024 * 1024;
    QFile big(files.filePath(QStringLiteral("big")));
    if (!big.open(QIODevice::WriteOnly) || !big.resize(bytes)) {
        out << "no room for the large file\n";
        return 1;
    }
    big.close();
    DeviceStore store;
    {
        QSettings().setValue(QStringLiteral("web/https"), false);
        WebServer server(&store);
        const quint16 port = freePort();
        QString error;
        if (!server.start(port, &error) ||
            !saveState(port, files.filePath(QStringLiteral("state")))) {
            out << "no API answer to serve: " << error << "\n";
            return 1;
        }
    }
    OpensslServer openssl;
    QString error;
    if (!openssl.start(files.path(), &error)) {
        out << "openssl failed: " << error << "\n";
        return 1;
    }

    // The relay alone: one large answer straight from the server, through
    // the front end, and from the external server.
    BlobServer blob(bytes);
    blob.listen(QHostAddress::LocalHost, 0);
    TlsServer tls;
    if (!tls.start(0, blob.serverPort(), &error)) {
        out << "front end failed: " << error << "\n";
        return 1;
    }
    const quint16 tlsPort = tls.findChild<QTcpServer *>()->serverPort();

    Sides api, relay;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 3; ++side) {
            bool ok = false;
            Figures f;
            if (side < 2) {
                const bool https = side == 1;
                QSettings().setValue(QStringLiteral("web/https"), https);
                WebServer server(&store);
                const quint16 port = freePort();
                if (!server.start(port, &error)) {
                    out << "start failed: " << error << "\n";
                    return 1;
                }
                f = measure(callArgs(QStringLiteral("%1://127.0.0.1:%2/api/state?[1-%3]")
                                         .arg(https ? QStringLiteral("https")
                                                    : QStringLiteral("http"))
                                         .arg(port)
                                         .arg(calls)),
                            &ok);
            } else {
                // The server takes the path up to a "?" as the file's name;
                // a fragment is not sent.
                const double before = openssl.cpuSeconds();
                f = measure(callArgs(QStringLiteral("https://127.0.0.1:%1/state#[1-%2]")
                                         .arg(openssl.port)
                                         .arg(calls)),
                            &ok);
                f.cpu = openssl.cpuSeconds() - before;
            }
            api.rate[side].push_back(calls / f.wall);
            api.cpu[side].push_back(1000.0 * f.cpu / calls);
            out << QStringLiteral("  %1 %2 calls (%3 at once): %4 s = %5 calls/s, server CPU %6 "
                                  "s = %7 ms per call%8\n")
                       .arg(QString::fromLatin1(kNames[side]), -7)
                       .arg(calls)
                       .arg(kParallel)
                       .arg(f.wall, 0, 'f', 2)
                       .arg(calls / f.wall, 0, 'f', 0)
                       .arg(f.cpu, 0, 'f', 2)
                       .arg(1000.0 * f.cpu / calls, 0, 'f', 3)
                       .arg(ok ? QString() : QStringLiteral(" (curl failed)"));
            out.flush();
        }
        const QString urls[3] = {QStringLiteral("http://127.0.0.1:%1/big").arg(blob.serverPort()),
                                 QStringLiteral("https://127.0.0.1:%1/big").arg(tlsPort),
                                 QStringLiteral("https://127.0.0.1:%1/big").arg(openssl.port)};
        const QString names[3] = {QStringLiteral("HTTP direct"), QStringLiteral("HTTPS relay"),
                                  QStringLiteral("openssl s_server")};
        for (int side = 0; side < 3; ++side) {
            bool ok = false;
            const double before = side == 2 ? openssl.cpuSeconds() : 0;
            Figures f = measure({QStringLiteral("-k"), QStringLiteral("-s"), urls[side]}, &ok);
            if (side == 2)
                f.cpu = openssl.cpuSeconds() - before;
            relay.rate[side].push_back(bytes / BenchTools::kMegabyte / f.wall);
            relay.cpu[side].push_back(f.cpu);
            BenchTools::report(out,
                               names[side] + (ok ? QString() : QStringLiteral(" (curl failed)")),
                               bytes, f.wall, f.cpu);
        }
    }
    summarize(out, QStringLiteral("%1 short calls").arg(calls), api, QStringLiteral("calls/s"),
              QStringLiteral("ms/call"), 3);
    summarize(out, QStringLiteral("%1 MB answer").arg(megabytes), relay, QStringLiteral("MB/s"),
              QStringLiteral("s"), 2);
    return 0;
}
