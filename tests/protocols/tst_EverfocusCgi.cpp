#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/Everfocus.h"
#include "protocols/EverfocusCgi.h"

#include <QUrlQuery>
#include <QtTest>

#include <future>

using namespace Everfocus;

namespace {

DeviceInfo device(const QString &host, int port, const QString &user, const QString &password)
{
    DeviceInfo d;
    d.vendor = QStringLiteral("everfocus");
    d.host = host;
    d.port = port;
    d.user = user;
    d.password = password;
    return d;
}

// Runs a blocking request off the test thread, which serves the fake.
template <typename F>
auto offThread(F f) -> decltype(f())
{
    auto result = std::async(std::launch::async, f);
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

} // namespace

// Run under two time zones (see CMakeLists): the recorder clock is the
// local wall-clock reading whatever the zone and its summer time.
class TestEverfocusCgi : public QObject {
    Q_OBJECT
private slots:
    void clock_data();
    void clock();
    void addresses_data();
    void addresses();
    void registerStream_data();
    void registerStream();
    void bodyCappedAtOneMiB_data();
    void bodyCappedAtOneMiB();
    void stoppedRequestFailsAtOnce();
};

void TestEverfocusCgi::clock_data()
{
    QTest::addColumn<QDateTime>("local");
    QTest::addColumn<qint64>("dvr");

    const auto utc = [](int y, int m, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, m, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
    };
    const auto local = [](int y, int m, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, m, d), QTime(h, mi, s), Qt::LocalTime);
    };
    QTest::newRow("winter morning") << local(2024, 1, 15, 10, 0, 0) << utc(2024, 1, 15, 10, 0, 0);
    QTest::newRow("design example") << local(2024, 3, 15, 10, 0, 0) << utc(2024, 3, 15, 10, 0, 0);
    QTest::newRow("summer evening") << local(2024, 7, 1, 23, 59, 59) << utc(2024, 7, 1, 23, 59, 59);
    QTest::newRow("day of the spring change, after it")
        << local(2024, 3, 31, 4, 0, 0) << utc(2024, 3, 31, 4, 0, 0);
    QTest::newRow("day of the autumn change, midnight")
        << local(2024, 10, 27, 0, 0, 0) << utc(2024, 10, 27, 0, 0, 0);
    QTest::newRow("day of the autumn change, evening")
        << local(2024, 10, 27, 20, 0, 0) << utc(2024, 10, 27, 20, 0, 0);
}

void TestEverfocusCgi::clock()
{
    QFETCH(QDateTime, local);
    QFETCH(qint64, dvr);

    QCOMPARE(toDvr(local), dvr);
    const QDateTime back = fromDvr(dvr);
    QCOMPARE(back.timeSpec(), Qt::LocalTime);
    QCOMPARE(back.date(), local.date());
    QCOMPARE(back.time(), local.time());

    const QString url = archiveUrl(device(QStringLiteral("127.0.0.1"), 37777, QStringLiteral("u"),
                                          QStringLiteral("p")),
                                   2, local, local.addSecs(600));
    const QUrlQuery query{QUrl(url)};
    QCOMPARE(query.queryItems().value(0).first, QStringLiteral("from"));
    QCOMPARE(query.queryItemValue(QStringLiteral("from")).toLongLong(), dvr);
    QCOMPARE(query.queryItemValue(QStringLiteral("to")).toLongLong(), toDvr(local.addSecs(600)));
}

void TestEverfocusCgi::addresses_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("expectedPort");

    QTest::newRow("plain") << "secret" << 8080 << 8080;
    QTest::newRow("port 0 becomes 37777") << "secret" << 0 << 37777;
    QTest::newRow("negative port") << "secret" << -1 << 37777;
    QTest::newRow("at sign and colon") << "p@ss:w/rd?#" << 37777 << 37777;
    QTest::newRow("Cyrillic") << "пароль 1" << 37777 << 37777;
}

