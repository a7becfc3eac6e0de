#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Work that must run in a process of its own: under a limit or a signal
// disposition this process must not take, or where the process may be ended.
// The child first runs setup (false: it ends with exit code 2), then the
// work, hands its one text back and ends with _exit, so that nothing of this
// process is torn down twice. Fork only where the test runs no threads of its
// own: the child has only the forking one.
namespace ForkedRun {

// A child that has not ended by then is killed.
constexpr int kChildTimeoutMs = 120000;

struct Outcome {
    bool finished = false; // the child ended by itself after the work
    QString report;        // the text the work returned
    QString failure;       // otherwise how the child ended, for the message
    int signal = 0;        // the signal that ended the child, if one did
};

inline Outcome run(const std::function<bool()> &setup, const std::function<QString()> &work)
{
    Outcome outcome;
    int ends[2];
    if (pipe(ends) != 0) {
        outcome.failure = QStringLiteral("no pipe");
        return outcome;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        outcome.failure = QStringLiteral("no fork");
        return outcome;
    }
    if (pid == 0) {
        close(ends[0]);
        if (!setup())
            _exit(2);
        const QByteArray text = work().toUtf8();
        qint64 sent = 0;
        while (sent < text.size()) {
            const ssize_t n = write(ends[1], text.constData() + sent, size_t(text.size() - sent));
            if (n <= 0)
                _exit(3);
            sent += n;
        }
        _exit(0);
    }

    close(ends[1]);
    QByteArray text;
    pollfd reader{ends[0], POLLIN, 0};
    char buffer[4096];
    for (;;) {
        const int ready = poll(&reader, 1, kChildTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            kill(pid, SIGKILL);
            outcome.failure = QStringLiteral("no end within %1 ms").arg(kChildTimeoutMs);
            break;
        }
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, int(n));
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.report = QString::fromUtf8(text);
    if (!outcome.failure.isEmpty())
        return outcome;
    if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
        outcome.failure = QStringLiteral("killed by signal %1").arg(outcome.signal);
    } else if (WEXITSTATUS(status) != 0) {
        outcome.failure = QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
    }
    outcome.finished = outcome.failure.isEmpty();
    return outcome;
}

} // namespace ForkedRun
