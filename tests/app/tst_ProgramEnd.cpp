// The real program asked to end by the system while a question waits for an
// answer nobody gives: it ends through its own shutdown, by the request it
// was sent, with the registry written where it can be and no lock left.

#include "common/OwnDisplay.h"
#include "common/WindowClose.h"
#include "core/ProgramRun.h"
#include "core/StartupFixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QString kAdmin = QStringLiteral("boss");
// Big enough for the lock file and the settings, smaller than the registry.
constexpr qint64 kFileLimit = 4096;
constexpr int kDevicesOverLimit = 40;

// The bound on an ending the system asked for, as the bound test sets it.
constexpr int kTestEndBoundMs = 1500;
constexpr int kPollMs = 20;

QProcessEnvironment unanswered()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("VISTORA_TEST_DIALOGS"), QStringLiteral("unanswered"));
    return env;
}

// Whether the signal is set in one of the masks of /proc/PID/status:
// "SigCgt", the process has a handler of its own for it; "ShdPnd", it was
// sent to the process and no thread has taken it yet.
bool inSignalMask(qint64 pid, const QByteArray &mask, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray prefix = mask + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return (line.mid(prefix.size()).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

bool catches(qint64 pid, int signal)
{
    return inSignalMask(pid, "SigCgt", signal);
}

// The program, not the child that runs it, has its handler: the child
// before its exec holds this test's own.
bool waitUntilCaught(ProgramRun &run, int signal)
{
    if (!run.process.waitForStarted(ProgramRun::kStartTimeoutMs))
        return false;
    QDeadlineTimer deadline(ProgramRun::kStartTimeoutMs);
    while (!catches(run.process.processId(), signal)) {
        if (deadline.hasExpired() || run.process.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(kPollMs);
    }
    return true;
}

// A request sent right behind another may be taken first by a thread the
// kernel woke sooner: the next one goes only once this one is taken.
bool waitUntilTaken(ProgramRun &run, int signal)
{
    QDeadlineTimer deadline(ProgramRun::kStartTimeoutMs);
    while (inSignalMask(run.process.processId(), "ShdPnd", signal)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(kPollMs);
    }
    return true;
}

bool waitUntilExists(const QString &path)
{
    QDeadlineTimer deadline(ProgramRun::kStartTimeoutMs);
    while (!QFile::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(kPollMs);
    }
    return true;
}

// Never to pid 0 (this test's whole process group) once the program is gone.
bool sendSignal(ProgramRun &run, int signal)
{
    const pid_t pid = pid_t(run.process.processId());
    return pid > 0 && ::kill(pid, signal) == 0;
}

bool endedBySignal(ProgramRun &run)
{
    return run.process.waitForFinished(ProgramRun::kStartTimeoutMs) &&
           run.process.exitStatus() == QProcess::CrashExit;
}

QStringList endRequests(const StartupFixture &scene)
{
    const QStringList lines =
        QString::fromUtf8(StartupFixture::readAll(scene.logFile())).split(QLatin1Char('\n'));
    return lines.filter(QStringLiteral("Выход по запросу системы"));
}

// The registry's time set back, so that a save at the end shows.
void ageRegistry(const StartupFixture &scene)
{
    QFile file(scene.registry());
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-1),
                             QFileDevice::FileModificationTime));
}

bool savedSinceAged(const StartupFixture &scene)
{
    return QFileInfo(scene.registry()).lastModified() > QDateTime::currentDateTime().addSecs(-3600);
}

// Files the program starts after this may not grow past the limit; this
// process keeps its own writes below it until it lifts the limit again.
class ChildFileLimit {
public:
    explicit ChildFileLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        limited.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~ChildFileLimit() { setrlimit(RLIMIT_FSIZE, &before); }

private:
    rlimit before{};
};

// A hang-up ignored by whoever started the program (nohup), for the start.
class HangUpIgnored {
public:
    HangUpIgnored() { previous = std::signal(SIGHUP, SIG_IGN); }
    ~HangUpIgnored() { std::signal(SIGHUP, previous); }

private:
    void (*previous)(int) = nullptr;
};

} // namespace

