// Starts the real program as a person would and reads what it shows: the
// first window, the login at start, the tray start, a start under a
// file-size limit, a start in folders an earlier run left open to others.
// See ProgramRun for how the program reports its windows and dialogs.

#include "ProgramRun.h"
#include "StartupFixture.h"
#include "common/FileMode.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QString kMainWindow = QStringLiteral("window MainWindow \"ORV.CAM Viewer\"");

} // namespace

class tst_Startup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshStartOpensDevicesPage();
    void cancelledLoginExitsWithoutSaving();
    void trayStartAsksNoLogin();
    void autoLoginOperatorStaysOnLivePage();
    void fileSizeLimitDoesNotEndTheProgram();
    void openFoldersAreClosedAtStart();

private:
    std::unique_ptr<StartupFixture> f;
};

void tst_Startup::initTestCase()
{
    if (!StartupFixture::hasDisplay())
        QSKIP("the program needs a display (run under xvfb-run)");
    StartupFixture::initApplication();
}

void tst_Startup::init()
{
    f = std::make_unique<StartupFixture>();
    QVERIFY(f->isValid());
}

void tst_Startup::cleanup()
{
    f.reset();
}

void tst_Startup::freshStartOpensDevicesPage()
{
    ProgramRun run(f->config(), {});
    QVERIFY2(run.waitFor(kMainWindow + QStringLiteral(" normal")), qPrintable(run.report()));
    QVERIFY2(run.waitFor(QStringLiteral("page DevicesPage")), qPrintable(run.report()));
    QVERIFY(run.line(QStringLiteral("dialog")).isEmpty());
    QVERIFY(QFile::exists(f->config() + QStringLiteral("/vistora.lock")));
    QVERIFY(StartupFixture::readAll(f->logFile()).contains("===== запуск программы"));
}

void tst_Startup::cancelledLoginExitsWithoutSaving()
{
    f->prepareUsers(QString());
    const QByteArray before = StartupFixture::readAll(f->registry());

    ProgramRun run(f->config(), {});
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(run.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")) >= 0,
             qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("window")), -1);
    QCOMPARE(StartupFixture::readAll(f->registry()), before);
}

void tst_Startup::trayStartAsksNoLogin()
{
    f->prepareUsers(QString());
    ProgramRun run(f->config(), {QStringLiteral("--tray")});
    QVERIFY2(run.waitFor(kMainWindow + QStringLiteral(" minimized")), qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")), -1);
    // There is no tray here: the minimised window is locked until a login.
    QVERIFY2(run.waitFor(QStringLiteral("dialog LoginDialog \"Программа заблокирована\"")),
             qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")), -1);
}

void tst_Startup::autoLoginOperatorStaysOnLivePage()
{
    f->prepareUsers(QStringLiteral("oleg"));
    ProgramRun run(f->config(), {});
    QVERIFY2(run.waitFor(kMainWindow + QStringLiteral(" normal")), qPrintable(run.report()));
    QTest::qWait(1000);
    QCOMPARE(run.indexOf(QStringLiteral("dialog")), -1);
    QVERIFY(run.indexOf(QStringLiteral("page QWidget LivePage")) >= 0);
    QCOMPARE(run.indexOf(QStringLiteral("page DevicesPage")), -1);
}

// Under a file-size limit (ulimit -f) that its log has already passed, every
// line the program appends fails: it starts and runs all the same, rather
// than dying of SIGXFSZ at its first line.
void tst_Startup::fileSizeLimitDoesNotEndTheProgram()
{
    constexpr rlim_t kLimit = 64 * 1024;
    StartupFixture::writeAll(f->logFile(), QByteArray(int(2 * kLimit), '.') + '\n');
    const QByteArray log = StartupFixture::readAll(f->logFile());
    rlimit original{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    limited.rlim_cur = kLimit;
    // Only the program started meanwhile inherits it; this process writes no file then.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ProgramRun run(f->config(), {});
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &original), 0);

    QVERIFY2(run.waitFor(kMainWindow + QStringLiteral(" normal")), qPrintable(run.report()));
    QVERIFY2(run.waitFor(QStringLiteral("page DevicesPage")), qPrintable(run.report()));
    QTest::qWait(1000);
    QVERIFY2(run.process.state() == QProcess::Running, qPrintable(run.report()));
    QCOMPARE(StartupFixture::readAll(f->logFile()), log);
}

// The configuration and settings folders open to all (as a copy or an older
// version may leave them), the program started under umask 000: once it runs,
// nobody else can swap or delete its registry and key, or read its log.
void tst_Startup::openFoldersAreClosedAtStart()
{
    const QString settingsFolder = QFileInfo(f->settingsFile()).path();
    QVERIFY(QDir().mkpath(settingsFolder));
    StartupFixture::writeAll(f->settingsFile(), "[window]\nmaximized=false\n");
    QVERIFY(setModeBits(settingsFolder, 0777));
    QVERIFY(setModeBits(f->config(), 0777));

    const mode_t before = ::umask(0);
    // Only the program started meanwhile inherits it; this process writes no file then.
    ProgramRun run(f->config(), {});
    ::umask(before);

    QVERIFY2(run.waitFor(kMainWindow + QStringLiteral(" normal")), qPrintable(run.report()));
    QCOMPARE(modeBits(f->config()), 0700);
    QCOMPARE(modeBits(settingsFolder), 0700);
    QCOMPARE(modeBits(f->logFile()), 0600);
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_Startup.moc"
