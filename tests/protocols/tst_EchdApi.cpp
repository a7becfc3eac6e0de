#include "common/OffThread.h"
#include "fakes/FakeEchdServer.h"
#include "protocols/EchdApi.h"

#include <QJsonArray>
#include <QtTest>

#include <atomic>

using namespace Echd::Api;

namespace {

constexpr int kCallMs = 30000;
std::atomic<qint64> g_nowMs{1710000000000};

qint64 fakeNow()
{
    return g_nowMs;
}

Server serverOf(const FakeEchdServer &fake, const QString &user = QString(),
                const QString &password = QString())
{
    Server server;
    server.host = QStringLiteral("127.0.0.1");
    server.port = fake.port();
    server.user = user;
    server.password = password;
    return server;
}

struct Fetched {
    QJsonDocument document;
    QString error;
    int status = 0;
};

Fetched fetch(const Server &server, const QString &path, const std::atomic<bool> *cancel = nullptr)
{
    Fetched result;
    runOffThread(
        [&] { result.document = getJson(server, path, &result.error, cancel, &result.status); },
        kCallMs);
    return result;
}

QVector<Echd::Camera> numbered(const QVector<int> &channels)
{
    QVector<Echd::Camera> list;
    for (int i = 0; i < channels.size(); ++i)
        list.append({QStringLiteral("cam-%1").arg(i + 1), channels[i], QString(), QString()});
    return list;
}

using Intervals = QVector<QPair<QDateTime, QDateTime>>;

QDateTime local(int hour, int minute = 0, int dayOffset = 0)
{
    return QDateTime(QDate(2024, 3, 14).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

} // namespace

// The ЕЦХД API client: reading camera lists, numbering channels, range
// units and clipping as tables; the GET's statuses and texts, the 300 s
// camera cache on a fake clock and passwords that need encoding against a
// fake server with Basic and Digest authentication.
class TestEchdApi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parseCameras_data();
    void parseCameras();
    void cameraFields();
    void numbering_data();
    void numbering();
    void rangeUnits_data();
    void rangeUnits();
    void clipping_data();
    void clipping();
    void statusesAndTexts_data();
    void statusesAndTexts();
    void cancelAndDeadline();
    void cacheAge();
    void emptyList();
    void passwords_data();
    void passwords();
};

void TestEchdApi::initTestCase()
{
    setClockForTest(&fakeNow);
}

void TestEchdApi::cleanupTestCase()
{
    setClockForTest(nullptr);
}

void TestEchdApi::parseCameras_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("ids");
    const QByteArray list =
        R"([{"id":"a"},{"cameraid":7},{"name":"no id"},{"id":"","cameraid":"b"}])";
    const QStringList ids{QStringLiteral("a"), QStringLiteral("7"), QStringLiteral("b")};
    QTest::newRow("bare array") << list << ids;
    QTest::newRow("cameras") << QByteArray("{\"cameras\":" + list + "}") << ids;
    QTest::newRow("Cameras") << QByteArray("{\"Cameras\":" + list + "}") << ids;
    QTest::newRow("empty cameras, then Cameras")
        << QByteArray("{\"cameras\":[],\"Cameras\":" + list + "}") << ids;
    QTest::newRow("cameras wins") << QByteArray(
                                         R"({"cameras":[{"id":"x"}],"Cameras":[{"id":"y"}]})")
                                  << QStringList{QStringLiteral("x")};
    QTest::newRow("number with a fraction")
        << QByteArray(R"([{"id":12.9}])") << QStringList{QStringLiteral("12")};
    QTest::newRow("big number") << QByteArray(R"([{"id":9007199254740992}])")
                                << QStringList{QStringLiteral("9007199254740992")};
    QTest::newRow("id neither text nor number")
        << QByteArray(R"([{"id":true},{"id":{}}])") << QStringList{};
    QTest::newRow("object without list") << QByteArray(R"({"result":"ok"})") << QStringList{};
}

void TestEchdApi::parseCameras()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, ids);
    QStringList got;
    for (const Echd::Camera &camera : Echd::Api::parseCameras(QJsonDocument::fromJson(reply)))
        got.append(camera.id);
    QCOMPARE(got, ids);
}

