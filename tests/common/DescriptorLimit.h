#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>

// Descriptors that run out, for the test of what needs one: lowers this
// process's soft limit of open files so that exactly `free` more can be
// opened, and restores the limit when it goes. Every descriptor the process
// opens meanwhile counts, so keep the scope to the code under test and start
// no threads of your own in it.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int free)
    {
        if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
            return;
        // A new descriptor takes the lowest free number, and fails once that
        // number reaches the limit: the limit is the free number after the
        // first `free` ones.
        int seen = 0;
        for (rlim_t fd = 0; fd < saved.rlim_cur; ++fd) {
            if (fcntl(int(fd), F_GETFD) != -1 || errno != EBADF)
                continue;
            if (seen++ == free) {
                const rlimit lowered{fd, saved.rlim_max};
                lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
                return;
            }
        }
    }
    ~DescriptorLimit()
    {
        if (lowered_)
            setrlimit(RLIMIT_NOFILE, &saved);
    }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    bool lowered() const { return lowered_; }

private:
    rlimit saved{};
    bool lowered_ = false;
};
