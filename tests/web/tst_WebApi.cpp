// The tree, the views and a channel's recorded day, as browsers read them.

#include "archive/RecordSearch.h"
#include "web/RawHttp.h"
#include "web/WebFixture.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <clocale>

namespace {

DeviceInfo device(const QString &id, const QString &name, const QString &vendor,
                  const QString &group, int channels)
{
    DeviceInfo d;
    d.id = id;
    d.name = name;
    d.vendor = vendor;
    d.type = channels > 1 ? QStringLiteral("NVR") : QStringLiteral("IPC");
    d.host = QStringLiteral("127.0.0.1");
    d.httpPort = 9;
    d.group = group;
    d.channels = channels;
    return d;
}

QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    if (error.error != QJsonParseError::NoError)
        qWarning() << "fixture JSON:" << error.errorString();
    return object;
}

// The day query every worker-thread vendor uses here, and what it saw.
std::atomic<bool> g_queryStarted{false};
std::atomic<bool> g_queryCancelled{false};
std::atomic<bool> g_holdQuery{false};

RecordSearch::WorkerDay heldOrFixedDay(const DeviceInfo &, int channel, const QDate &date,
                                       const std::atomic<bool> *cancel)
{
    g_queryStarted = true;
    RecordSearch::WorkerDay day;
    if (g_holdQuery) {
        // A search that only ends when it is called off.
        while (!cancel->load())
            QThread::yieldCurrentThread();
        g_queryCancelled = true;
        return day;
    }
    const QDateTime midnight(date, QTime(0, 0));
    day.segments = {
        {midnight.addSecs(-1800), midnight.addSecs(1800), RecordSegment::Motion},
        {midnight.addSecs(7200), midnight.addSecs(7260), 7},
        {midnight.addSecs(23 * 3600), midnight.addSecs(25 * 3600), RecordSegment::Alarm},
    };
    day.error = channel == 2 ? QStringLiteral("Устройство ответило не полностью") : QString();
    return day;
}

} // namespace

