#include "common/RecServerFixture.h"
#include "core/Channel.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

// The recording-service client against the fake service: login and first
// setup, the connection states, the status and configuration caches, the
// camera push after registry changes and the hand-over of local tasks.
class tst_RecServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void firstContactSetsUpService();
    void setupUsesStoredPassword();
    void setupWithoutLocalKey();
    void refusedLogin_data();
    void refusedLogin();
    void conflictWithoutSetupRetries();
    void setPasswordDuringLogin();

    void notResponding_data();
    void notResponding();
    void timeOutCountsAsNoReply();
    void revokedTokenLogsInAgain();

    void statusAndViews();
    void pausedNamesSkipNonObjects();
    void configAskedUntilReceived();
    void unavailableSendsNothing();

    void camerasPushedAfterRegistryBurst();
    void pushSkipsCamerasNoLongerInRegistry();
    void changesWhileDownPushedLater();

    void handOver_data();
    void handOver();
    void handOverRefusedIsOfferedAgain();
    void handOverUnreachedIsRetriedWhenBack();
};

namespace {

QString wrongPasswordLine()
{
    return QStringLiteral("Служба записи: неверный пароль службы (Настройки → «Сервер записи»)");
}

// A running client with a service that knows its password and two cameras.
RecServer &runningClient(RecServerFixture &f,
                         RecServer::Timings timings = RecServerFixture::quickTimings())
{
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.service.setCams(QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}},
                                 QJsonObject{{"id", "nvr1/2"}, {"name", "Канал 2"}}});
    f.addProgram();
    return f.makeClient(timings);
}

RecordTask task(const QString &id, const QVector<QString> &cameras)
{
    RecordTask t;
    t.id = id;
    t.name = QStringLiteral("Задача ") + id;
    t.cameras = cameras;
    return t;
}

} // namespace

void tst_RecServer::initTestCase()
{
    RecServerFixture::initApplication();
}

void tst_RecServer::firstContactSetsUpService()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.addProgram();
    RecServer &client = f.makeClient();
    QSignalSpy changed(&client, &RecServer::changed);
    QSignalSpy configChanged(&client, &RecServer::configChanged);

    QTRY_COMPARE(client.state, int(RecServer::Running));
    QTRY_COMPARE(configChanged.count(), 1);

    // The login without a stored password, answered 409 with "setup".
    const QVector<FakeHttpServer::Request> logins = f.service.http().requests("/api/login");
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins[0].json(), QJsonObject({{"password", ""}}));
    QVERIFY(logins[0].header("authorization").isEmpty());

    // A 24-character password over the 56 unmistakable characters, kept
    // protected before it was sent.
    const QVector<QJsonObject> setups = f.service.bodies("/api/setup");
    QCOMPARE(setups.size(), 1);
    const QString generated = setups[0].value("password").toString();
    QVERIFY2(QRegularExpression("^[A-HJ-NP-Za-km-np-z2-9]{24}$").match(generated).hasMatch(),
             qPrintable(generated));
    QCOMPARE(f.service.password(), generated);
    QVERIFY(QSettings().value("recserver/pass").toString().startsWith("enc1:"));
    QCOMPARE(RecServerFixture::storedPassword(), generated);

    // The token at once in a status poll, the configuration after its reply.
    const QByteArray token = f.service.lastToken();
    QCOMPARE(RecServer::authHeaders(), "Authorization: Bearer " + token + "\r\n");
    const QVector<FakeHttpServer::Request> log = f.service.http().requests();
    QCOMPARE(log.size(), 4);
    QCOMPARE(log[2].path, QStringLiteral("/api/status"));
    QCOMPARE(log[2].header("authorization"), "Bearer " + token);
    QCOMPARE(log[2].header("content-type"), QByteArray("application/json"));
    QVERIFY(log[2].body.isEmpty());
    QCOMPARE(log[3].path, QStringLiteral("/api/config"));
    QCOMPARE(log[3].header("authorization"), "Bearer " + token);
    // Running, then the status reply.
    QVERIFY(changed.count() >= 2);
    QCOMPARE(client.stateText(), QStringLiteral("работает"));
    QVERIFY(client.problems().isEmpty());
}

