#pragma once

#include "core/ErrorText.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A disk that fills, for the test of one save: the work runs in a forked
// child whose files may not grow past a size limit, with SIGXFSZ ignored
// there, so that a write past the limit fails with EFBIG the way one on a
// full disk fails with ENOSPC. This process and its own files keep no limit.
//
// The child hands one text back (what the work saw) and ends with _exit, so
// that nothing of this process is torn down twice. Fork only where the test
// runs no threads of its own: the child has only the forking one.
namespace FileSizeLimit {

// A child that has not ended by then is killed.
constexpr int kChildTimeoutMs = 120000;

struct Outcome {
    bool finished = false; // the child ended by itself after the work
    QString report;        // the text the work returned
    QString failure;       // otherwise how the child ended, for the message
};

// The text the program gives a write past the limit.
inline QString tooLarge()
{
    return ErrorText::system(EFBIG);
}

inline Outcome run(qint64 limitBytes, const std::function<QString()> &work)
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
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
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
    if (WIFSIGNALED(status))
        outcome.failure = QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        outcome.failure = QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
    outcome.finished = outcome.failure.isEmpty();
    return outcome;
}

} // namespace FileSizeLimit
