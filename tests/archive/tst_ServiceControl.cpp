#include "common/RecServerFixture.h"
#include "archive/ServiceControl.h"

#include <QSignalSpy>
#include <QtTest>

// Installation and state of the recording service on Linux: systemd's view
// of the unit through a stand-in "systemctl", the elevated start through a
// stand-in "pkexec", and the service program beside the viewer.
class tst_ServiceControl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void serviceState_data();
    void serviceState();
    void serviceStateWithoutSystemctl();
    void stateQueryDoesNotWait();
    void clientDoesNotWaitForTheServiceManager();

    void available_data();
    void available();
    void availableFixedForTheProcess();

    void elevated_data();
    void elevated();
    void installWithoutProgram();
    void withoutPkexec();
    void programStillRunning();
};

namespace {

const QString kUntouched = QStringLiteral("untouched");

// A "systemctl" that answers only once the test writes "systemctl.release",
// noting when it started and when it answered.
const QByteArray kHeldSystemctl = "d=${0%/*}\n"
                                  "echo started >> \"$d/systemctl.log\"\n"
                                  "n=0\n"
                                  "while [ ! -f \"$d/systemctl.release\" ] && [ $n -lt 600 ]; do\n"
                                  "  sleep 0.05; n=$((n+1))\n"
                                  "done\n"
                                  "echo answered >> \"$d/systemctl.log\"\n"
                                  "cat \"$d/systemctl.out\"\n";

// The program records its arguments and exits with the given code.
QByteArray programBody(int exitCode)
{
    return "echo \"$@\" >> \"${0%/*}/recorder.args\"\nexit " + QByteArray::number(exitCode) + '\n';
}

QString notRunText(int code)
{
    return QStringLiteral("Служба не установлена или не запустилась (код %1)").arg(code);
}

} // namespace

void tst_ServiceControl::initTestCase()
{
    RecServerFixture::initApplication();
}

void tst_ServiceControl::serviceState_data()
{
    QTest::addColumn<QString>("loadState");
    QTest::addColumn<QString>("activeState");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("expected");

    QTest::newRow("running") << "loaded"
                             << "active" << 0 << 1;
    QTest::newRow("reloading") << "loaded"
                               << "reloading" << 0 << 1;
    QTest::newRow("stopped") << "loaded"
                             << "inactive" << 0 << 0;
    QTest::newRow("starting") << "loaded"
                              << "activating" << 0 << 0;
    QTest::newRow("failed") << "loaded"
                            << "failed" << 0 << 0;
    QTest::newRow("masked") << "masked"
                            << "inactive" << 0 << 0;
    QTest::newRow("not installed") << "not-found"
                                   << "inactive" << 0 << -1;
    QTest::newRow("no systemd") << ""
                                << "" << 1 << -1;
    QTest::newRow("manager refuses") << "loaded"
                                     << "active" << 1 << -1;
}

void tst_ServiceControl::serviceState()
{
    QFETCH(QString, loadState);
    QFETCH(QString, activeState);
    QFETCH(int, exitCode);
    QFETCH(int, expected);

    RecServerFixture f;
    f.setServiceState(loadState, activeState, exitCode);
    // The answer comes through the event loop; until then the state reads -1.
    QCOMPARE(RecServer::serviceState(), -1);
    QTRY_VERIFY(RecServer::serviceStateAnsweredForTests());
    QCOMPARE(RecServer::serviceState(), expected);
    QCOMPARE(f.readFile("systemctl.args"),
             QByteArray("show --property=LoadState --property=ActiveState ZorAreRecorder\n"));
}

void tst_ServiceControl::serviceStateWithoutSystemctl()
{
    RecServerFixture f;
    const QString empty = f.dir.path() + QStringLiteral("/empty");
    QDir().mkpath(empty);
    qputenv("PATH", empty.toUtf8());
    QVERIFY(!RecServer::available());
    QTRY_VERIFY(RecServer::serviceStateAnsweredForTests());
    QCOMPARE(RecServer::serviceState(), -1);
    QVERIFY(!RecServer::available());
}

// The state is asked in the background: the caller gets the last answer at
// once and never waits for systemctl, which is not killed for being slow.
void tst_ServiceControl::stateQueryDoesNotWait()
{
    RecServerFixture f;
    f.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
    f.writeScript(QStringLiteral("systemctl"), kHeldSystemctl);

    RecServer::serviceState();
    // Only now may the stand-in answer: a caller that waited for it has
    // given up on it by this time.
    f.writeFile(QStringLiteral("systemctl.release"), "1");
    QTRY_COMPARE(RecServer::serviceState(), 1);
    QCOMPARE(f.readFile(QStringLiteral("systemctl.log")), QByteArray("started\nanswered\n"));
}

// Without the service program the client must learn from systemd whether the
// service exists; it does so without holding up its construction, and starts
// talking to the service once the answer says it is installed.
void tst_ServiceControl::clientDoesNotWaitForTheServiceManager()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
    f.writeScript(QStringLiteral("systemctl"), kHeldSystemctl);

    RecServer &client = f.makeClient();
    QSignalSpy changed(&client, &RecServer::changed);
    f.writeFile(QStringLiteral("systemctl.release"), "1");
    QTRY_VERIFY(RecServer::available());
    QTRY_VERIFY(f.service.requestCount("/api/login") > 0);
    QVERIFY(changed.count() > 0);
    QCOMPARE(f.readFile(QStringLiteral("systemctl.log")), QByteArray("started\nanswered\n"));
}

