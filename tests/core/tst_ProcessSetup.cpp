// The system's requests to end, as the process takes them: each run in a
// forked child, where a request that is not handled ends the child.

#include "common/ForkedRun.h"
#include "core/HeldLock.h"
#include "core/ProcessSetup.h"
#include "core/TerminationWatch.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {

// A bound short enough for the test, long past a loop's first turn.
constexpr int kBoundMs = 300;
// How long a stuck thread stays stuck: far past the bound, even on a busy
// machine.
constexpr int kStuckMs = 30000;

// The bytes waiting on the watch's descriptor.
int waiting(int fd)
{
    int count = 0;
    char byte;
    while (::read(fd, &byte, 1) > 0)
        ++count;
    return count;
}

bool noSetup()
{
    return true;
}

// A thread held in a call that does not return, as one waiting to open a
// pipe nobody writes: it waits on such a pipe, up to kStuckMs.
void stayStuck()
{
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    pollfd nobodyWrites{ends[0], POLLIN, 0};
    ::poll(&nobodyWrites, 1, kStuckMs);
}

enum class Ending {
    Finishes,      // the shutdown ends within the bound
    Stuck,         // the loop turns, the shutdown never ends
    LoopNeverTurns // the GUI thread is stuck before it ever sees the request
};

} // namespace

Q_DECLARE_METATYPE(Ending)

class tst_ProcessSetup : public QObject {
    Q_OBJECT

private slots:
    void requestsToEnd_data();
    void requestsToEnd();
    void boundedEnding_data();
    void boundedEnding();
    void lockGivenBackStaysWithTheNextInstance();
};

// The first request is noted once; later ones change nothing and do not end
// the process; one that was ignored when the process started stays ignored.
void tst_ProcessSetup::requestsToEnd_data()
{
    QTest::addColumn<int>("ignoredAtStart");
    QTest::addColumn<QVector<int>>("sent");
    QTest::addColumn<QString>("seen");
    QTest::newRow("one request") << 0 << QVector<int>{SIGTERM} << QStringLiteral("15 1");
    QTest::newRow("a second request during the ending")
        << 0 << QVector<int>{SIGTERM, SIGTERM, SIGINT} << QStringLiteral("15 1");
    QTest::newRow("interrupt") << 0 << QVector<int>{SIGINT, SIGHUP} << QStringLiteral("2 1");
    QTest::newRow("hang-up ignored at start (nohup)")
        << int(SIGHUP) << QVector<int>{SIGHUP} << QStringLiteral("0 0");
    QTest::newRow("interrupt ignored at start (background job)")
        << int(SIGINT) << QVector<int>{SIGINT, SIGTERM} << QStringLiteral("15 1");
}

void tst_ProcessSetup::requestsToEnd()
{
    QFETCH(int, ignoredAtStart);
    QFETCH(QVector<int>, sent);
    QFETCH(QString, seen);
    const ForkedRun::Outcome outcome = ForkedRun::run(
        [ignoredAtStart] {
            if (ignoredAtStart != 0)
                std::signal(ignoredAtStart, SIG_IGN);
            return true;
        },
        [&sent] {
            const int fd = ProcessSetup::watchTermination(ProcessSetup::kUnbounded);
            if (fd < 0)
                return QStringLiteral("no descriptor");
            for (int signal : sent)
                std::raise(signal);
            return QStringLiteral("%1 %2").arg(ProcessSetup::terminationRequest()).arg(waiting(fd));
        });
    QVERIFY2(outcome.finished, qPrintable(outcome.failure));
    QCOMPARE(outcome.report, seen);
}

// An ending that does not finish within its bound ends the process by the
// request, also when the GUI thread never turns its loop again, and removes
// the file it was given (the lock) first; one that finishes in time ends the
// process as it chooses and leaves the file to it.
void tst_ProcessSetup::boundedEnding_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("forgotten"); // the file taken back before the request
    QTest::addColumn<bool>("removed");
    QTest::newRow("the ending finishes") << Ending::Finishes << false << false;
    QTest::newRow("the ending is stuck") << Ending::Stuck << false << true;
    QTest::newRow("the GUI thread is stuck") << Ending::LoopNeverTurns << false << true;
    QTest::newRow("the GUI thread is stuck, the file taken back")
        << Ending::LoopNeverTurns << true << false;
}

void tst_ProcessSetup::boundedEnding()
{
    QFETCH(Ending, ending);
    QFETCH(bool, forgotten);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lock = dir.filePath(QStringLiteral("vistora.lock"));
    QFile file(lock);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray lockName = QFile::encodeName(lock);

    const ForkedRun::Outcome outcome = ForkedRun::run(noSetup, [ending, forgotten, &lockName] {
        const int fd = ProcessSetup::watchTermination(kBoundMs);
        if (!ProcessSetup::removeAtBound(lockName.constData()))
            return QStringLiteral("the file is not kept");
        if (forgotten)
            ProcessSetup::removeAtBound(nullptr);
        int requests = 0;
        {
            TerminationWatch watch(fd);
            QObject::connect(&watch, &TerminationWatch::requested, [&requests, ending] {
                ++requests;
                if (ending == Ending::Finishes)
                    QCoreApplication::quit();
            });
            if (ending == Ending::LoopNeverTurns) {
                std::raise(SIGTERM);
                stayStuck();
                return QStringLiteral("still running after the stuck call");
            }
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
            QCoreApplication::exec();
            // A shutdown that takes a while but ends within the bound.
            QThread::msleep(kBoundMs / 3);
        }
        ProcessSetup::releaseTerminationBound();
        QThread::msleep(kBoundMs * 2); // the released bound no longer ends it
        return QStringLiteral("requests %1").arg(requests);
    });
    if (ending == Ending::Finishes) {
        QVERIFY2(outcome.finished, qPrintable(outcome.failure));
        QCOMPARE(outcome.report, QStringLiteral("requests 1"));
    } else {
        QVERIFY2(outcome.signal == SIGTERM, qPrintable(outcome.failure + outcome.report));
    }
    QCOMPARE(QFile::exists(lock), !removed);
}

// The lock given back while the ending runs out its bound (the ending
// without a display gives it back itself, then ends the process): the
// bound, passing later, leaves alone the lock another instance took since.
void tst_ProcessSetup::lockGivenBackStaysWithTheNextInstance()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lock = dir.filePath(QStringLiteral("vistora.lock"));

    const ForkedRun::Outcome outcome = ForkedRun::run(noSetup, [&lock] {
        ProcessSetup::watchTermination(kBoundMs);
        QLockFile ours(lock);
        if (!ours.tryLock(0))
            return QStringLiteral("the lock was not taken");
        HeldLock held(ours, lock);
        std::raise(SIGTERM);
        held.release();
        // The next instance's, here in the same process.
        QLockFile next(lock);
        if (!next.tryLock(0))
            return QStringLiteral("the next instance did not take the lock");
        stayStuck();
        return QStringLiteral("still running after the stuck call");
    });
    QVERIFY2(outcome.signal == SIGTERM, qPrintable(outcome.failure + outcome.report));
    QVERIFY(QFile::exists(lock));
}

QTEST_GUILESS_MAIN(tst_ProcessSetup)
#include "tst_ProcessSetup.moc"