void tst_RecServer::setupUsesStoredPassword()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.addProgram();
    RecServerFixture::storePassword(QStringLiteral("Kept-By-User-7"));
    const QString storedForm = QSettings().value("recserver/pass").toString();
    RecServer &client = f.makeClient();

    QTRY_COMPARE(client.state, int(RecServer::Running));
    QCOMPARE(f.service.bodies("/api/login").value(0).value("password").toString(),
             QStringLiteral("Kept-By-User-7"));
    QCOMPARE(f.service.bodies("/api/setup").value(0).value("password").toString(),
             QStringLiteral("Kept-By-User-7"));
    // Nothing generated, nothing rewritten.
    QCOMPARE(QSettings().value("recserver/pass").toString(), storedForm);
}

void tst_RecServer::setupWithoutLocalKey()
{
    RecServerFixture f(false);
    QVERIFY(!Crypto::localKeyAvailable());
    QVERIFY(f.startService());
    f.addProgram();
    RecServer &client = f.makeClient();
    QSignalSpy changed(&client, &RecServer::changed);

    QTRY_COMPARE(client.state, int(RecServer::NeedPassword));
    QCOMPARE(changed.count(), 1);
    // A password that could not be kept is never handed to the service.
    QTest::qWait(100);
    QCOMPARE(f.service.requestCount("/api/setup"), 0);
    QVERIFY(f.service.password().isEmpty());
    QVERIFY(QSettings().value("recserver/pass").toString().isEmpty());
    QCOMPARE(client.problems(),
             QStringList{"Служба записи: нет ключа для хранения пароля на этом компьютере"});
    QCOMPARE(client.stateText(), QStringLiteral("нужен пароль службы"));
    QVERIFY(RecServer::authHeaders().isEmpty());
}

void tst_RecServer::refusedLogin_data()
{
    QTest::addColumn<bool>("limited");
    QTest::newRow("401 wrong password") << false;
    QTest::newRow("429 too many attempts") << true;
}

void tst_RecServer::refusedLogin()
{
    QFETCH(bool, limited);

    RecServerFixture f;
    QVERIFY(f.startService());
    f.addProgram();
    f.service.setPassword(QStringLiteral("right"));
    RecServerFixture::storePassword(limited ? QStringLiteral("right") : QStringLiteral("wrong"));
    f.service.setLoginLimited(limited);
    RecServer::Timings timings = RecServerFixture::quickTimings();
    timings.pollMs = 30;
    RecServer &client = f.makeClient(timings);
    QSignalSpy changed(&client, &RecServer::changed);

    QTRY_COMPARE(client.state, int(RecServer::NeedPassword));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(client.problems(), QStringList{wrongPasswordLine()});

    // The ticks go on, but nothing is sent until the user acts; the refused
    // login itself does not ask for another one either.
    QTest::qWait(300);
    QCOMPARE(f.service.http().requests().size(), 1);

    // The user fixed things: refresh leaves NeedPassword and logs in.
    f.service.setLoginLimited(false);
    RecServerFixture::storePassword(QStringLiteral("right"));
    client.refresh();
    QCOMPARE(client.state, int(RecServer::Connecting));
    QCOMPARE(changed.count(), 2);
    QTRY_COMPARE(client.state, int(RecServer::Running));
    QTRY_VERIFY(!client.config.isEmpty());
}

void tst_RecServer::conflictWithoutSetupRetries()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.addProgram();
    f.service.setSetupFlag(false);
    RecServer::Timings timings = RecServerFixture::quickTimings();
    timings.pollMs = 30;
    RecServer &client = f.makeClient(timings);

    // Each tick logs in again; the state stays as it was.
    QTRY_VERIFY(f.service.requestCount("/api/login") >= 3);
    QCOMPARE(client.state, int(RecServer::Connecting));
    QCOMPARE(f.service.requestCount("/api/setup"), 0);
}