void TestEchdApi::cameraFields()
{
    const QVector<Echd::Camera> list = Echd::Api::parseCameras(QJsonDocument::fromJson(R"([
        {"id":"a","channel":"3","channel_name":"Подъезд","name":"ignored","status":"online"},
        {"id":"b","channel":3,"name":"Двор"},
        {"id":"c","channel":"x"},
        {"id":"d"},
        {"id":"e","channel":2.8e53}])"));
    QCOMPARE(list.size(), 5);
    QCOMPARE(list[0].channel, 3);
    QCOMPARE(list[0].name, QStringLiteral("Подъезд"));
    QCOMPARE(list[0].status, QStringLiteral("online"));
    QCOMPARE(list[1].channel, 3);
    QCOMPARE(list[1].name, QStringLiteral("Двор"));
    QCOMPARE(list[2].channel, 0);
    QCOMPARE(list[3].channel, 0);
    QCOMPARE(list[4].channel, 0);
}

void TestEchdApi::numbering_data()
{
    QTest::addColumn<QVector<int>>("channels");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("id");
    QTest::newRow("by number") << QVector<int>{5, 9} << 9 << "cam-2";
    QTest::newRow("by number, missing") << QVector<int>{5, 9} << 1 << "";
    QTest::newRow("duplicate: by position") << QVector<int>{1, 2, 2} << 3 << "cam-3";
    QTest::newRow("zero: by position") << QVector<int>{0, 1, 2} << 1 << "cam-1";
    QTest::newRow("by position, above") << QVector<int>{0, 1, 2} << 4 << "";
    QTest::newRow("by position, zero") << QVector<int>{0, 0} << 0 << "";
    QTest::newRow("numbers out of order") << QVector<int>{3, 1, 2} << 1 << "cam-2";
    QTest::newRow("empty list") << QVector<int>{} << 1 << "";
}

void TestEchdApi::numbering()
{
    QFETCH(QVector<int>, channels);
    QFETCH(int, channel);
    QFETCH(QString, id);
    QCOMPARE(idForChannel(numbered(channels), channel), id);
}

void TestEchdApi::rangeUnits_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("seconds") << 1710400000.0 << qint64(1710400000);
    QTest::newRow("milliseconds") << 1710400000123.0 << qint64(1710400000);
    QTest::newRow("microseconds") << 1710400000123456.0 << qint64(1710400000);
    QTest::newRow("seconds with a fraction") << 1710400000.9 << qint64(1710400000);
    QTest::newRow("largest seconds") << 100000000000.0 << qint64(100000000000);
    QTest::newRow("smallest milliseconds") << 100000000001.0 << qint64(100000000);
    QTest::newRow("largest milliseconds") << 100000000000000.0 << qint64(100000000000);
    QTest::newRow("smallest microseconds") << 100000000000001.0 << qint64(100000000);
    // Past any moment: no time at all, not an undefined conversion.
    QTest::newRow("beyond every integer") << 1e300 << qint64(0);
    QTest::newRow("below every integer") << -1e300 << qint64(0);
}

void TestEchdApi::rangeUnits()
{
    QFETCH(double, value);
    QFETCH(qint64, seconds);
    QCOMPARE(rangeSeconds(QJsonValue(value)), seconds);
}

void TestEchdApi::clipping_data()
{
    QTest::addColumn<QVector<QPair<QDateTime, QDateTime>>>("ranges");
    QTest::addColumn<Intervals>("day");
    QTest::newRow("from the day before")
        << Intervals{{local(23, 0, -1), local(1)}} << Intervals{{local(0), local(1)}};
    QTest::newRow("into the next day")
        << Intervals{{local(23), local(2, 0, 1)}} << Intervals{{local(23), local(0, 0, 1)}};
    QTest::newRow("other days dropped")
        << Intervals{{local(1, 0, -1), local(0)}, {local(0, 0, 1), local(3, 0, 1)}} << Intervals{};
    QTest::newRow("sorted")
        << Intervals{{local(10), local(11)}, {local(8), local(9)}, {local(8), local(8, 30)}}
        << Intervals{{local(8), local(8, 30)}, {local(8), local(9)}, {local(10), local(11)}};
    QTest::newRow("ending before it starts, or where it starts")
        << Intervals{{local(12), local(9)}, {local(14), local(14)}, {local(15), local(16)}}
        << Intervals{{local(15), local(16)}};
}

