#include "common/RecServerFixture.h"
#include "core/StreamUrl.h"
#include "fakes/MediaFixture.h"

#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

// The requests of the recording-service client beyond login and polling:
// camera descriptions, tasks, volumes, the service password, recording
// control, the day query and the playback address, against the fake service.
class tst_RecServerOps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void camJson_data();
    void camJson();
    void camJsonFields();

    void saveTasks();
    void saveEmptyTaskList();
    void saveTasksFails_data();
    void saveTasksFails();
    void saveVolumes();
    void changePassword();
    void changePasswordWithoutToken();
    void changePasswordRefused();

    void control_data();
    void control();

    void day();
    void dayQueryEncoding();
    void dayFails_data();
    void dayFails();

    void playUrl_data();
    void playUrl();
    void playServesRecording();
};

namespace {

// A running client whose first status and configuration have arrived, with
// an empty request log.
RecServer &runningClient(RecServerFixture &f,
                         const RecServer::Timings &timings = RecServerFixture::quickTimings())
{
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.service.setCams(QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}},
                                 QJsonObject{{"id", "nvr1/2"}, {"name", "Касса"}}});
    f.addProgram();
    RecServer &client = f.makeClient(timings);
    if (!QTest::qWaitFor([&] { return !client.config.isEmpty(); }, 5000))
        qWarning("the client did not come up");
    f.service.http().clearLog();
    return client;
}

RecordTask task(const QString &id, const QVector<QString> &cameras)
{
    RecordTask t;
    t.id = id;
    t.name = QStringLiteral("Задача ") + id;
    t.cameras = cameras;
    return t;
}

struct Outcome {
    bool called = false;
    QString error;
    QVector<RecordSegment> segments;
};

} // namespace

void tst_RecServerOps::initTestCase()
{
    RecServerFixture::initApplication();
    qRegisterMetaType<QProcess::ExitStatus>();
}

void tst_RecServerOps::camJson_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("described");

    QTest::newRow("one-channel device: its name") << "cam1/1"
                                                  << "Вход" << true;
    QTest::newRow("alias") << "nvr1/1"
                           << "Ворота" << true;
    QTest::newRow("reported name") << "nvr1/2"
                                   << "Камера 2 с устройства" << true;
    QTest::newRow("nothing known: channel number") << "nvr1/3"
                                                   << "Канал 3" << true;
    QTest::newRow("no channel") << "nvr1"
                                << "" << false;
    QTest::newRow("no device") << "/1"
                               << "" << false;
    QTest::newRow("channel not a number") << "nvr1/x"
                                          << "" << false;
    QTest::newRow("device not in registry") << "ghost/1"
                                            << "" << false;
    // Outside the device's range, e.g. from a damaged service configuration.
    QTest::newRow("beyond the last channel") << "nvr1/5"
                                             << "" << false;
    QTest::newRow("below the first channel") << "nvr1/0"
                                             << "" << false;
    QTest::newRow("one-channel device, channel 2") << "cam1/2"
                                                   << "" << false;
    QTest::newRow("lowest int") << "nvr1/-2147483648"
                                << "" << false;
}

void tst_RecServerOps::camJson()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(bool, described);

    RecServerFixture f;
    DeviceInfo recorder = *f.store->device("nvr1");
    recorder.channelNames.insert(2, QStringLiteral("  Камера 2 с устройства "));
    f.store->updateDevice(recorder);
    RecServer &client = f.makeClient();

    const QJsonObject description = client.camJson(id);
    QCOMPARE(!description.isEmpty(), described);
    if (described) {
        QCOMPARE(description.value("name").toString(), name);
        QCOMPARE(description.value("id").toString(), id);
    }
}

void tst_RecServerOps::camJsonFields()
{
    RecServerFixture f;
    RecServer &client = f.makeClient();
    const DeviceInfo device = *f.store->device("nvr1");

    const QJsonObject description = client.camJson("nvr1/4");
    QCOMPARE(description.size(), 12);
    QCOMPARE(description.value("id").toString(), QStringLiteral("nvr1/4"));
    QCOMPARE(description.value("device").toString(), QStringLiteral("Склад"));
    QCOMPARE(description.value("mainUrl").toString(), buildStreamUrl(device, 4, true));
    QCOMPARE(description.value("subUrl").toString(), buildStreamUrl(device, 4, false));
    QVERIFY(description.value("mainUrl").toString().startsWith("rtsp://"));
    QCOMPARE(description.value("tcp").toBool(), true);
    QCOMPARE(description.value("vendor").toString(), QStringLiteral("dahua"));
    QCOMPARE(description.value("host").toString(), QStringLiteral("127.0.0.22"));
    QCOMPARE(description.value("httpPort").toInt(), 80);
    QCOMPARE(description.value("user").toString(), QStringLiteral("admin"));
    QCOMPARE(description.value("password").toString(), QString());
    QCOMPARE(description.value("channel").toInt(), 4);
    QCOMPARE(client.camJson("cam1/1").value("password").toString(), QStringLiteral("pw1"));
}