class tst_ProgramEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { StartupFixture::initApplication(); }
    void init();
    void duringAnExitQuestion_data();
    void duringAnExitQuestion();
    void duringTheStartLogin();
    void hangUpIgnoredAtStartStaysIgnored();
    void stuckProgramEndsWithinTheBound_data();
    void stuckProgramEndsWithinTheBound();
    void displayLost_data();
    void displayLost();
};

void tst_ProgramEnd::init()
{
    if (!StartupFixture::hasDisplay())
        QSKIP("needs a display (run under xvfb-run)");
}

void tst_ProgramEnd::duringAnExitQuestion_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("saveFails");
    QTest::addColumn<QString>("question");
    const QString password = QStringLiteral("dialog LoginDialog \"Выход из программы\"");
    const QString failedSave = QStringLiteral("dialog QMessageBox \"Выход\" Не удалось сохранить");
    QTest::newRow("administrator password, SIGTERM") << int(SIGTERM) << false << password;
    QTest::newRow("administrator password, SIGINT") << int(SIGINT) << false << password;
    QTest::newRow("failed save, SIGTERM") << int(SIGTERM) << true << failedSave;
    QTest::newRow("failed save, SIGHUP") << int(SIGHUP) << true << failedSave;
}

void tst_ProgramEnd::duringAnExitQuestion()
{
    QFETCH(int, signal);
    QFETCH(bool, saveFails);
    QFETCH(QString, question);
    StartupFixture scene;
    QVERIFY(scene.isValid());
    scene.prepareUsers(kAdmin);
    scene.prepare([saveFails](DeviceStore &store) {
        store.exitNeedsAdmin = !saveFails;
        for (int i = 0; saveFails && i < kDevicesOverLimit; ++i) {
            DeviceInfo d;
            d.host = QStringLiteral("127.0.0.%1").arg(i + 1);
            d.name = QStringLiteral("Камера у входа в здание номер %1").arg(i);
            store.addDevice(d);
        }
    });
    ageRegistry(scene);
    const QByteArray registry = StartupFixture::readAll(scene.registry());
    QVERIFY(!saveFails || registry.size() > kFileLimit);

    std::unique_ptr<ProgramRun> run;
    {
        const std::unique_ptr<ChildFileLimit> limit(saveFails ? new ChildFileLimit(kFileLimit)
                                                              : nullptr);
        run = std::make_unique<ProgramRun>(scene.config(), QStringList(), unanswered());
        QVERIFY(run->process.waitForStarted());
    }
    QVERIFY2(run->waitFor(QStringLiteral("window MainWindow")), qPrintable(run->report()));
    QCOMPARE(
        WindowClose::closeWindowsWhenShown(run->process.processId(), ProgramRun::kStartTimeoutMs),
        1);
    QVERIFY2(run->waitFor(question), qPrintable(run->report()));

    QVERIFY(sendSignal(*run, signal));
    QVERIFY2(endedBySignal(*run), qPrintable(run->report()));
    QCOMPARE(endRequests(scene).size(), 1);
    QVERIFY(!QFile::exists(scene.config() + QStringLiteral("/vistora.lock")));
    if (saveFails)
        QVERIFY(StartupFixture::readAll(scene.registry()) == registry);
    else
        QVERIFY(savedSinceAged(scene));
}

void tst_ProgramEnd::duringTheStartLogin()
{
    StartupFixture scene;
    QVERIFY(scene.isValid());
    scene.prepareUsers(QString());
    const QByteArray registry = StartupFixture::readAll(scene.registry());

    ProgramRun run(scene.config(), QStringList(), unanswered());
    QVERIFY2(run.waitFor(QStringLiteral("dialog LoginDialog \"Вход\"")), qPrintable(run.report()));
    QVERIFY(sendSignal(run, SIGTERM));
    QVERIFY2(endedBySignal(run), qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("window MainWindow")), -1);
    QVERIFY(!QFile::exists(scene.config() + QStringLiteral("/vistora.lock")));
    QVERIFY(StartupFixture::readAll(scene.registry()) == registry);
}