void TestEchdApi::clipping()
{
    QFETCH(Intervals, ranges);
    QFETCH(Intervals, day);
    // The same ranges in each unit give the same day.
    for (const qint64 scale : {qint64(1), qint64(1000), qint64(1000000)}) {
        QJsonArray list;
        for (const auto &range : ranges)
            list.append(QJsonObject{
                {QStringLiteral("from"), double(range.first.toSecsSinceEpoch() * scale)},
                {QStringLiteral("to"), double(range.second.toSecsSinceEpoch() * scale)}});
        const QJsonDocument reply(QJsonObject{{QStringLiteral("ranges"), list}});
        QCOMPARE(clipToDay(reply, QDate(2024, 3, 14)), day);
    }
}

void TestEchdApi::statusesAndTexts_data()
{
    QTest::addColumn<int>("scripted");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("401") << 401 << QByteArray() << 401 << "ЕЦХД API: неверный логин или пароль";
    QTest::newRow("403") << 403 << QByteArray() << 403 << "ЕЦХД API: неверный логин или пароль";
    QTest::newRow("404") << 404 << QByteArray() << 404
                         << "ЕЦХД API не найден на этом порту (нет /getliveurl)";
    QTest::newRow("500") << 500 << QByteArray() << -1 << "ЕЦХД API: ошибка на сервере (HTTP 5xx)";
    QTest::newRow("HTML with 200") << 200 << QByteArray("<html><body>Вход</body></html>") << 0
                                   << "ЕЦХД API: ответ не JSON (illegal value)";
    // Read as far as its cap, a list would pass for the whole list.
    const QByteArray list = "[" + QByteArray(8 * 1024 * 1024, ' ') + "]";
    QTest::newRow("JSON past the cap")
        << 200 << list << -1 << "ЕЦХД API: ответ сервера больше 8 МиБ";
}

void TestEchdApi::statusesAndTexts()
{
    QFETCH(int, scripted);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    FakeEchdServer fake;
    QVERIFY(fake.listen());
    fake.http().script(QStringLiteral("/getliveurl"), {scripted}, body);
    const Fetched result = fetch(serverOf(fake), QStringLiteral("/getliveurl?cameraid=a%2Fb"));
    QVERIFY(result.document.isNull());
    QCOMPARE(result.status, status);
    QCOMPARE(result.error, error);
}

void TestEchdApi::cancelAndDeadline()
{
    FakeEchdServer fake;
    QVERIFY(fake.listen());
    fake.http().setMode(FakeHttpServer::Mode::Hang);
    std::atomic<bool> cancel{false};
    QTimer::singleShot(300, [&] { cancel = true; });
    const Fetched cancelled = fetch(serverOf(fake), QStringLiteral("/getcameras"), &cancel);
    QCOMPARE(cancelled.error, QStringLiteral("ЕЦХД API: нет ответа от сервера"));
    QCOMPARE(cancelled.status, -1);

    // No answer at all: FFmpeg's 8 s time-out ends it.
    const Fetched silent = fetch(serverOf(fake), QStringLiteral("/getcameras"));
    QCOMPARE(silent.error, QStringLiteral("ЕЦХД API: нет ответа от сервера"));
}

