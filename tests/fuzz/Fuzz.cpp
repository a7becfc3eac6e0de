#include "fuzz/Fuzz.h"

#include "common/ConfigDir.h"
#include "common/PlainProtector.h"
#include "core/Crypto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QCoreApplication *g_app = nullptr;
QTemporaryDir *g_scratch = nullptr;

} // namespace

namespace Fuzz {

void start()
{
    if (g_app)
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray());
    qputenv("LC_ALL", "C.UTF-8");
    // The same zone the C library would take without TZ, but named: unnamed,
    // every local time conversion looks at /etc/localtime again, which costs
    // more than a whole input of the date parsers.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    g_app = new QCoreApplication(argc, argv);
    startAs(QStringLiteral("Vistora"));
    // In memory where there is a tmpfs: a registry save syncs its file, which
    // on a disk would cost more than the rest of the input.
    const QString shm = QStringLiteral("/dev/shm");
    g_scratch = QFileInfo(shm).isWritable()
                    ? new QTemporaryDir(shm + QStringLiteral("/vistora-fuzz-XXXXXX"))
                    : new QTemporaryDir();
    if (!g_scratch->isValid()) {
        std::fprintf(stderr, "fuzz: no scratch folder\n");
        std::abort();
    }
    useConfigDir(g_scratch->path());
    Crypto::resetLocalKeyForTests(std::make_unique<PlainProtector>());
    QDir().mkpath(scratchDir());
}

QString scratchDir()
{
    return g_scratch ? g_scratch->filePath(QStringLiteral("work")) : QString();
}

void fail(const char *file, int line, const char *condition, const QString &detail)
{
    std::fprintf(stderr, "fuzz: invariant broken at %s:%d: %s\n  %s\n", file, line, condition,
                 detail.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

} // namespace Fuzz