// Started as nohup starts it, the program stays deaf to a hang-up and still
// ends through its shutdown on a termination request.
void tst_ProgramEnd::hangUpIgnoredAtStartStaysIgnored()
{
    StartupFixture scene;
    QVERIFY(scene.isValid());
    scene.prepare([](DeviceStore &) {});
    ageRegistry(scene);

    std::unique_ptr<ProgramRun> run;
    {
        HangUpIgnored nohup;
        run = std::make_unique<ProgramRun>(scene.config(), QStringList(), unanswered());
        QVERIFY(run->process.waitForStarted());
    }
    QVERIFY2(run->waitFor(QStringLiteral("window MainWindow")), qPrintable(run->report()));
    QVERIFY(sendSignal(*run, SIGHUP));
    QVERIFY(sendSignal(*run, SIGTERM));
    QVERIFY2(endedBySignal(*run), qPrintable(run->report()));
    const QStringList requests = endRequests(scene);
    QCOMPARE(requests.size(), 1);
    QVERIFY2(requests.first().contains(QStringLiteral("SIGTERM")), qPrintable(requests.first()));
    QVERIFY(savedSinceAged(scene));
}

// The settings file is a pipe nobody writes: the GUI thread waits for ever in
// its open, with the lock taken, and no event loop turns. A request to end
// still ends the process by that signal once the bound has passed, and the
// lock goes with it; a second request changes nothing.
void tst_ProgramEnd::stuckProgramEndsWithinTheBound_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_ProgramEnd::stuckProgramEndsWithinTheBound()
{
    QFETCH(int, signal);
    StartupFixture scene;
    QVERIFY(scene.isValid());
    QVERIFY(QDir().mkpath(QFileInfo(scene.settingsFile()).absolutePath()));
    QCOMPARE(::mkfifo(QFile::encodeName(scene.settingsFile()).constData(), 0600), 0);
    QProcessEnvironment env = unanswered();
    env.insert(QStringLiteral("VISTORA_TEST_END_BOUND_MS"), QString::number(kTestEndBoundMs));

    const QString lock = scene.config() + QStringLiteral("/vistora.lock");
    ProgramRun run(scene.config(), QStringList(), env);
    QVERIFY2(waitUntilCaught(run, signal), qPrintable(run.report()));
    QVERIFY2(waitUntilExists(lock), qPrintable(run.report()));
    QVERIFY(sendSignal(run, signal));
    QVERIFY2(waitUntilTaken(run, signal), qPrintable(run.report()));
    QVERIFY(sendSignal(run, SIGTERM));
    QVERIFY2(endedBySignal(run), qPrintable(run.report()));
    QCOMPARE(run.process.exitCode(), signal);
    QVERIFY2(run.other.contains(QStringLiteral("завершение не уложилось в отведённое время")),
             qPrintable(run.report()));
    QVERIFY(!QFile::exists(lock));
}

// The X server goes away under the running program, alone or as a system
// shutdown ends both at once: the registry is written, the lock given back,
// and the process ends as the window system would end it, or by the request.
void tst_ProgramEnd::displayLost_data()
{
    QTest::addColumn<bool>("terminated");
    QTest::newRow("display alone") << false;
    QTest::newRow("display and SIGTERM together") << true;
}

void tst_ProgramEnd::displayLost()
{
    QFETCH(bool, terminated);
    StartupFixture scene;
    QVERIFY(scene.isValid());
    scene.prepare([](DeviceStore &) {});
    ageRegistry(scene);
    OwnDisplay display;
    QString why;
    QVERIFY2(display.start(QStringLiteral("1280x720"), QString(), &why), qPrintable(why));
    QProcessEnvironment env = unanswered();
    env.insert(QStringLiteral("DISPLAY"), display.name());

    ProgramRun run(scene.config(), QStringList(), env);
    QVERIFY2(run.waitFor(QStringLiteral("window MainWindow")), qPrintable(run.report()));
    if (terminated)
        QVERIFY(sendSignal(run, SIGTERM));
    display.end();
    QVERIFY(run.process.waitForFinished(ProgramRun::kStartTimeoutMs));
    if (terminated) {
        QCOMPARE(run.process.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 1);
    }
    QVERIFY(!QFile::exists(scene.config() + QStringLiteral("/vistora.lock")));
    QVERIFY(savedSinceAged(scene));
}

QTEST_MAIN(tst_ProgramEnd)
#include "tst_ProgramEnd.moc"