class tst_WebApi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WebFixture::setUpSuite();
        std::setlocale(LC_ALL, "ru_RU.UTF-8");
        RecordSearch::setDayQueryForTests(heldOrFixedDay);
        DeviceStore &s = stand.store;
        s.groups = {{QStringLiteral("A"), QStringLiteral("Здание"), QString()},
                    {QStringLiteral("B"), QStringLiteral("Этаж"), QStringLiteral("A")},
                    {QStringLiteral("C"), QStringLiteral("Цикл 1"), QStringLiteral("D")},
                    {QStringLiteral("D"), QStringLiteral("Цикл 2"), QStringLiteral("C")}};
        DeviceInfo nvr = device(QStringLiteral("nvr"), QStringLiteral("камера"),
                                QStringLiteral("dahua"), QStringLiteral("B"), 4);
        nvr.channelAliases.insert(2, QStringLiteral("Вход"));
        nvr.channelNames.insert(3, QStringLiteral("Двор"));
        s.devices = {nvr,
                     device(QStringLiteral("dvr"), QStringLiteral("архив"),
                            QStringLiteral("xiongmai"), QStringLiteral("C"), 2),
                     device(QStringLiteral("box"), QStringLiteral("Бокс"), QStringLiteral("custom"),
                            QStringLiteral("gone"), 0)};
        s.online.insert(QStringLiteral("nvr"), DeviceStore::StatusOnline);
        s.online.insert(QStringLiteral("box"), DeviceStore::StatusOffline);
        ViewInfo view;
        view.id = QStringLiteral("v1");
        view.name = QStringLiteral("Вид");
        view.layout = QStringLiteral("2x2");
        view.cells = {QStringLiteral("nvr/1"), QStringLiteral("nvr/2"), QString(),
                      QStringLiteral("dvr/1")};
        view.streams = {1, 2, 0, 2};
        s.views = {view};
        s.currentView = QStringLiteral("v1");

        stand.addUser(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("a"));
        // Live on channel 2 of 4 only; archive on 2 and 4.
        stand.addUser(QStringLiteral("op"), QStringLiteral("operator"), QStringLiteral("o"),
                      {QStringLiteral("nvr/2")},
                      {QStringLiteral("nvr/2"), QStringLiteral("nvr/4")});
        QVERIFY(stand.start());
        admin = stand.login(QStringLiteral("admin"), QStringLiteral("a"));
        op = stand.login(QStringLiteral("op"), QStringLiteral("o"));
        QVERIFY(!admin.isEmpty() && !op.isEmpty());
    }

    void tree_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("expected");

        // Written from the rules: devices in Russian alphabetical order
        // ignoring case, a device without channels always listed, a recorder
        // with no allowed channel absent with its groups, group chains up to
        // the top, missing groups absent.
        const QByteArray box = R"({"id":"box","name":"Бокс","group":"gone","type":"IPC","online":0,
            "archive":false,"channels":[]})";
        QTest::newRow("operator") << QStringLiteral("op") << QByteArray(R"({
            "groups":[{"id":"A","name":"Здание","parent":""},{"id":"B","name":"Этаж","parent":"A"}],
            "devices":[
              )" + box + R"(,
              {"id":"nvr","name":"камера","group":"B","type":"NVR","online":1,"archive":true,
               "channels":[
                 {"id":"nvr/2","ch":2,"name":"Вход","label":"2. Вход","sub":true,"ptz":-1,
                  "srv":false,"live":true,"arch":true},
                 {"id":"nvr/4","ch":4,"name":"камера — Канал 4","label":"Канал 4","sub":true,
                  "ptz":-1,"srv":false,"live":false,"arch":true}]}],
            "server":false})");
    }

    void tree()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, expected);
        QJsonObject answer =
            RawHttp::get(stand.port(), "/api/tree", user == "op" ? op : admin).json();
        answer.remove(QStringLiteral("recorder")); // the machine's recording service
        const QJsonObject want = parse(expected);
        QVERIFY2(answer == want, qPrintable(QString::fromUtf8(
                                     QJsonDocument(answer).toJson(QJsonDocument::Compact))));
    }

    // The administrator sees everything; the cycle C↔D ends, the missing
    // group is not invented.
    void treeOfAdministrator()
    {
        const QJsonObject answer = RawHttp::get(stand.port(), "/api/tree", admin).json();
        QStringList groups;
        for (const QJsonValue &g : answer.value(QStringLiteral("groups")).toArray())
            groups.append(g.toObject().value(QStringLiteral("id")).toString());
        QCOMPARE(groups, (QStringList{"A", "B", "C", "D"}));
        QStringList names;
        QStringList channels;
        for (const QJsonValue &d : answer.value(QStringLiteral("devices")).toArray()) {
            names.append(d.toObject().value(QStringLiteral("name")).toString());
            for (const QJsonValue &c : d.toObject().value(QStringLiteral("channels")).toArray())
                channels.append(c.toObject().value(QStringLiteral("label")).toString());
        }
        QCOMPARE(names, (QStringList{"архив", "Бокс", "камера"}));
        QCOMPARE(channels,
                 (QStringList{"Канал 1", "Канал 2", "Канал 1", "2. Вход", "3. Двор", "Канал 4"}));
    }

    void views()
    {
        const QJsonObject answer = RawHttp::get(stand.port(), "/api/views", op).json();
        QCOMPARE(answer.value(QStringLiteral("current")).toString(), QStringLiteral("v1"));
        QCOMPARE(QJsonDocument(answer.value(QStringLiteral("views")).toArray()).toJson(),
                 QJsonDocument(parse(R"({"v":[{"id":"v1","name":"Вид","layout":"2x2",
                     "cells":["","nvr/2","",""],"streams":[1,2,0,2]}]})")
                                   .value(QStringLiteral("v"))
                                   .toArray())
                     .toJson());
        const QJsonArray layouts = answer.value(QStringLiteral("layouts")).toArray();
        QCOMPARE(layouts.size(), 14);
        QCOMPARE(QJsonDocument(layouts.at(2).toObject()).toJson(),
                 QJsonDocument(parse(R"({"name":"1+5","cols":3,"rows":3,"cells":[[0,0,2,2],
                     [2,0,1,1],[2,1,1,1],[0,2,1,1],[1,2,1,1],[2,2,1,1]]})"))
                     .toJson());
    }

    void archiveDayRefused_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("error");
        const QString bad = QStringLiteral("Неверный запрос");
        QTest::newRow("month 13") << QByteArray("cam=nvr/1&date=2026-13-01") << bad;
        QTest::newRow("no date") << QByteArray("cam=nvr/1") << bad;
        QTest::newRow("channel id without number") << QByteArray("cam=nvr&date=2026-03-01") << bad;
        QTest::newRow("unknown device") << QByteArray("cam=zz/1&date=2026-03-01") << bad;
        QTest::newRow("device without archive")
            << QByteArray("cam=box/1&date=2026-03-01")
            << QStringLiteral("Архив для этого устройства не поддерживается");
    }

    void archiveDayRefused()
    {
        QFETCH(QByteArray, query);
        QFETCH(QString, error);
        const RawHttp::Reply r = RawHttp::get(stand.port(), "/api/archive/day?" + query, admin);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.error(), error);
    }

    // Seconds from the day's local midnight; the search clipped the day.
    void archiveDay_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("clipped at both midnights")
            << QByteArray("cam=dvr/1&date=2026-03-01") << QByteArray(R"({"segments":[
            {"s":0,"e":1800,"k":"motion"},{"s":7200,"e":7260,"k":"continuous"},
            {"s":82800,"e":86400,"k":"alarm"}],"error":"","warning":""})");
        QTest::newRow("the search's error is still 200")
            << QByteArray("cam=dvr/2&date=2026-03-01") << QByteArray(R"({"segments":[
            {"s":0,"e":1800,"k":"motion"},{"s":7200,"e":7260,"k":"continuous"},
            {"s":82800,"e":86400,"k":"alarm"}],"error":"Устройство ответило не полностью",
            "warning":""})");
    }

    void archiveDay()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, expected);
        const RawHttp::Reply r = RawHttp::get(stand.port(), "/api/archive/day?" + query, admin);
        QCOMPARE(r.status, 200);
        QCOMPARE(QJsonDocument(r.json()).toJson(), QJsonDocument(parse(expected)).toJson());
    }

    // A browser that leaves during a search cancels it; nothing is left.
    void disconnectCancelsSearch()
    {
        g_holdQuery = true;
        g_queryStarted = false;
        g_queryCancelled = false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, stand.port());
        QVERIFY(socket.waitForConnected(30000));
        socket.write(RawHttp::request("GET", "/api/archive/day?cam=dvr/1&date=2026-03-01",
                                      QByteArray(), "Cookie: " + admin + "\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(g_queryStarted.load(), 30000);
        socket.abort();
        QTRY_VERIFY_WITH_TIMEOUT(g_queryCancelled.load(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(stand.server->findChildren<RecordSearch *>().isEmpty(), 30000);
        g_holdQuery = false;
    }

private:
    WebFixture::Stand stand;
    QByteArray admin;
    QByteArray op;
};

QTEST_GUILESS_MAIN(tst_WebApi)
#include "tst_WebApi.moc"