void tst_RecServerOps::saveTasks()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    QSignalSpy configChanged(&client, &RecServer::configChanged);

    const QVector<RecordTask> tasks{task("t1", {"nvr1/3", "ghost/1"}),
                                    task("t2", {"cam1/1", "nvr1/3"})};
    Outcome outcome;
    client.saveTasks(tasks, [&](const QString &error) {
        outcome.called = true;
        outcome.error = error;
    });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QString());

    const FakeHttpServer::Request put = f.service.http().requests("/api/tasks").value(0);
    QCOMPARE(put.method, QByteArray("PUT"));
    const QJsonObject body = put.json();
    QCOMPARE(body.value("tasks").toArray(), (QJsonArray{tasks[0].toJson(), tasks[1].toJson()}));
    // A camera of two tasks described once; one not in the registry left out.
    const QJsonArray cams = body.value("cams").toArray();
    QCOMPARE(cams.size(), 2);
    QSet<QString> ids;
    for (const QJsonValue &cam : cams) {
        ids.insert(cam.toObject().value("id").toString());
        QCOMPARE(cam.toObject(), client.camJson(cam.toObject().value("id").toString()));
    }
    QCOMPARE(ids, (QSet<QString>{"nvr1/3", "cam1/1"}));

    QTRY_COMPARE(configChanged.count(), 1);
    QCOMPARE(client.tasks().size(), 2);
    QVERIFY(client.records("nvr1/3"));
}

void tst_RecServerOps::saveEmptyTaskList()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    Outcome outcome;
    client.saveTasks({}, [&](const QString &error) {
        outcome.called = true;
        outcome.error = error;
    });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(f.service.http().requests("/api/tasks").value(0).body,
             QByteArray(R"({"cams":[],"tasks":[]})"));
}

void tst_RecServerOps::saveTasksFails_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("state");

    QTest::newRow("service's text") << 400 << QByteArray(R"({"error":"Нет такой камеры"})")
                                    << "Нет такой камеры" << int(RecServer::Running);
    QTest::newRow("no text") << 500 << QByteArray("oops") << "Служба записи не отвечает"
                             << int(RecServer::Running);
    QTest::newRow("no reply") << FakeHttpServer::kHang << QByteArray()
                              << "Служба записи не отвечает" << int(RecServer::NotResponding);
}

void tst_RecServerOps::saveTasksFails()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(int, state);

    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f, RecServerFixture::hangTimings());
    f.service.http().script("/api/tasks", {status}, body);
    Outcome outcome;
    int calls = 0;
    client.saveTasks({task("t1", {"cam1/1"})}, [&](const QString &text) {
        ++calls;
        outcome.error = text;
    });
    QTRY_COMPARE(calls, 1);
    QCOMPARE(outcome.error, error);
    QCOMPARE(client.state, state);
    QTest::qWait(50);
    QCOMPARE(calls, 1);
    QCOMPARE(f.service.requestCount("/api/config"), 0);
    QCOMPARE(f.service.requestCount("/api/tasks"), 1);
}

void tst_RecServerOps::saveVolumes()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    const QJsonArray volumes{
        QJsonObject{{"path", "/srv/rec"}, {"enabled", true}, {"reserveGb", 20}},
        QJsonObject{{"path", "/mnt/b"}, {"enabled", false}, {"reserveGb", 5}}};
    Outcome outcome;
    client.saveVolumes(volumes, [&](const QString &error) {
        outcome.called = true;
        outcome.error = error;
    });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(f.service.bodies("/api/volumes").value(0), QJsonObject({{"volumes", volumes}}));
    QCOMPARE(f.service.http().requests("/api/volumes")[0].method, QByteArray("PUT"));
    // The configuration at once, a status poll a moment later.
    QTRY_COMPARE(client.config.value("volumes").toArray(), volumes);
    QTRY_COMPARE(client.status.value("volumes").toArray().size(), 2);
    QCOMPARE(f.service.requestCount("/api/status"), 1);

    f.service.http().script("/api/volumes", {400}, R"({"error":"Путь недоступен"})");
    outcome = Outcome();
    client.saveVolumes(volumes, [&](const QString &error) {
        outcome.called = true;
        outcome.error = error;
    });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QStringLiteral("Путь недоступен"));
}