void TestEverfocusCgi::addresses()
{
    QFETCH(QString, password);
    QFETCH(int, port);
    QFETCH(int, expectedPort);

    const DeviceInfo d = device(QStringLiteral("127.0.0.5"), port, QStringLiteral("admin"), password);
    const QString live = liveUrl(d, 3);
    const QString archive = archiveUrl(d, 3, QDateTime::currentDateTime(), QDateTime());
    QVERIFY(isPseudo(live) && isPseudo(archive));
    QVERIFY(isLivePseudo(live));
    QVERIFY(!isLivePseudo(archive));
    QVERIFY(!isLivePseudo(QStringLiteral("EVERFOCUS") + live.mid(9)));
    QCOMPARE(QUrl(live).path(), QStringLiteral("/live/3"));
    QCOMPARE(QUrl(archive).path(), QStringLiteral("/archive/3"));
    QCOMPARE(QUrl(live).port(), expectedPort);

    const QUrl base(baseFromPseudo(QUrl(live)));
    QCOMPARE(base.scheme(), QStringLiteral("http"));
    QCOMPARE(base.host(), QStringLiteral("127.0.0.5"));
    QCOMPARE(base.port(), expectedPort);
    QCOMPARE(base.userName(), QStringLiteral("admin"));
    QCOMPARE(base.password(QUrl::FullyDecoded), password);
    QVERIFY(base.path().isEmpty());
}

void TestEverfocusCgi::registerStream_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("login");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");

    QTest::newRow("id with blanks around") << QByteArray(" 0123456789abcdef0123456789ABCDEF\r\n")
                                           << true << "0123456789abcdef0123456789ABCDEF" << "";
    QTest::newRow("31 digits") << QByteArray("0123456789abcdef0123456789ABCDE") << true << ""
                               << "";
    QTest::newRow("33 digits") << QByteArray("0123456789abcdef0123456789ABCDEF0") << true << ""
                               << "";
    QTest::newRow("not hexadecimal") << QByteArray("0123456789abcdef0123456789ABCDEG") << true
                                     << "" << "";
    QTest::newRow("page") << QByteArray("<html>busy</html>") << true << "" << "";
    QTest::newRow("wrong password") << QByteArray("0123456789abcdef0123456789ABCDEF") << false
                                    << "" << "неверный логин или пароль";
}

void TestEverfocusCgi::registerStream()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, login);
    QFETCH(QString, id);
    QFETCH(QString, error);

    FakeEverfocusRecorder recorder;
    QVERIFY(recorder.listen());
    recorder.session = answer;
    recorder.http().setAuth(FakeHttpServer::Auth::Digest, QStringLiteral("admin"),
                            QStringLiteral("right"));
    const QString base = QStringLiteral("http://admin:%1@127.0.0.1:%2")
                             .arg(login ? "right" : "wrong")
                             .arg(recorder.port());
    QString got;
    const QString stream = offThread([&] {
        IoCtx io;
        return Everfocus::registerStream(base, "Live.cgi", &io, &got);
    });
    QCOMPARE(stream, id);
    QCOMPARE(got, error);
    const auto requests = recorder.http().requests(QStringLiteral("/Live.cgi"));
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.last().item(QStringLiteral("cmd")), QStringLiteral("register_stream"));
    QCOMPARE(requests.last().header("user-agent"), QByteArray("ORV.CAM Viewer"));
}

// A reply past 1 MiB is no reply: read as far as the cap it would pass for
// the whole answer. Up to the cap it is read whole.
void TestEverfocusCgi::bodyCappedAtOneMiB_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("error"); // empty: the whole body comes back
    constexpr int kCapBytes = 1024 * 1024 - 1;
    QTest::newRow("at the cap") << kCapBytes << QString();
    QTest::newRow("past the cap") << kCapBytes + 1 << "ответ регистратора больше 1 МиБ";
    QTest::newRow("far past the cap") << 3 * 1024 * 1024 << "ответ регистратора больше 1 МиБ";
}

void TestEverfocusCgi::bodyCappedAtOneMiB()
{
    QFETCH(int, bytes);
    QFETCH(QString, error);
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.route("GET", QStringLiteral("/big"), [bytes](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, QByteArray(bytes, 'z'));
    });
    QString got;
    const QByteArray body = offThread([&] {
        IoCtx io;
        return httpGet(http.url(QStringLiteral("/big")), &io, &got);
    });
    QCOMPARE(got, error);
    QCOMPARE(body.size(), error.isEmpty() ? bytes : 0);
}

void TestEverfocusCgi::stoppedRequestFailsAtOnce()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.setMode(FakeHttpServer::Mode::Hang);
    std::atomic<bool> stop{true};
    QString error;
    const QByteArray body = offThread([&] {
        IoCtx io;
        io.cancel = &stop;
        return httpGet(http.url(QStringLiteral("/DvrInfo.xml")), &io, &error);
    });
    QVERIFY(body.isNull());
    QCOMPARE(error, QStringLiteral("регистратор не отвечает по HTTP"));
}

QTEST_GUILESS_MAIN(TestEverfocusCgi)
#include "tst_EverfocusCgi.moc"
