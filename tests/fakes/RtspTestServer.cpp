#include "fakes/RtspTestServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace {

// Debian's interpreter carries the gi bindings; the first python3 on PATH may not.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kScript = QStringLiteral(VISTORA_RTSP_SERVER_SCRIPT);
const QByteArray kPortLine = QByteArrayLiteral("PORT ");
const QByteArray kRestartedLine = QByteArrayLiteral("RESTARTED");

// GStreamer loads its plug-in registry on first use, which can take seconds
// on a cold cache, and many more on a loaded machine. Only the upper bound:
// the start waits for the script's line and the port, never a fixed time.
constexpr int kStartTimeoutMs = 60000;
constexpr int kPortTimeoutMs = 20000;
constexpr int kConnectTryMs = 500;
constexpr int kRetryPauseMs = 50;
constexpr int kKillWaitMs = 5000;

} // namespace

RtspTestServer::RtspTestServer(int lifetimeSeconds) : lifetimeSeconds_(lifetimeSeconds)
{
    // The script's own diagnostics go to the test's error output.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

RtspTestServer::~RtspTestServer()
{
    stop();
}

bool RtspTestServer::start(QString *error)
{
    auto fail = [&](const QString &why) {
        stop();
        if (error)
            *error = why;
        return false;
    };
    if (isRunning())
        return true;
    if (!QFileInfo::exists(kPython))
        return fail(QStringLiteral("%1 is missing").arg(kPython));

    crashes_ = 0;
    QStringList arguments{kScript,
                          QStringLiteral("--port"),
                          QString::number(port_),
                          QStringLiteral("--lifetime"),
                          QString::number(lifetimeSeconds_),
                          QStringLiteral("--address"),
                          address_};
    for (const QString &mount : extraMounts_)
        arguments << QStringLiteral("--mount") << mount;
    for (const QString &path : recordingMounts_)
        arguments << QStringLiteral("--recording") << path;
    for (const QString &spec : recordingFileMounts_)
        arguments << QStringLiteral("--recording-file") << spec;
    for (const QString &spec : clockJumpMounts_)
        arguments << QStringLiteral("--clock-jumps") << spec;
    if (logDir_.isValid())
        arguments << QStringLiteral("--log") << logDir_.filePath(QStringLiteral("requests.log"));
    process_.start(kPython, arguments);
    if (!process_.waitForStarted(kStartTimeoutMs))
        return fail(QStringLiteral("rtsp_server.py did not start: %1").arg(process_.errorString()));

    // The script prints the port it listens on, or exits (missing bindings or
    // plug-ins, port taken).
    QDeadlineTimer deadline(kStartTimeoutMs);
    QByteArray line;
    while (!process_.canReadLine()) {
        if (process_.state() != QProcess::Running || deadline.hasExpired())
            return fail(QStringLiteral("rtsp_server.py did not come up (exit code %1)")
                            .arg(process_.exitCode()));
        process_.waitForReadyRead(kRetryPauseMs);
    }
    line = process_.readLine().trimmed();
    bool ok = false;
    const quint16 port = line.startsWith(kPortLine) ? line.mid(kPortLine.size()).toUShort(&ok) : 0;
    if (!ok || port == 0)
        return fail(QStringLiteral("rtsp_server.py said: %1").arg(QString::fromUtf8(line)));
    if (!waitForPort(port, kPortTimeoutMs))
        return fail(QStringLiteral("rtsp_server.py does not answer on port %1").arg(port));
    port_ = port;
    return true;
}

void RtspTestServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // The script supervises the server in a child of its own; SIGTERM makes it
    // take the child down before it exits.
    process_.terminate();
    if (!process_.waitForFinished(kKillWaitMs)) {
        process_.kill();
        process_.waitForFinished(kKillWaitMs);
    }
}

void RtspTestServer::addMount(const QString &path, const QString &like, Lower lower)
{
    static const char *const kLowerSuffix[] = {"", ":tcp", ":udp", ":mcast"};
    extraMounts_.append(path + QLatin1Char('=') + like.mid(1) +
                        QLatin1String(kLowerSuffix[int(lower)]));
}

void RtspTestServer::addRecordingMount(const QString &path)
{
    recordingMounts_.append(path);
}

void RtspTestServer::addRecordingFileMount(const QString &path, const QString &file)
{
    recordingFileMounts_.append(path + QLatin1Char('=') + file);
}

void RtspTestServer::addClockJumpMount(const QString &path, const QString &like,
                                       const QVector<ClockJump> &jumps)
{
    QStringList schedule;
    for (const ClockJump &jump : jumps)
        schedule << QStringLiteral("%1:%2").arg(jump.at).arg(jump.by);
    clockJumpMounts_.append(path + QLatin1Char('=') + like.mid(1) + QLatin1Char('@') +
                            schedule.join(QLatin1Char(',')));
}

QStringList RtspTestServer::requests() const
{
    QFile log(logDir_.filePath(QStringLiteral("requests.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool RtspTestServer::restart(QString *error)
{
    stop();
    return start(error);
}

int RtspTestServer::crashes()
{
    process_.waitForReadyRead(0);
    while (process_.canReadLine()) {
        if (process_.readLine().trimmed() == kRestartedLine)
            ++crashes_;
    }
    return crashes_;
}

bool RtspTestServer::isRunning() const
{
    return process_.state() == QProcess::Running && port_ != 0;
}

QString RtspTestServer::url(const QString &mount, const QString &user,
                            const QString &password) const
{
    QUrl url;
    url.setScheme(QStringLiteral("rtsp"));
    url.setHost(address_);
    url.setPort(port_);
    url.setPath(mount);
    if (!user.isEmpty()) {
        url.setUserName(user);
        url.setPassword(password);
    }
    return url.toString(QUrl::FullyEncoded);
}

bool RtspTestServer::waitForPort(quint16 port, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(address_, port);
        if (socket.waitForConnected(kConnectTryMs))
            return true;
        QThread::msleep(kRetryPauseMs);
    }
    return false;
}
