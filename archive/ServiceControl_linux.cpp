#include "archive/ServiceControl.h"
#include "core/StreamLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <memory>

namespace {

const QString kSystemctl = QStringLiteral("systemctl");
const QString kPkexec = QStringLiteral("pkexec");
const QString kLoadStateKey = QStringLiteral("LoadState=");
const QString kActiveStateKey = QStringLiteral("ActiveState=");
const QString kUnitMissing = QStringLiteral("not-found");

constexpr int kStartWaitMs = 5000;

// pkexec's own exit codes: the user dismissed the prompt, or authorisation
// failed or the program could not be run. A program of ours exiting with one
// of these reads the same; the service's installer does not use them.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecFailed = 127;

// What the log keeps of a failed program's own words.
constexpr int kMaxLoggedOutput = 500;

const char kContext[] = "ServiceControl";

// Elevated processes that outlived their wait, each held until it finishes
// (also past the end of main, when the system is left to reap it): the
// program owns them till then. GUI thread only, like runElevated.
QSet<QProcess *> &outliving()
{
    static auto *const processes = new QSet<QProcess *>;
    return *processes;
}

QString launchFailedText(const QString &program)
{
    return QCoreApplication::translate(kContext, "Не удалось запустить %1").arg(program);
}

void logFailure(const QString &program, const QStringList &arguments, const QString &outcome,
                const QByteArray &output)
{
    QString line = QStringLiteral("Служба записи: %1 %2: %3")
                       .arg(program, arguments.join(QLatin1Char(' ')), outcome);
    const QString said = QString::fromLocal8Bit(output).trimmed().left(kMaxLoggedOutput);
    if (!said.isEmpty())
        line += QStringLiteral(" (") + said + QLatin1Char(')');
    StreamLog::write(line);
}

} // namespace

namespace {

// What "systemctl show" printed about the unit.
ServiceControl::State parseShow(const QByteArray &output)
{
    using ServiceControl::NotInstalled;
    QString loadState;
    QString activeState;
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(kLoadStateKey))
            loadState = line.mid(kLoadStateKey.size());
        else if (line.startsWith(kActiveStateKey))
            activeState = line.mid(kActiveStateKey.size());
    }
    if (loadState.isEmpty() || loadState == kUnitMissing)
        return NotInstalled;
    // "reloading" is a running service re-reading its configuration; starting,
    // stopping and failed units are not running.
    if (activeState == QLatin1String("active") || activeState == QLatin1String("reloading"))
        return ServiceControl::Running;
    return ServiceControl::Stopped;
}

} // namespace

void ServiceControl::queryState(const QString &unit, QObject *context, StateDone done)
{
    // Owned by the context when there is one, so that it goes with it; else
    // it deletes itself once the process has ended.
    auto *systemctl = new QProcess(context);
    systemctl->setProcessChannelMode(QProcess::SeparateChannels);
    auto *deadline = new QTimer(systemctl);
    deadline->setSingleShot(true);

    // Exactly one answer, never after the context is gone.
    const QPointer<QObject> guard(context);
    const bool anyContext = context == nullptr;
    auto pending = std::make_shared<StateDone>(std::move(done));
    const auto answer = [pending, guard, anyContext](State state) {
        if (!*pending)
            return;
        const StateDone call = std::move(*pending);
        *pending = nullptr;
        if (anyContext || guard)
            call(state);
    };

    QObject::connect(systemctl, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     systemctl, [systemctl, answer](int code, QProcess::ExitStatus status) {
                         // A machine without systemd (or without access to it)
                         // answers with an error: as good as no service manager.
                         answer(status == QProcess::NormalExit && code == 0
                                    ? parseShow(systemctl->readAllStandardOutput())
                                    : NotInstalled);
                         systemctl->deleteLater();
                     });
    QObject::connect(systemctl, &QProcess::errorOccurred, systemctl,
                     [systemctl, answer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return; // the end is reported by finished
                         answer(NotInstalled);
                         systemctl->deleteLater();
                     });
    // systemd answers at once; anything slower is a manager that does not
    // answer. The process is killed and not waited for: its end deletes it.
    QObject::connect(deadline, &QTimer::timeout, systemctl, [systemctl, answer] {
        answer(NotInstalled);
        systemctl->kill();
    });

    systemctl->start(kSystemctl, {QStringLiteral("show"), QStringLiteral("--property=LoadState"),
                                  QStringLiteral("--property=ActiveState"), unit});
    deadline->start(kQueryWaitMs);
}

bool ServiceControl::runElevated(const QString &program, const QStringList &arguments,
                                 QString *error, int waitMs)
{
    // On the heap: an elevated process cannot be killed by us, and one that
    // outlives the wait must be allowed to finish rather than be waited for
    // again by a QProcess destructor.
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(kPkexec, QStringList{program} + arguments);
    if (!process->waitForStarted(kStartWaitMs)) {
        logFailure(program, arguments, process->errorString(), QByteArray());
        delete process;
        if (error)
            *error = launchFailedText(program);
        return false;
    }

    if (!process->waitForFinished(waitMs)) {
        outliving().insert(process);
        QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                         process, [process] {
                             outliving().remove(process);
                             process->deleteLater();
                         });
        logFailure(program, arguments, QStringLiteral("не завершилась вовремя"), QByteArray());
        if (error)
            *error = QCoreApplication::translate(
                         kContext, "Служба не установлена или не запустилась (код %1)")
                         .arg(kStillRunningCode);
        return false;
    }

    // A crash leaves no readable code: counts as a failure, like an unreadable
    // exit code.
    const int code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : 1;
    const QByteArray output = process->readAll();
    delete process;
    if (code == 0)
        return true;

    logFailure(program, arguments, QStringLiteral("код %1").arg(code), output);
    if (error) {
        if (code == kPkexecDismissed)
            *error = cancelledText();
        else if (code == kPkexecFailed)
            *error = launchFailedText(program);
        else
            *error = QCoreApplication::translate(
                         kContext, "Служба не установлена или не запустилась (код %1)")
                         .arg(static_cast<uint>(code));
    }
    return false;
}

QString ServiceControl::notInstalledText()
{
    return QCoreApplication::translate(kContext, "служба не установлена");
}

QString ServiceControl::notRespondingText()
{
    return QCoreApplication::translate(kContext, "не отвечает");
}

QString ServiceControl::stoppedText()
{
    return QCoreApplication::translate(kContext, "служба остановлена");
}

QString ServiceControl::cancelledText()
{
    return QCoreApplication::translate(kContext, "Отменено");
}