void tst_RecServerOps::changePassword()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    QSignalSpy changed(&client, &RecServer::changed);
    Outcome outcome;
    client.changePassword(QStringLiteral("Новый-пароль-9"), [&](const QString &error) {
        outcome.called = true;
        outcome.error = error;
    });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QString());

    const FakeHttpServer::Request request = f.service.http().requests("/api/password").value(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.json(), QJsonObject({{"password", "Новый-пароль-9"}}));
    QCOMPARE(f.service.password(), QStringLiteral("Новый-пароль-9"));
    QCOMPARE(RecServerFixture::storedPassword(), QStringLiteral("Новый-пароль-9"));
    QCOMPARE(RecServer::authHeaders(), "Authorization: Bearer " + f.service.lastToken() + "\r\n");
    QCOMPARE(client.state, int(RecServer::Running));
    QCOMPARE(changed.count(), 0);

    // The new token works.
    client.poll();
    QTRY_COMPARE(f.service.requestCount("/api/status"), 1);
    QCOMPARE(f.service.requestCount("/api/login"), 0);
}

void tst_RecServerOps::changePasswordWithoutToken()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    f.service.setTokenOnPasswordChange(false);
    Outcome outcome;
    client.changePassword(QStringLiteral("second"), [&](const QString &error) {
        outcome.called = true;
        outcome.error = error;
    });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QString());
    QVERIFY(RecServer::authHeaders().isEmpty());

    // Without a token the next poll logs in, with the new password.
    client.poll();
    QTRY_COMPARE(f.service.requestCount("/api/status"), 1);
    QCOMPARE(f.service.bodies("/api/login").value(0).value("password").toString(),
             QStringLiteral("second"));
    QCOMPARE(client.state, int(RecServer::Running));
}

void tst_RecServerOps::changePasswordRefused()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    const QByteArray headers = RecServer::authHeaders();
    f.service.http().script("/api/password", {400}, R"({"error":"Слишком короткий"})");
    Outcome outcome;
    client.changePassword(QStringLiteral("x"), [&](const QString &error) {
        outcome.called = true;
        outcome.error = error;
    });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QStringLiteral("Слишком короткий"));
    QCOMPARE(RecServerFixture::storedPassword(), QStringLiteral("svc-pass"));
    QCOMPARE(RecServer::authHeaders(), headers);
    QCOMPARE(client.state, int(RecServer::Running));
}

void tst_RecServerOps::control_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QStringList>("paused");
    QTest::addColumn<int>("reply");

    QTest::newRow("stop all") << "stopAll" << QJsonObject{{"action", "stopAll"}}
                              << QStringList{"Вход", "Касса"} << 200;
    QTest::newRow("stop one") << "stopCam" << QJsonObject{{"action", "stopCam"}, {"cam", "nvr1/2"}}
                              << QStringList{"Касса"} << 200;
    QTest::newRow("resume") << "resume" << QJsonObject{{"action", "resume"}} << QStringList()
                            << 200;
    QTest::newRow("refused still polls")
        << "stopAll" << QJsonObject{{"action", "stopAll"}} << QStringList() << 500;
}

void tst_RecServerOps::control()
{
    QFETCH(QString, action);
    QFETCH(QJsonObject, body);
    QFETCH(QStringList, paused);
    QFETCH(int, reply);

    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    if (action == QLatin1String("resume")) {
        client.stopAll();
        QTRY_COMPARE(client.pausedNames().size(), 2);
        f.service.http().clearLog();
    }
    if (reply != 200)
        f.service.http().script("/api/control", {reply});
    QSignalSpy changed(&client, &RecServer::changed);

    if (action == QLatin1String("stopAll"))
        client.stopAll();
    else if (action == QLatin1String("stopCam"))
        client.stopCamera("nvr1/2");
    else
        client.resumeAll();

    QTRY_COMPARE(changed.count(), 1);
    const QVector<FakeHttpServer::Request> log = f.service.http().requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].method, QByteArray("POST"));
    QCOMPARE(log[0].path, QStringLiteral("/api/control"));
    QCOMPARE(log[0].json(), body);
    QCOMPARE(log[0].header("authorization"), "Bearer " + f.service.lastToken());
    QCOMPARE(log[1].path, QStringLiteral("/api/status"));
    QCOMPARE(client.pausedNames(), paused);
    QCOMPARE(client.recording.size(), 2 - paused.size());
}

