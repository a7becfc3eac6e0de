#include "core/OpenFileLimit.h"

#include <QtTest>

#include <sys/resource.h>

// Start-up lifts the soft open-file limit to the hard one.
class tst_OpenFileLimit : public QObject {
    Q_OBJECT

private slots:
    void raisesSoftToHard();
};

void tst_OpenFileLimit::raisesSoftToHard()
{
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr rlim_t kLow = 64;
    if (limit.rlim_max <= kLow)
        QSKIP("the hard open-file limit is already tiny here");
    rlimit lowered = limit;
    lowered.rlim_cur = kLow;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    QCOMPARE(raiseOpenFileLimit(), static_cast<unsigned long>(limit.rlim_max));
    rlimit now{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &now), 0);
    QCOMPARE(now.rlim_cur, limit.rlim_max);
    QCOMPARE(now.rlim_max, limit.rlim_max);
    // Already at the hard limit: nothing changes.
    QCOMPARE(raiseOpenFileLimit(), static_cast<unsigned long>(limit.rlim_max));
}

QTEST_GUILESS_MAIN(tst_OpenFileLimit)
#include "tst_OpenFileLimit.moc"