void tst_ServiceControl::available_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<QString>("loadState");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("state");

    QTest::newRow("program, no service") << true << "not-found" << true << -1;
    QTest::newRow("service, no program") << false << "loaded" << true << 0;
    QTest::newRow("neither") << false << "not-found" << false << -1;
}

void tst_ServiceControl::available()
{
    QFETCH(bool, program);
    QFETCH(QString, loadState);
    QFETCH(bool, expected);
    QFETCH(int, state);

    RecServerFixture f;
    if (program)
        f.addProgram();
    f.setServiceState(loadState, QStringLiteral("inactive"));
    // With the program the answer is at once; without it, once the service
    // manager has answered.
    QCOMPARE(RecServer::available(), program);
    RecServer::serviceState();
    QTRY_VERIFY(RecServer::serviceStateAnsweredForTests());
    QCOMPARE(RecServer::available(), expected);
    QCOMPARE(RecServer::serviceState(), state);
}

void tst_ServiceControl::availableFixedForTheProcess()
{
    RecServerFixture f;
    QVERIFY(!RecServer::available());
    QTRY_VERIFY(RecServer::serviceStateAnsweredForTests());
    QVERIFY(!RecServer::available());
    // Installed later: the first answer holds until the program starts again.
    f.addProgram();
    f.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
    QVERIFY(!RecServer::available());
    RecServer::resetAvailableForTests();
    QVERIFY(RecServer::available());
}

void tst_ServiceControl::elevated_data()
{
    QTest::addColumn<bool>("install");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("decline");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    QTest::newRow("install") << true << 0 << false << true << kUntouched;
    QTest::newRow("start") << false << 0 << false << true << kUntouched;
    QTest::newRow("install exits 5") << true << 5 << false << false << notRunText(5);
    QTest::newRow("start exits 1") << false << 1 << false << false << notRunText(1);
    QTest::newRow("declined") << true << 0 << true << false << "Отменено";
}

void tst_ServiceControl::elevated()
{
    QFETCH(bool, install);
    QFETCH(int, exitCode);
    QFETCH(bool, decline);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    RecServerFixture f;
    f.addProgram(programBody(exitCode));
    if (decline)
        f.writeFile(QStringLiteral("pkexec.decline"), "1");
    const QString argument = install ? QStringLiteral("--install") : QStringLiteral("--start");

    QString text = kUntouched;
    const bool result = install ? RecServer::installService(nullptr, &text)
                                : RecServer::startService(nullptr, &text);
    QCOMPARE(result, ok);
    QCOMPARE(text, error);

    // pkexec was handed the program and its one argument as separate words.
    const QString program = f.toolFile(QStringLiteral("zedove-verudodo"));
    QCOMPARE(QString::fromUtf8(f.readFile(QStringLiteral("pkexec.args"))),
             program + QLatin1Char(' ') + argument + QLatin1Char('\n'));
    QCOMPARE(f.readFile(QStringLiteral("recorder.args")),
             decline ? QByteArray() : argument.toUtf8() + '\n');

    // The error pointer may be null.
    QCOMPARE(install ? RecServer::installService(nullptr, nullptr)
                     : RecServer::startService(nullptr, nullptr),
             ok);
}

void tst_ServiceControl::installWithoutProgram()
{
    RecServerFixture f;
    const QString program = f.toolFile(QStringLiteral("zedove-verudodo"));

    QString text = kUntouched;
    QVERIFY(!RecServer::installService(nullptr, &text));
    QCOMPARE(text, QStringLiteral("Не найден ") + QDir::toNativeSeparators(program));
    QVERIFY(!RecServer::installService(nullptr, nullptr));
    QVERIFY(f.readFile(QStringLiteral("pkexec.args")).isEmpty());

    // Start does not look first: the launch itself fails.
    text = kUntouched;
    QVERIFY(!RecServer::startService(nullptr, &text));
    QCOMPARE(text, QStringLiteral("Не удалось запустить ") + program);
    QVERIFY(!f.readFile(QStringLiteral("pkexec.args")).isEmpty());
}

void tst_ServiceControl::withoutPkexec()
{
    RecServerFixture f;
    f.addProgram(programBody(0));
    const QString empty = f.dir.path() + QStringLiteral("/empty");
    QDir().mkpath(empty);
    qputenv("PATH", empty.toUtf8());

    QString text;
    QVERIFY(!RecServer::installService(nullptr, &text));
    QCOMPARE(text, QStringLiteral("Не удалось запустить ") +
                       f.toolFile(QStringLiteral("zedove-verudodo")));
    QVERIFY(f.readFile(QStringLiteral("recorder.args")).isEmpty());
}

void tst_ServiceControl::programStillRunning()
{
    RecServerFixture f;
    f.addProgram("sleep 1\nexit 0\n");
    QString text;
    QVERIFY(!ServiceControl::runElevated(f.toolFile(QStringLiteral("zedove-verudodo")),
                                         {QStringLiteral("--install")}, &text, 100));
    QCOMPARE(text, notRunText(ServiceControl::kStillRunningCode));
}

QTEST_GUILESS_MAIN(tst_ServiceControl)
#include "tst_ServiceControl.moc"