void tst_RecServer::setPasswordDuringLogin()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.addProgram();
    f.service.setPassword(QStringLiteral("new-pass"));
    RecServerFixture::storePassword(QStringLiteral("old-pass"));
    RecServer &client = f.makeClient();
    // The states the client went through (changed() also comes with each
    // status reply, which may or may not have arrived by the checks).
    QVector<int> states;
    connect(&client, &RecServer::changed, [&] {
        if (states.isEmpty() || states.last() != client.state)
            states.append(client.state);
    });
    // Typed as the service receives the first login: that one is under way
    // with the old password until its answer has been read.
    bool typed = false;
    connect(&f.service.http(), &FakeHttpServer::received, &client,
            [&](const FakeHttpServer::Request &request) {
                if (request.path != QLatin1String("/api/login") || typed)
                    return;
                typed = true;
                client.setPassword(QStringLiteral("new-pass"));
                QCOMPARE(RecServerFixture::storedPassword(), QStringLiteral("new-pass"));
                QCOMPARE(f.service.requestCount("/api/login"), 1); // never two at once
            });

    // Its refusal does not count; the typed password goes out after it.
    QTRY_COMPARE(client.state, int(RecServer::Running));
    QCOMPARE(states, QVector<int>{int(RecServer::Running)});
    const QVector<QJsonObject> logins = f.service.bodies("/api/login");
    QCOMPARE(logins.size(), 2);
    QCOMPARE(logins[0].value("password").toString(), QStringLiteral("old-pass"));
    QCOMPARE(logins[1].value("password").toString(), QStringLiteral("new-pass"));
    QCOMPARE(f.service.requestCount("/api/setup"), 0);

    // Typed in NeedPassword: Connecting at once, then in.
    f.service.setPassword(QStringLiteral("newer-pass"));
    f.service.revokeTokens();
    client.refresh();
    QTRY_COMPARE(client.state, int(RecServer::NeedPassword));
    states.clear();
    client.setPassword(QStringLiteral("newer-pass"));
    QCOMPARE(client.state, int(RecServer::Connecting));
    QCOMPARE(states, QVector<int>{int(RecServer::Connecting)});
    QTRY_COMPARE(client.state, int(RecServer::Running));
    QCOMPARE(f.service.bodies("/api/login").last().value("password").toString(),
             QStringLiteral("newer-pass"));
}

void tst_RecServer::notResponding_data()
{
    QTest::addColumn<QString>("loadState");
    QTest::addColumn<QString>("activeState");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("problem");

    QTest::newRow("not installed, never configured")
        << "not-found"
        << "inactive" << 0 << false << "служба не установлена" << false;
    QTest::newRow("not installed, configured before")
        << "not-found"
        << "inactive" << 0 << true << "служба не установлена" << true;
    QTest::newRow("no service manager") << ""
                                        << "" << 1 << false << "служба не установлена" << false;
    QTest::newRow("stopped") << "loaded"
                             << "inactive" << 0 << false << "служба остановлена" << true;
    QTest::newRow("starting") << "loaded"
                              << "activating" << 0 << false << "служба остановлена" << true;
    QTest::newRow("running") << "loaded"
                             << "active" << 0 << true << "не отвечает" << true;
}

void tst_RecServer::notResponding()
{
    QFETCH(QString, loadState);
    QFETCH(QString, activeState);
    QFETCH(int, exitCode);
    QFETCH(bool, configured);
    QFETCH(QString, text);
    QFETCH(bool, problem);

    RecServerFixture f;
    QVERIFY(f.startService());
    f.setServiceState(loadState, activeState, exitCode);
    if (!configured)
        f.service.setAnswering(false);
    RecServer &client = runningClient(f);
    // The service manager's first answer changes the known state too, and
    // signals: it is in before the changes are counted.
    QTRY_VERIFY(RecServer::serviceStateAnsweredForTests());
    if (configured) {
        QTRY_VERIFY(!client.config.isEmpty());
        QVERIFY(!client.recording.isEmpty());
        f.service.setAnswering(false);
        client.poll();
    }
    QSignalSpy changed(&client, &RecServer::changed);

    QTRY_COMPARE(client.state, int(RecServer::NotResponding));
    if (configured)
        QCOMPARE(changed.count(), 1);
    QVERIFY(RecServer::authHeaders().isEmpty());
    QVERIFY(client.recording.isEmpty());
    // The service manager's answer may come after the state changed.
    QTRY_COMPARE(client.stateText(), text);
    QTRY_COMPARE(client.problems(),
                 problem ? QStringList{QStringLiteral("Служба записи: ") + text} : QStringList());

    // Back again: the next poll has no token and logs in.
    f.service.setAnswering(true);
    client.poll();
    QTRY_COMPARE(client.state, int(RecServer::Running));
    QVERIFY(!RecServer::authHeaders().isEmpty());
}