void tst_RecServerOps::day()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    const QDate date(2024, 3, 5);
    f.service.setDay(
        "nvr1/2", date,
        QJsonObject{
            {"segments",
             QJsonArray{QJsonObject{
                            {"s", "2024-03-05T00:00:00"}, {"e", "2024-03-05T01:30:00"}, {"k", "c"}},
                        QJsonObject{
                            {"s", "2024-03-05T02:00:00"}, {"e", "2024-03-05T02:10:05"}, {"k", "m"}},
                        QJsonObject{{"s", "05.03.2024 03:00"}, {"e", "2024-03-05T03:10:00"}}}},
            {"events",
             QJsonArray{QJsonObject{
                            {"s", "2024-03-05T02:01:00"}, {"e", "2024-03-05T02:02:00"}, {"k", "a"}},
                        QJsonObject{{"s", "2024-03-05T02:03:00"},
                                    {"e", "2024-03-05T02:04:00"},
                                    {"k", "d"}}}}});

    Outcome outcome;
    client.day("nvr1/2", date, [&](const QVector<RecordSegment> &segments, const QString &error) {
        outcome.called = true;
        outcome.segments = segments;
        outcome.error = error;
    });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QString());

    // "segments" first, then "events", in their order; nothing merged.
    const QVector<RecordSegment> &s = outcome.segments;
    QCOMPARE(s.size(), 5);
    const QVector<int> kinds{RecordSegment::Continuous, RecordSegment::Motion,
                             RecordSegment::Continuous, RecordSegment::Alarm,
                             RecordSegment::Motion};
    for (int i = 0; i < s.size(); ++i)
        QCOMPARE(s[i].kind, kinds[i]);
    QCOMPARE(s[1].start, QDateTime(date, QTime(2, 0, 0), Qt::LocalTime));
    QCOMPARE(s[1].end, QDateTime(date, QTime(2, 10, 5), Qt::LocalTime));
    QCOMPARE(s[1].start.timeSpec(), Qt::LocalTime);
    QVERIFY(!s[2].start.isValid());
    QCOMPARE(s[2].end, QDateTime(date, QTime(3, 10, 0), Qt::LocalTime));
    QCOMPARE(s[3].start, QDateTime(date, QTime(2, 1, 0), Qt::LocalTime));

    const FakeHttpServer::Request request = f.service.http().requests("/api/day").value(0);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.query, QStringLiteral("cam=nvr1%2F2&date=2024-03-05"));
}

void tst_RecServerOps::dayQueryEncoding()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);
    const QString id = QStringLiteral("dev ü+&=#%/12");
    Outcome outcome;
    client.day(id, QDate(2025, 12, 31),
               [&](const QVector<RecordSegment> &segments, const QString &error) {
                   outcome.called = true;
                   outcome.segments = segments;
                   outcome.error = error;
               });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, QString());
    QVERIFY(outcome.segments.isEmpty());
    const FakeHttpServer::Request request = f.service.http().requests("/api/day").value(0);
    QCOMPARE(request.query, QStringLiteral("cam=dev%20%C3%BC%2B%26%3D%23%25%2F12&date=2025-12-31"));
    QCOMPARE(request.item("cam"), id);
}

void tst_RecServerOps::dayFails_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    QTest::newRow("service's text")
        << 404 << QByteArray(R"({"error":"Камера не найдена"})") << "Камера не найдена";
    QTest::newRow("no text") << 500 << QByteArray() << "Служба записи не отвечает";
    QTest::newRow("no reply") << FakeHttpServer::kHang << QByteArray()
                              << "Служба записи не отвечает";
}

void tst_RecServerOps::dayFails()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    RecServerFixture f;
    QVERIFY(f.startService());
    RecServer &client = runningClient(f, RecServerFixture::hangTimings());
    f.service.setDay(
        "cam1/1", QDate(2024, 3, 5),
        QJsonObject{{"segments", QJsonArray{QJsonObject{{"s", "2024-03-05T00:00:00"},
                                                        {"e", "2024-03-05T01:00:00"}}}}});
    f.service.http().script("/api/day", {status}, body);
    Outcome outcome;
    client.day("cam1/1", QDate(2024, 3, 5),
               [&](const QVector<RecordSegment> &segments, const QString &text) {
                   outcome.called = true;
                   outcome.segments = segments;
                   outcome.error = text;
               });
    QTRY_VERIFY(outcome.called);
    QCOMPARE(outcome.error, error);
    QVERIFY(outcome.segments.isEmpty());
}

