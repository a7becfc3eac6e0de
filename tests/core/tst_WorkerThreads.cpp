#include "common/ProgramEnd.h"

#include <QTemporaryDir>
#include <QtTest>

class TestWorkerThreads : public QObject {
    Q_OBJECT
private slots:
    void workersEndBeforeTheApplication();
};

// A program that ends while a worker still runs tells it to give up and
// waits for it before the application object goes: the worker ends first,
// and what it writes as it ends reaches the log.
void TestWorkerThreads::workersEndBeforeTheApplication()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const ProgramEnd::Outcome end =
        ProgramEnd::run(QStringLiteral("worker_left_at_exit"), config.path());
    QVERIFY2(end.failure.isEmpty(), qPrintable(end.failure));
    QVERIFY2(end.log.endsWith(QStringLiteral(" проверка прервана\n")), qPrintable(end.log));
}

QTEST_GUILESS_MAIN(TestWorkerThreads)
#include "tst_WorkerThreads.moc"
