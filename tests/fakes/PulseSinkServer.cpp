#include "fakes/PulseSinkServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int kServerStartMs = 10000;
constexpr int kServerStopMs = 10000;
constexpr int kPollPauseMs = 50;

} // namespace

PulseSinkServer::PulseSinkServer() = default;

PulseSinkServer::~PulseSinkServer()
{
    stopRecording();
    stop();
}

QProcessEnvironment PulseSinkServer::serverEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    return env;
}

bool PulseSinkServer::start(QString *why)
{
    if (!runtimeDir_.isValid()) {
        *why = QStringLiteral("no runtime directory for pulseaudio: %1")
                   .arg(runtimeDir_.errorString());
        return false;
    }
    QProcess daemon;
    daemon.setProcessEnvironment(serverEnvironment());
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-D"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
         QStringLiteral("--load=module-null-sink sink_name=%1").arg(QLatin1String(kSinkName)),
         QStringLiteral("--load=module-native-protocol-unix")});
    if (!daemon.waitForFinished(kServerStartMs) || daemon.exitCode() != 0) {
        *why = QStringLiteral("pulseaudio did not start: %1 %2")
                   .arg(daemon.errorString(), QString::fromLocal8Bit(daemon.readAll()));
        return false;
    }
    // -D returns once the daemon forked; it is usable when it has written its
    // pid and opened its socket.
    QFile pidFile(runtimeDir_.filePath(QStringLiteral("pulse/pid")));
    QDeadlineTimer deadline(kServerStartMs);
    while (!deadline.hasExpired()) {
        if (pidFile.open(QIODevice::ReadOnly)) {
            serverPid_ = pidFile.readAll().trimmed().toLongLong();
            pidFile.close();
        }
        if (serverPid_ > 0 && QFile::exists(runtimeDir_.filePath(QStringLiteral("pulse/native")))) {
            // The audio back-end finds the server through these.
            qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toUtf8());
            qunsetenv("PULSE_SERVER");
            return true;
        }
        QThread::msleep(kPollPauseMs);
    }
    *why = QStringLiteral("pulseaudio gave no socket");
    return false;
}

void PulseSinkServer::stop()
{
    if (serverPid_ <= 0)
        return;
    const pid_t pid = pid_t(serverPid_);
    serverPid_ = 0;
    ::kill(pid, SIGTERM);
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    QDeadlineTimer deadline(kServerStopMs);
    while (QFile::exists(proc) && !deadline.hasExpired())
        QThread::msleep(kPollPauseMs);
}

bool PulseSinkServer::startRecording(int channels, int rate, QString *why)
{
    stopRecording();
    recorder_ = std::make_unique<QProcess>();
    recorder_->setProcessEnvironment(serverEnvironment());
    recorder_->start(QStringLiteral("parec"),
                     {QStringLiteral("-d"), QLatin1String(kSinkName) + QStringLiteral(".monitor"),
                      QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                      QStringLiteral("--channels=%1").arg(channels),
                      QStringLiteral("--rate=%1").arg(rate)});
    if (!recorder_->waitForStarted()) {
        *why = QStringLiteral("parec: %1").arg(recorder_->errorString());
        recorder_.reset();
        return false;
    }
    return true;
}

QByteArray PulseSinkServer::takeRecorded()
{
    return recorder_ ? recorder_->readAllStandardOutput() : QByteArray();
}

QByteArray PulseSinkServer::stopRecording()
{
    if (!recorder_)
        return QByteArray();
    QByteArray pcm = recorder_->readAllStandardOutput();
    recorder_->kill();
    recorder_->waitForFinished();
    pcm += recorder_->readAllStandardOutput();
    recorder_.reset();
    return pcm;
}
