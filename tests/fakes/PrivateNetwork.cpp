#include "fakes/PrivateNetwork.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kInsideVar[] = "VISTORA_PRIVATE_NETWORK";
constexpr char kUnshare[] = "unshare";
constexpr char kUnshareFlags[] = "-rn"; // a user namespace mapping us to root, and a network one

bool g_active = false;

// True when `unshare -rn true` succeeds here (kernels or containers may
// forbid unprivileged namespaces).
bool unshareWorks()
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp(kUnshare, kUnshare, kUnshareFlags, "true", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A new network namespace starts with its loopback down.
bool bringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return up;
}

} // namespace

namespace PrivateNetwork {

void enter(char **argv)
{
    if (getenv(kInsideVar)) {
        g_active = bringLoopbackUp();
        if (!g_active)
            std::fprintf(stderr, "PrivateNetwork: the namespace's loopback did not come up\n");
        return;
    }
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || !unshareWorks()) {
        std::fprintf(stderr, "PrivateNetwork: no network namespace here; using the machine's "
                             "loopback\n");
        return;
    }
    std::vector<char *> arguments{const_cast<char *>(kUnshare), const_cast<char *>(kUnshareFlags),
                                  self};
    for (char **arg = argv + 1; *arg; ++arg)
        arguments.push_back(*arg);
    arguments.push_back(nullptr);
    setenv(kInsideVar, "1", 1);
    execvp(kUnshare, arguments.data());
    unsetenv(kInsideVar); // exec failed: go on here
    std::fprintf(stderr, "PrivateNetwork: could not run %s; using the machine's loopback\n",
                 kUnshare);
}

bool active()
{
    return g_active;
}

QString skipReason()
{
    return QStringLiteral("no private network namespace (unshare -rn) here: ports such as 80 "
                          "and 554 belong to the machine");
}

} // namespace PrivateNetwork
