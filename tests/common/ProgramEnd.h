#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>

// Runs a test program built beside this test, with its configuration folder
// (and so its stream log) in configDir, to see how the program ends: threads
// of its own may still be running as main returns.
namespace ProgramEnd {

constexpr int kEndMs = 30000;

struct Outcome {
    QString failure; // empty when the program ended by itself with code 0
    QString log;     // its stream log
};

inline Outcome run(const QString &name, const QString &configDir)
{
    Outcome outcome;
    const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VISTORA_CONFIG_DIR"), configDir);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, QStringList());
    if (!process.waitForFinished(kEndMs))
        outcome.failure = program + QStringLiteral(" did not end: ") + process.errorString();
    else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        outcome.failure = QStringLiteral("%1 ended by signal or code %2: %3")
                              .arg(program)
                              .arg(process.exitCode())
                              .arg(QString::fromLocal8Bit(process.readAllStandardError()));
    QFile log(configDir + QStringLiteral("/streams.log"));
    if (log.open(QIODevice::ReadOnly))
        outcome.log = QString::fromUtf8(log.readAll());
    return outcome;
}

} // namespace ProgramEnd
