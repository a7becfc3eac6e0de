#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

const QString kPrefix = QStringLiteral("[vistora-test] ");
constexpr int kPollMs = 20;

} // namespace

ProgramRun::ProgramRun(const QString &configDir, const QStringList &arguments,
                       const QProcessEnvironment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VISTORA_DOCSHOTS"));
    env.insert(QStringLiteral("VISTORA_CONFIG_DIR"), configDir);
    env.insert(QStringLiteral("VISTORA_TEST_DIALOGS"), QStringLiteral("1"));
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(VISTORA_EXECUTABLE));
    process.setArguments(arguments);
    QObject::connect(&process, &QProcess::readyReadStandardError, [this] { collect(); });
    process.start();
}

ProgramRun::~ProgramRun()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

bool ProgramRun::waitFor(const QString &start, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (indexOf(start) < 0) {
        if (process.state() == QProcess::NotRunning || timer.elapsed() > timeoutMs) {
            collect();
            return indexOf(start) >= 0;
        }
        QTest::qWait(kPollMs);
    }
    return true;
}

int ProgramRun::exitCode(int timeoutMs)
{
    if (!process.waitForFinished(timeoutMs))
        return -1;
    collect();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int ProgramRun::indexOf(const QString &start) const
{
    for (int i = 0; i < shown.size(); ++i)
        if (shown.at(i).startsWith(start))
            return i;
    return -1;
}

QString ProgramRun::line(const QString &start) const
{
    const int i = indexOf(start);
    return i < 0 ? QString() : shown.at(i);
}

QString ProgramRun::report() const
{
    return shown.join(QLatin1Char('\n')) + QLatin1Char('\n') + other;
}

void ProgramRun::collect()
{
    buffer += QString::fromUtf8(process.readAllStandardError());
    int end;
    while ((end = buffer.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString text = buffer.left(end);
        buffer.remove(0, end + 1);
        if (text.startsWith(kPrefix))
            shown.append(text.mid(kPrefix.size()));
        else
            other += text + QLatin1Char('\n');
    }
}