void TestEchdApi::cacheAge()
{
    FakeEchdServer fake;
    fake.cameras = {{QStringLiteral("cam-a"), 1, QStringLiteral("A"), QString(), QString()}};
    QVERIFY(fake.listen());
    const Server server = serverOf(fake);
    auto lookup = [&](bool refresh) {
        QString id;
        QString error;
        runOffThread([&] { id = cameraId(server, 1, &error, nullptr, refresh); }, kCallMs);
        return id;
    };
    QCOMPARE(lookup(false), QStringLiteral("cam-a"));
    const int fetches = 1;
    QCOMPARE(fake.http().requests(QStringLiteral("/getcameras")).size(), fetches);

    // Used while at most 299,999 ms old, counted from the fetch, not the use.
    fake.cameras[0].id = QStringLiteral("cam-b");
    g_nowMs += 200000;
    QCOMPARE(lookup(false), QStringLiteral("cam-a"));
    g_nowMs += 99999;
    QCOMPARE(lookup(false), QStringLiteral("cam-a"));
    QCOMPARE(fake.http().requests(QStringLiteral("/getcameras")).size(), fetches);
    g_nowMs += 1;
    QCOMPARE(lookup(false), QStringLiteral("cam-b"));
    QCOMPARE(fake.http().requests(QStringLiteral("/getcameras")).size(), fetches + 1);

    // A refresh always fetches, and the fresh list serves later lookups.
    fake.cameras[0].id = QStringLiteral("cam-c");
    QCOMPARE(lookup(true), QStringLiteral("cam-c"));
    QCOMPARE(lookup(false), QStringLiteral("cam-c"));
    QCOMPARE(fake.http().requests(QStringLiteral("/getcameras")).size(), fetches + 2);

    // Another user is another cache entry.
    QString id;
    QString error;
    runOffThread(
        [&] { id = cameraId(serverOf(fake, QStringLiteral("other")), 1, &error, nullptr, false); },
        kCallMs);
    QCOMPARE(fake.http().requests(QStringLiteral("/getcameras")).size(), fetches + 3);
}

void TestEchdApi::emptyList()
{
    FakeEchdServer fake;
    QVERIFY(fake.listen());
    DeviceInfo device;
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = fake.port();
    device.user.clear();
    QString error;
    QVector<Echd::Camera> list;
    runOffThread([&] { list = Echd::cameras(device, &error, nullptr); }, kCallMs);
    QVERIFY(list.isEmpty());
    QCOMPARE(error, QStringLiteral("ЕЦХД API: сервер не вернул ни одной камеры"));

    // An API error is not covered up by the empty-list text.
    fake.http().script(QStringLiteral("/getcameras"), {401});
    runOffThread([&] { list = Echd::cameras(device, &error, nullptr); }, kCallMs);
    QCOMPARE(error, QStringLiteral("ЕЦХД API: неверный логин или пароль"));

    // A channel missing from a list.
    fake.cameras = {{QStringLiteral("cam-a"), 4, QString(), QString(), QString()}};
    QString id;
    runOffThread([&] { id = cameraId(serverOf(fake), 2, &error, nullptr, true); }, kCallMs);
    QVERIFY(id.isEmpty());
    QCOMPARE(error, QStringLiteral("ЕЦХД API: на сервере нет канала 2"));
}

void TestEchdApi::passwords_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("password");
    for (const auto auth : {FakeHttpServer::Auth::Basic, FakeHttpServer::Auth::Digest}) {
        const char *name = auth == FakeHttpServer::Auth::Basic ? "basic" : "digest";
        QTest::addRow("%s at colon slash", name) << int(auth) << "a@b:c/d";
        QTest::addRow("%s percent", name) << int(auth) << "100%25 %41%";
        QTest::addRow("%s query characters", name) << int(auth) << "#?&=+ пароль";
    }
}

void TestEchdApi::passwords()
{
    QFETCH(int, auth);
    QFETCH(QString, password);
    FakeEchdServer fake;
    fake.cameras = {{QStringLiteral("cam-a"), 1, QString(), QString(), QString()}};
    QVERIFY(fake.listen(FakeHttpServer::Auth(auth), QStringLiteral("оператор"), password));
    const Fetched good =
        fetch(serverOf(fake, QStringLiteral("оператор"), password), QStringLiteral("/getcameras"));
    QCOMPARE(good.error, QString());
    QCOMPARE(Echd::Api::parseCameras(good.document).size(), 1);

    const Fetched wrong = fetch(serverOf(fake, QStringLiteral("оператор"), password + "x"),
                                QStringLiteral("/getcameras"));
    QCOMPARE(wrong.status, 401);
    QCOMPARE(wrong.error, QStringLiteral("ЕЦХД API: неверный логин или пароль"));
}

QTEST_GUILESS_MAIN(TestEchdApi)
#include "tst_EchdApi.moc"
