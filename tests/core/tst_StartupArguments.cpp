// Starts the real program with arguments and beside a running instance: tree
// transfer files named on the command line, and the one instance per
// configuration directory. See ProgramRun for how the program reports its
// windows and dialogs.

#include "ProgramRun.h"
#include "StartupFixture.h"

#include <QFile>
#include <QtTest>

#include <memory>

namespace {

const QString kMainWindow = QStringLiteral("window MainWindow \"ORV.CAM Viewer\"");

} // namespace

class tst_StartupArguments : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void treeFileArgument();
    void treeFileNeedsAdministrator_data();
    void treeFileNeedsAdministrator();
    void secondInstanceRefused();

private:
    std::unique_ptr<StartupFixture> f;
};

void tst_StartupArguments::initTestCase()
{
    if (!StartupFixture::hasDisplay())
        QSKIP("the program needs a display (run under xvfb-run)");
    StartupFixture::initApplication();
}

void tst_StartupArguments::init()
{
    f = std::make_unique<StartupFixture>();
    QVERIFY(f->isValid());
}

void tst_StartupArguments::cleanup()
{
    f.reset();
}

void tst_StartupArguments::treeFileArgument()
{
    const QString tree = f->makeTreeFile(QStringLiteral("Tree.ZORARE"), QStringLiteral("127.0.0.82"));
    const QString later =
        f->makeTreeFile(QStringLiteral("later.zorare"), QStringLiteral("127.0.0.83"));
    const QString missing = f->path() + QStringLiteral("/missing.zorare");

    ProgramRun run(f->config(), {QStringLiteral("--unknown"), missing, tree, later});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    const int report = run.indexOf(QStringLiteral("dialog QMessageBox \"Импорт дерева\" Добавлено "
                                                  "устройств: 1,"));
    QVERIFY2(report >= 0, qPrintable(run.report()));
    QVERIFY(report < run.indexOf(kMainWindow));
    QCOMPARE(run.shown.filter(QStringLiteral("Импорт дерева")).size(), 1);

    const QByteArray saved = StartupFixture::readAll(f->registry());
    QVERIFY(saved.contains("127.0.0.82"));
    QVERIFY(!saved.contains("127.0.0.83"));
    // The registry now has a device, so the live page stays.
    QTest::qWait(500);
    QCOMPARE(run.indexOf(QStringLiteral("page DevicesPage")), -1);
}

void tst_StartupArguments::treeFileNeedsAdministrator_data()
{
    QTest::addColumn<QString>("autoLogin");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("imported");

    QTest::newRow("administrator logged in") << "boss" << false << true;
    QTest::newRow("operator logged in") << "oleg" << true << false;
}

void tst_StartupArguments::treeFileNeedsAdministrator()
{
    QFETCH(QString, autoLogin);
    QFETCH(bool, asks);
    QFETCH(bool, imported);

    const QString tree = f->makeTreeFile(QStringLiteral("t.zorare"), QStringLiteral("127.0.0.84"));
    f->prepareUsers(autoLogin);

    ProgramRun run(f->config(), {tree});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("dialog LoginDialog \"Импорт дерева\"")) >= 0, asks);
    QCOMPARE(run.indexOf(QStringLiteral("dialog QMessageBox \"Импорт дерева\" Добавлено")) >= 0,
             imported);
    QCOMPARE(StartupFixture::readAll(f->registry()).contains("127.0.0.84"), imported);
    if (!imported)
        QVERIFY(StartupFixture::readAll(f->logFile()).contains(QStringLiteral("пропущен").toUtf8()));
}

void tst_StartupArguments::secondInstanceRefused()
{
    auto first = std::make_unique<ProgramRun>(f->config(), QStringList());
    QVERIFY2(first->waitFor(kMainWindow), qPrintable(first->report()));
    // Past the registry's save delay, so whatever the first instance writes
    // at start is on disk.
    QTest::qWait(1000);
    const QByteArray before = StartupFixture::readAll(f->registry());
    const QString tree =
        f->makeTreeFile(QStringLiteral("devices.zorare"), QStringLiteral("127.0.0.81"));

    {
        ProgramRun second(f->config(), {tree});
        QCOMPARE(second.exitCode(), 0);
        const QString box = second.line(QStringLiteral("dialog QMessageBox \"ORV.CAM Viewer\""));
        QVERIFY2(!box.isEmpty(), qPrintable(second.report()));
        QVERIFY(box.contains(QStringLiteral("Программа ORV.CAM Viewer уже запущена.")));
        QVERIFY(box.contains(QStringLiteral("Файл «") + tree + QStringLiteral("» не импортирован")));
        QCOMPARE(second.indexOf(QStringLiteral("window")), -1);
    }
    QCOMPARE(StartupFixture::readAll(f->registry()), before);

    // An instance that died leaves its lock behind; the next start takes it over.
    first->process.kill();
    first->process.waitForFinished();
    QVERIFY(QFile::exists(f->config() + QStringLiteral("/vistora.lock")));
    ProgramRun third(f->config(), {});
    QVERIFY2(third.waitFor(kMainWindow), qPrintable(third.report()));
}

QTEST_GUILESS_MAIN(tst_StartupArguments)
#include "tst_StartupArguments.moc"