void tst_RecServer::timeOutCountsAsNoReply()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.http().setMode(FakeHttpServer::Mode::Hang);
    RecServer::Timings timings = RecServerFixture::quickTimings();
    timings.requestTimeoutMs = 200;
    RecServer &client = runningClient(f, timings);

    QTRY_COMPARE(client.state, int(RecServer::NotResponding));
    QCOMPARE(f.service.requestCount("/api/login"), 1);
}

void tst_RecServer::revokedTokenLogsInAgain()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    QTRY_VERIFY(!client.config.isEmpty());
    const QByteArray oldToken = f.service.lastToken();
    f.service.revokeTokens();
    f.service.http().clearLog();
    QVector<int> states;
    connect(&client, &RecServer::changed, this, [&] { states.append(client.state); });

    client.poll();
    QTRY_COMPARE(f.service.requestCount("/api/status"), 2);
    const QVector<FakeHttpServer::Request> statuses = f.service.http().requests("/api/status");
    QCOMPARE(statuses[0].header("authorization"), "Bearer " + oldToken);
    QCOMPARE(statuses[1].header("authorization"), "Bearer " + f.service.lastToken());
    QVERIFY(f.service.lastToken() != oldToken);
    QCOMPARE(f.service.requestCount("/api/login"), 1);
    // Never out of Running; the refused request is not repeated.
    QTest::qWait(100);
    QCOMPARE(f.service.requestCount("/api/status"), 2);
    QCOMPARE(client.state, int(RecServer::Running));
    for (int state : states)
        QCOMPARE(state, int(RecServer::Running));
}

void tst_RecServer::statusAndViews()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.service.setCams(QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "вход"}},
                                 QJsonObject{{"id", "nvr1/1"}, {"name", "Ворота"}},
                                 QJsonObject{{"id", "nvr1/2"}, {"name", "alpha"}},
                                 QJsonObject{{"id", "nvr1/3"}, {"name", "Zulu"}},
                                 QJsonObject{{"id", "nvr1/4"}, {"name", "beta"}}});
    f.service.setCamState("nvr1/1", "Recording"); // letter case counts
    f.service.setCamState("nvr1/4", "idle");
    f.service.setProblems({"Диск /srv: мало места"});
    f.service.setTasks(
        QJsonArray{task("t1", {"cam1/1"}).toJson(), task("t2", {"nvr1/2", "nvr1/3"}).toJson()});
    f.addProgram();
    RecServer &client = f.makeClient();
    QTRY_VERIFY(!client.config.isEmpty());

    QCOMPARE(client.recording, (QSet<QString>{"cam1/1", "nvr1/2", "nvr1/3"}));
    QCOMPARE(client.activeCount(), 3);
    // Upper-case Latin before lower-case, Cyrillic after both.
    QCOMPARE(client.activeNames(), (QStringList{"Zulu", "alpha", "вход"}));
    const QVector<QPair<QString, QString>> active = client.active();
    QCOMPARE(active.size(), 5);
    QCOMPARE(active[1], qMakePair(QStringLiteral("nvr1/1"), QStringLiteral("Ворота")));
    QCOMPARE(active[4], qMakePair(QStringLiteral("nvr1/4"), QStringLiteral("beta")));
    QCOMPARE(client.problems(), QStringList{"Диск /srv: мало места"});
    QVERIFY(client.records("nvr1/4"));
    QVERIFY(!client.records("nvr1/9"));
    QVERIFY(!client.records("NVR1/4"));
    const QVector<RecordTask> tasks = client.tasks();
    QCOMPARE(tasks.size(), 2);
    QCOMPARE(tasks[1].id, QStringLiteral("t2"));
    QCOMPARE(tasks[1].cameras, (QVector<QString>{"nvr1/2", "nvr1/3"}));

    // The status is re-read whole: a camera stopping shows at the next poll.
    f.service.setCamState("cam1/1", "idle");
    QSignalSpy changed(&client, &RecServer::changed);
    client.poll();
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(client.recording, (QSet<QString>{"nvr1/2", "nvr1/3"}));
}

void tst_RecServer::pausedNamesSkipNonObjects()
{
    RecServerFixture f;
    RecServer &client = f.makeClient(); // nothing available: no requests at all
    client.status = QJsonObject{
        {"paused", QJsonArray{QJsonObject{{"name", "B"}}, "A", QJsonObject{{"name", "a"}}}},
        {"cams", "not an array"}};
    QCOMPARE(client.pausedNames(), (QStringList{"B", "a"}));
    QCOMPARE(client.activeCount(), 0);
    QVERIFY(client.active().isEmpty());
}

