#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// An X server of the test's own (Xvfb) with one screen of the given size,
// and a window manager on it when one is named, so that windows get the
// frames and titles a desktop gives them. The test may take the display
// away (end). Ended with the object.
class OwnDisplay {
public:
    static constexpr int kWaitMs = 30000;

    OwnDisplay() = default;
    ~OwnDisplay() { end(); }
    OwnDisplay(const OwnDisplay &) = delete;
    OwnDisplay &operator=(const OwnDisplay &) = delete;

    // size: "1366x768"; manager: a program such as "openbox", or empty.
    bool start(const QString &size, const QString &manager, QString *why)
    {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), size + QStringLiteral("x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(kWaitMs)) {
            *why = QStringLiteral("Xvfb did not start: ") + server.errorString();
            return false;
        }
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains('\n') && server.state() == QProcess::Running &&
               timer.elapsed() < kWaitMs) {
            server.waitForReadyRead(kWaitMs - int(timer.elapsed()));
            out += server.readAllStandardOutput();
        }
        bool ok = false;
        number = out.trimmed().toInt(&ok);
        if (!ok) {
            number = -1;
            *why = QStringLiteral("Xvfb named no display: ") +
                   QString::fromLocal8Bit(server.readAllStandardError());
            return false;
        }
        return manager.isEmpty() || startManager(manager, why);
    }

    // Empty until the server has named its display.
    QString name() const { return number < 0 ? QString() : QStringLiteral(":%1").arg(number); }

    void end()
    {
        stop(windowManager);
        stop(server);
    }

private:
    // A window manager takes the windows mapped later as well, so nothing
    // waits for it to be ready here.
    bool startManager(const QString &program, QString *why)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name());
        windowManager.setProcessEnvironment(env);
        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.start(program, {});
        if (windowManager.waitForStarted(kWaitMs))
            return true;
        *why = program + QStringLiteral(" did not start: ") + windowManager.errorString();
        return false;
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(kWaitMs))
            process.kill();
        process.waitForFinished();
    }

    QProcess server;
    QProcess windowManager;
    int number = -1;
};
