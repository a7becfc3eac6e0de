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

// ---- A far side: a second namespace joined to this one by a veth pair ----

#include <QNetworkInterface>

namespace {

constexpr int kCommandWaitMs = 20000;
constexpr int kPeerWaitMs = 30000;
const QString kNearCidr = QStringLiteral("10.77.0.1/24");
// What the far side's shell prints once it runs in the namespace of its own,
// before it becomes the peer program.
const QByteArray kInsideLine = QByteArrayLiteral("far side: own namespace");

bool runCommand(const QString &program, const QStringList &arguments, QString *why)
{
    QProcess command;
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start(program, arguments);
    if (!command.waitForFinished(kCommandWaitMs) || command.exitStatus() != QProcess::NormalExit ||
        command.exitCode() != 0) {
        *why = QStringLiteral("%1 %2: %3")
                   .arg(program, arguments.join(QLatin1Char(' ')),
                        QString::fromLocal8Bit(command.readAll()).trimmed());
        return false;
    }
    return true;
}

} // namespace

namespace PrivateNetwork {

bool runIp(const QStringList &arguments, QString *why)
{
    return runCommand(QStringLiteral("ip"), arguments, why);
}

bool runTc(const QStringList &arguments, QString *why)
{
    return runCommand(QStringLiteral("tc"), arguments, why);
}

FarSide::~FarSide()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kCommandWaitMs);
    }
    QString ignored;
    if (linked)
        runIp({QStringLiteral("link"), QStringLiteral("del"), QLatin1String(kNearInterface)},
              &ignored);
}

QStringList FarSide::nsenterArguments() const
{
    return {QStringLiteral("-t"), QString::number(process.processId()), QStringLiteral("-n")};
}

bool FarSide::inFar(const QStringList &arguments, QString *why)
{
    return runCommand(QStringLiteral("nsenter"),
                      nsenterArguments() + QStringList{QStringLiteral("ip")} + arguments, why);
}

bool FarSide::start(const QString &program, const QStringList &arguments,
                    const QStringList &farAddresses, QString *why)
{
    if (!active()) {
        *why = skipReason();
        return false;
    }
    // The far side says itself when it is in a namespace of its own: its
    // shell runs after unshare, prints the line and then becomes the peer
    // under the same process id, which holds the namespace from then on. So
    // the veth end never goes into a namespace that is not yet, or no
    // longer, the far side's, as it could when /proc/PID/ns/net was
    // compared with our own (it cannot be read while the process execs).
    process.start(
        QStringLiteral("unshare"),
        QStringList{
            QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("echo '%1'; exec \"$0\" \"$@\"").arg(QString::fromLatin1(kInsideLine)),
            program} +
            arguments);
    if (!process.waitForStarted(kPeerWaitMs)) {
        *why = QStringLiteral("cannot start the far side: %1").arg(process.errorString());
        return false;
    }
    const bool inside = QTest::qWaitFor(
        [&] {
            while (process.canReadLine())
                if (process.readLine().trimmed() == kInsideLine)
                    return true;
            return process.state() == QProcess::NotRunning;
        },
        kPeerWaitMs);
    if (!inside || process.state() == QProcess::NotRunning) {
        *why = QStringLiteral("the far side did not get a namespace of its own: %1")
                   .arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    const QString pid = QString::number(process.processId());
    const QString near = QLatin1String(kNearInterface);
    const QString far = QLatin1String(kFarInterface);
    if (!runIp({"link", "add", near, "type", "veth", "peer", "name", far, "netns", pid}, why))
        return false;
    linked = true;
    if (!runIp({"addr", "add", kNearCidr, "dev", near}, why) ||
        !runIp({"link", "set", near, "up"}, why) || !inFar({"link", "set", "lo", "up"}, why) ||
        !inFar({"link", "set", far, "up"}, why))
        return false;
    QString firstFar;
    for (const QString &cidr : farAddresses) {
        if (!inFar({"addr", "add", cidr, "dev", far}, why))
            return false;
        const QString address = cidr.section(QLatin1Char('/'), 0, 0);
        if (firstFar.isEmpty()) {
            firstFar = address;
        } else if (!QHostAddress(address).isInSubnet(QHostAddress::parseSubnet(kNearCidr))) {
            if (!runIp({"route", "add", address + QStringLiteral("/32"), "via", firstFar}, why))
                return false;
        }
    }
    if (!inFar({"route", "add", "default", "dev", far}, why))
        return false;
    process.write("go\n");
    const bool ready = QTest::qWaitFor(
        [&] {
            while (process.canReadLine())
                if (process.readLine().trimmed() == "ready")
                    return true;
            return process.state() == QProcess::NotRunning;
        },
        kPeerWaitMs);
    if (!ready || process.state() == QProcess::NotRunning) {
        *why = QStringLiteral("the far side did not become ready: %1")
                   .arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

bool FarSide::onlyOwnInterfaces()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QString name = interface.name();
        if (name != QLatin1String("lo") && name != QLatin1String(kNearInterface))
            return false;
    }
    return true;
}

} // namespace PrivateNetwork

// ---- Known local addresses: an interface of this namespace's own ----

namespace PrivateNetwork {

bool addLocalInterface(const QString &name, const QString &peer, const QStringList &cidrs,
                       QString *why)
{
    if (!active()) {
        *why = skipReason();
        return false;
    }
    if (!runIp({"link", "add", name, "type", "veth", "peer", "name", peer}, why))
        return false;
    for (const QString &cidr : cidrs) {
        if (!runIp({"addr", "add", cidr, "dev", name}, why))
            return false;
    }
    return runIp({"link", "set", name, "up"}, why) && runIp({"link", "set", peer, "up"}, why);
}

} // namespace PrivateNetwork