void tst_RecServer::configAskedUntilReceived()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.http().script("/api/config", {500, 500});
    RecServer &client = runningClient(f);
    QSignalSpy configChanged(&client, &RecServer::configChanged);

    // Asked again after every status reply while none has arrived.
    QTRY_COMPARE(f.service.requestCount("/api/config"), 1);
    client.poll();
    QTRY_COMPARE(f.service.requestCount("/api/config"), 2);
    client.poll();
    QTRY_COMPARE(f.service.requestCount("/api/config"), 3);
    QTRY_COMPARE(configChanged.count(), 1);
    // Received: the next status reply does not ask.
    client.poll();
    QTRY_COMPARE(f.service.requestCount("/api/status"), 4);
    QTest::qWait(50);
    QCOMPARE(f.service.requestCount("/api/config"), 3);
    QVERIFY(client.records("cam1/1"));
}

void tst_RecServer::unavailableSendsNothing()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    RecServer::Timings timings = RecServerFixture::quickTimings();
    timings.pollMs = 30;
    RecServer &client = f.makeClient(timings);
    QVERIFY(!RecServer::available());
    QTRY_VERIFY(RecServer::serviceStateAnsweredForTests());
    QVERIFY(!RecServer::available());

    f.store->setChannelAlias("nvr1", 2, "Касса");
    QTest::qWait(300);
    QVERIFY(f.service.http().requests().isEmpty());
    QCOMPARE(client.state, int(RecServer::Connecting));

    // Another part of the program may still ask.
    client.refresh();
    QTRY_COMPARE(client.state, int(RecServer::Running));
}

void tst_RecServer::camerasPushedAfterRegistryBurst()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    QTRY_VERIFY(!client.config.isEmpty());
    f.service.http().clearLog();

    DeviceInfo renamed = *f.store->device("cam1");
    renamed.name = QStringLiteral("Главный вход");
    f.store->updateDevice(renamed);
    f.store->setChannelAlias("nvr1", 2, "Касса");
    f.store->setChannelAlias("nvr1", 3, "Склад 3");

    QTRY_COMPARE(f.service.requestCount("/api/cams"), 1);
    const FakeHttpServer::Request push = f.service.http().requests("/api/cams")[0];
    QCOMPARE(push.method, QByteArray("PUT"));
    QCOMPARE(push.header("authorization"), "Bearer " + f.service.lastToken());
    const QJsonArray cams = push.json().value("cams").toArray();
    QCOMPARE(cams.size(), 2);
    QCOMPARE(cams[0].toObject(), client.camJson("cam1/1"));
    QCOMPARE(cams[0].toObject().value("name").toString(), QStringLiteral("Главный вход"));
    QCOMPARE(cams[1].toObject().value("name").toString(), QStringLiteral("Касса"));
    // Updated cameras: the configuration is read again.
    QTRY_COMPARE(f.service.requestCount("/api/config"), 1);
    QTRY_COMPARE(client.config.value("cams").toArray()[1].toObject().value("name").toString(),
                 QStringLiteral("Касса"));
    QTest::qWait(150);
    QCOMPARE(f.service.requestCount("/api/cams"), 1);
}

void tst_RecServer::pushSkipsCamerasNoLongerInRegistry()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    QTRY_VERIFY(!client.config.isEmpty());

    f.store->removeDevices({"cam1"});
    QTRY_COMPARE(f.service.requestCount("/api/cams"), 1);
    const QJsonArray cams = f.service.bodies("/api/cams")[0].value("cams").toArray();
    QCOMPARE(cams.size(), 1);
    QCOMPARE(cams[0].toObject().value("id").toString(), QStringLiteral("nvr1/2"));

    // Nothing left to describe: nothing is sent.
    f.store->removeDevices({"nvr1"});
    QTest::qWait(200);
    QCOMPARE(f.service.requestCount("/api/cams"), 1);
}

