// The system's requests to end, as the process takes them: each run in a
// forked child, where a request that is not handled ends the child.

#include "common/ForkedRun.h"
#include "core/ProcessSetup.h"
#include "core/TerminationWatch.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// A bound short enough for the test, long past a loop's first turn.
constexpr int kBoundMs = 300;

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

} // namespace

class tst_ProcessSetup : public QObject {
    Q_OBJECT

private slots:
    void requestsToEnd_data();
    void requestsToEnd();
    void boundedEnding_data();
    void boundedEnding();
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
            const int fd = ProcessSetup::watchTermination();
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
// request; one that finishes in time ends the process as it chooses.
void tst_ProcessSetup::boundedEnding_data()
{
    QTest::addColumn<bool>("stuck");
    QTest::newRow("the ending finishes") << false;
    QTest::newRow("the ending is stuck") << true;
}

void tst_ProcessSetup::boundedEnding()
{
    QFETCH(bool, stuck);
    const ForkedRun::Outcome outcome = ForkedRun::run(noSetup, [stuck] {
        const int fd = ProcessSetup::watchTermination();
        int requests = 0;
        {
            TerminationWatch watch(fd, kBoundMs);
            QObject::connect(&watch, &TerminationWatch::requested, [&requests, stuck] {
                ++requests;
                if (!stuck)
                    QCoreApplication::quit();
            });
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
            QCoreApplication::exec();
            // A shutdown that takes a while but ends within the bound.
            QThread::msleep(kBoundMs / 3);
        }
        QThread::msleep(kBoundMs * 2); // the released bound no longer ends it
        return QStringLiteral("requests %1").arg(requests);
    });
    if (stuck) {
        QCOMPARE(outcome.signal, SIGTERM);
    } else {
        QVERIFY2(outcome.finished, qPrintable(outcome.failure));
        QCOMPARE(outcome.report, QStringLiteral("requests 1"));
    }
}

QTEST_GUILESS_MAIN(tst_ProcessSetup)
#include "tst_ProcessSetup.moc"
