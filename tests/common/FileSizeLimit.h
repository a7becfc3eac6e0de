#pragma once

#include "common/ForkedRun.h"
#include "core/ErrorText.h"

#include <QString>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/resource.h>

// A disk that fills, for the test of one save: the work runs in a forked
// child (ForkedRun) whose files may not grow past a size limit, with SIGXFSZ
// ignored there, so that a write past the limit fails with EFBIG the way one
// on a full disk fails with ENOSPC. This process and its own files keep no
// limit.
namespace FileSizeLimit {

using Outcome = ForkedRun::Outcome;

// The text the program gives a write past the limit.
inline QString tooLarge()
{
    return ErrorText::system(EFBIG);
}

inline Outcome run(qint64 limitBytes, const std::function<QString()> &work)
{
    return ForkedRun::run(
        [limitBytes] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
            return setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        work);
}

} // namespace FileSizeLimit