void tst_RecServer::changesWhileDownPushedLater()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    QTRY_VERIFY(!client.config.isEmpty());

    f.service.setAnswering(false);
    client.poll();
    QTRY_COMPARE(client.state, int(RecServer::NotResponding));
    f.store->setChannelAlias("nvr1", 2, "Касса");
    QTest::qWait(200);
    f.service.setAnswering(true);
    QCOMPARE(f.service.requestCount("/api/cams"), 0);

    // Back: login, status, a fresh configuration, then the push it waited for.
    client.poll();
    QTRY_COMPARE(f.service.requestCount("/api/cams"), 1);
    QCOMPARE(client.state, int(RecServer::Running));
    const QJsonArray cams = f.service.bodies("/api/cams")[0].value("cams").toArray();
    QCOMPARE(cams[1].toObject().value("name").toString(), QStringLiteral("Касса"));
}

void tst_RecServer::handOver_data()
{
    QTest::addColumn<bool>("serviceHasTasks");
    QTest::newRow("service without tasks") << false;
    QTest::newRow("service with tasks") << true;
}

void tst_RecServer::handOver()
{
    QFETCH(bool, serviceHasTasks);

    RecServerFixture f;
    QVERIFY(f.startService());
    const QVector<RecordTask> local{task("local", {"cam1/1", "nvr1/2"})};
    f.store->setRecordTasks(local);
    if (serviceHasTasks)
        f.service.setTasks(QJsonArray{task("theirs", {"nvr1/3"}).toJson()});
    RecServer &client = runningClient(f);
    QTRY_VERIFY(!client.config.isEmpty());

    if (serviceHasTasks) {
        // "/api/tasks" would replace the service's own list: nothing is sent.
        QTest::qWait(100);
        QCOMPARE(f.service.requestCount("/api/tasks"), 0);
        QCOMPARE(f.store->recordTasks.size(), 1);
        QCOMPARE(client.tasks().value(0).id, QStringLiteral("theirs"));
        return;
    }

    QTRY_VERIFY(f.store->recordTasks.isEmpty());
    const QVector<QJsonObject> sent = f.service.bodies("/api/tasks");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].value("tasks").toArray(), QJsonArray{local[0].toJson()});
    QCOMPARE(sent[0].value("cams").toArray().size(), 2);
    QTRY_COMPARE(client.tasks().value(0).id, QStringLiteral("local"));

    // Once per client: later configurations hand nothing over.
    f.store->setRecordTasks(local);
    client.fetchConfig();
    client.fetchConfig();
    QTRY_COMPARE(f.service.requestCount("/api/config"), 4);
    QTest::qWait(100);
    QCOMPARE(f.service.requestCount("/api/tasks"), 1);
}

void tst_RecServer::handOverRefusedIsOfferedAgain()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.http().script("/api/tasks", {500}, R"({"error":"занято"})");
    f.store->setRecordTasks({task("local", {"cam1/1"})});
    RecServer &client = runningClient(f);

    QTRY_COMPARE(f.service.requestCount("/api/tasks"), 1);
    QTest::qWait(100);
    QCOMPARE(f.store->recordTasks.size(), 1);
    QCOMPARE(client.state, int(RecServer::Running));
    QCOMPARE(f.service.requestCount("/api/tasks"), 1);

    // The next configuration reply offers them again.
    client.fetchConfig();
    QTRY_COMPARE(f.service.requestCount("/api/tasks"), 2);
    QTRY_VERIFY(f.store->recordTasks.isEmpty());
}

void tst_RecServer::handOverUnreachedIsRetriedWhenBack()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.http().script("/api/tasks", {FakeHttpServer::kHang});
    f.store->setRecordTasks({task("local", {"cam1/1"})});
    RecServer &client = runningClient(f, RecServerFixture::hangTimings());

    QTRY_COMPARE(client.state, int(RecServer::NotResponding));
    QCOMPARE(f.service.requestCount("/api/tasks"), 1);
    QCOMPARE(f.store->recordTasks.size(), 1);

    // Back: the first status reply asks for the configuration again, whose
    // reply hands the tasks over.
    const int configs = f.service.requestCount("/api/config");
    client.poll();
    QTRY_COMPARE(f.service.requestCount("/api/tasks"), 2);
    QVERIFY(f.service.requestCount("/api/config") > configs);
    QTRY_VERIFY(f.store->recordTasks.isEmpty());
    QCOMPARE(f.service.tasks().size(), 1);
}

QTEST_GUILESS_MAIN(tst_RecServer)
#include "tst_RecServer.moc"
