// RecServer's side of the service program and its system service: whether
// the service exists, its state from the service manager, install and start.
#include "archive/RecServer.h"

#include "archive/ServiceControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QVector>

namespace {

// The service program beside the viewer and its system service.
const QString kProgramName = QStringLiteral("/zedove-verudodo");
const QString kServiceName = QStringLiteral("ZorAreRecorder");

// Behind available(): -1 not yet asked, kAvailableAsking while the service
// manager's first answer is awaited, 0 no, 1 yes. GUI thread only.
constexpr int kAvailableAsking = -2;
int g_available = -1;
QString g_programDir;

// Waiting for available() to turn true (whenAvailable). GUI thread only.
struct AvailableWaiter {
    QPointer<QObject> context;
    std::function<void()> then;
};
QVector<AvailableWaiter> g_availableWaiters;

// The service's state as the service manager last told it, asked again in the
// background when older than kServiceStateMaxAgeMs; nothing waits for it.
// GUI thread only.
constexpr int kServiceStateMaxAgeMs = 2000;
struct ServiceStateCache {
    int state = ServiceControl::NotInstalled; // until the first answer
    bool asking = false;
    QElapsedTimer answered; // invalid until the first answer
    int generation = 0;     // answers of an older generation are dropped (tests reset)
};
ServiceStateCache g_serviceState;

QString recorderExe()
{
    const QString dir =
        g_programDir.isEmpty() ? QCoreApplication::applicationDirPath() : g_programDir;
    return dir + kProgramName;
}

} // namespace

bool RecServer::available()
{
    if (g_available == -1) {
        if (QFile::exists(recorderExe())) {
            g_available = 1;
        } else if (g_serviceState.answered.isValid() &&
                   g_serviceState.answered.elapsed() < kServiceStateMaxAgeMs) {
            g_available = g_serviceState.state != ServiceControl::NotInstalled ? 1 : 0;
        } else {
            // Decided by the service manager's answer (takeServiceState);
            // until then the service counts as not available.
            g_available = kAvailableAsking;
            askServiceState();
        }
    }
    return g_available == 1;
}

void RecServer::whenAvailable(QObject *context, std::function<void()> then)
{
    if (available()) {
        then();
        return;
    }
    if (g_available == kAvailableAsking)
        g_availableWaiters.append({context, std::move(then)});
}

int RecServer::serviceState()
{
    askServiceState();
    return g_serviceState.state;
}

void RecServer::askServiceState()
{
    ServiceStateCache &cache = g_serviceState;
    if (cache.asking ||
        (cache.answered.isValid() && cache.answered.elapsed() < kServiceStateMaxAgeMs))
        return;
    cache.asking = true;
    const int generation = cache.generation;
    ServiceControl::queryState(kServiceName, QCoreApplication::instance(),
                               [generation](ServiceControl::State state) {
                                   if (generation == g_serviceState.generation)
                                       takeServiceState(state);
                               });
}

void RecServer::takeServiceState(int state)
{
    RecServer *server = instance();
    ServiceStateCache &cache = g_serviceState;
    cache.asking = false;
    cache.answered.start();
    bool news = state != cache.state;
    cache.state = state;
    QVector<AvailableWaiter> waiters;
    if (g_available == kAvailableAsking) {
        g_available = state != ServiceControl::NotInstalled ? 1 : 0;
        if (g_available == 1 && server) {
            server->startPolling();
            news = true;
        }
        waiters.swap(g_availableWaiters);
    }
    if (g_available == 1) {
        for (const AvailableWaiter &waiter : qAsConst(waiters)) {
            if (waiter.context)
                waiter.then();
        }
    }
    if (news && server)
        emit server->changed();
}

void RecServer::startPolling()
{
    pollTimer.start();
    QTimer::singleShot(timings.firstPollMs, this, &RecServer::poll);
}

bool RecServer::installService(QWidget *, QString *error)
{
    const QString program = recorderExe();
    if (!QFile::exists(program)) {
        if (error)
            *error = tr("Не найден %1").arg(QDir::toNativeSeparators(program));
        return false;
    }
    return ServiceControl::runElevated(program, {QStringLiteral("--install")}, error);
}

bool RecServer::startService(QWidget *, QString *error)
{
    // No existence test: a missing program ends in the launch failure text.
    return ServiceControl::runElevated(recorderExe(), {QStringLiteral("--start")}, error);
}

void RecServer::setProgramDirForTests(const QString &dir)
{
    g_programDir = dir;
}

void RecServer::resetAvailableForTests()
{
    g_available = -1;
    g_availableWaiters.clear();
    g_serviceState = ServiceStateCache{ServiceControl::NotInstalled, false, QElapsedTimer(),
                                       g_serviceState.generation + 1};
}

bool RecServer::serviceStateAnsweredForTests()
{
    return g_serviceState.answered.isValid();
}