void tst_RecServerOps::playUrl_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("tail");

    const QDate date(2024, 3, 5);
    QTest::newRow("period") << "nvr1/2" << QDateTime(date, QTime(8, 0, 0))
                            << QDateTime(date, QTime(9, 30, 15))
                            << "/api/play?cam=nvr1%2F2&from=2024-03-05T08:00:00"
                               "&to=2024-03-05T09:30:15";
    QTest::newRow("open end") << "nvr1/2" << QDateTime(date, QTime(8, 0, 0)) << QDateTime()
                              << "/api/play?cam=nvr1%2F2&from=2024-03-05T08:00:00";
    QTest::newRow("own time spec, no conversion")
        << "cam1/1" << QDateTime(date, QTime(23, 59, 59), Qt::UTC)
        << QDateTime(date.addDays(1), QTime(0, 0, 1), Qt::OffsetFromUTC, 3 * 3600)
        << "/api/play?cam=cam1%2F1&from=2024-03-05T23:59:59&to=2024-03-06T00:00:01";
    QTest::newRow("reserved characters")
        << "a b&c/1" << QDateTime(date, QTime(1, 2, 3)) << QDateTime()
        << "/api/play?cam=a%20b%26c%2F1&from=2024-03-05T01:02:03";
}

void tst_RecServerOps::playUrl()
{
    QFETCH(QString, id);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, tail);

    RecServerFixture f;
    QSettings().setValue("recserver/port", 18095);
    RecServer &client = f.makeClient();
    QCOMPARE(client.port(), quint16(18095));
    const QString url = client.playUrl(id, from, to);
    QCOMPARE(url, QStringLiteral("http://127.0.0.1:18095") + tail);
    QVERIFY(RecServer::isPlayUrl(url));
}

void tst_RecServerOps::playServesRecording()
{
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty() ||
        QStandardPaths::findExecutable("ffprobe").isEmpty())
        QSKIP("ffmpeg and ffprobe are needed for the recording fixture");

    RecServerFixture f;
    QString why;
    const QString media = f.dir.path() + QStringLiteral("/recorded.mkv");
    QVERIFY2(MediaFixture::writeVideo(media, "matroska", 1, &why), qPrintable(why));
    QVERIFY(f.service.setPlayFile(media));
    QVERIFY(f.startService());
    RecServer &client = runningClient(f);

    const QDateTime from(QDate(2024, 3, 5), QTime(8, 0, 0));
    const QString url = client.playUrl("nvr1/2", from, from.addSecs(60));
    QVERIFY(RecServer::isPlayUrl(url));

    // What a stream decoder does: the address with the header line.
    const auto probe = [&](const QByteArray &headers, QByteArray *output) {
        QProcess ffprobe;
        QStringList args{"-v", "error"};
        if (!headers.isEmpty())
            args << "-headers" << QString::fromLatin1(headers);
        args << "-show_entries"
             << "format=format_name"
             << "-of"
             << "default=nw=1:nk=1" << url;
        QSignalSpy finished(&ffprobe, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        ffprobe.start("ffprobe", args);
        // The fake answers from this thread's event loop: wait through it.
        if (!finished.wait(30000))
            return -1;
        *output = ffprobe.readAllStandardOutput();
        return ffprobe.exitCode();
    };

    QByteArray output;
    QCOMPARE(probe(RecServer::authHeaders(), &output), 0);
    QVERIFY2(output.contains("matroska"), output.constData());
    const FakeHttpServer::Request request = f.service.http().requests("/api/play").value(0);
    QCOMPARE(request.header("authorization"), "Bearer " + f.service.lastToken());
    QCOMPARE(request.item("cam"), QStringLiteral("nvr1/2"));
    QCOMPARE(request.item("from"), QStringLiteral("2024-03-05T08:00:00"));
    QCOMPARE(request.item("to"), QStringLiteral("2024-03-05T08:01:00"));

    // Without the bearer line the service refuses.
    QVERIFY(probe(QByteArray(), &output) != 0);
    QCOMPARE(f.service.http().requests("/api/play").size(), 2);
}

QTEST_GUILESS_MAIN(tst_RecServerOps)
#include "tst_RecServerOps.moc"
