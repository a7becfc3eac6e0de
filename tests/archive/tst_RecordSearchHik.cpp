#include "SearchRun.h"
#include "archive/Archive.h"
#include "fakes/FakeHikvisionDevice.h"

#include <QRegularExpression>
#include <QtTest>

// The Hikvision ISAPI search against the fake recorder: the time probe that
// tells local from UTC recorders, the search body, paging, the playback
// address built from what the search cached, and the failures. Runs in
// Europe/Moscow (UTC+3), the zone the fake recorders are set to.
class tst_RecordSearchHik : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void utcRecorder();
    void localRecorder();
    void zoneDecides_data();
    void zoneDecides();
    void undeterminedProbe_data();
    void undeterminedProbe();
    void paging();
    void moreWithoutItems();
    void failures_data();
    void failures();
    void brokenPages_data();
    void brokenPages();

private:
    DeviceInfo
    device(const QString &password = QLatin1String(FakeHikvisionDevice::kPassword)) const;
    QVector<FakeHttpServer::Request> searches(int maxResults) const;
    int timeRequests() const;

    std::unique_ptr<FakeHikvisionDevice> m_hik;
};

namespace {

const QDate kDay(2024, 3, 15);

QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(kDay, QTime(h, m, s));
}

QString element(const QByteArray &xml, const QString &name)
{
    return QRegularExpression(QStringLiteral("<%1>([^<]*)</%1>").arg(name))
        .match(QString::fromUtf8(xml))
        .captured(1);
}

} // namespace

void tst_RecordSearchHik::initTestCase()
{
    qRegisterMetaType<QVector<RecordSegment>>();
}

void tst_RecordSearchHik::init()
{
    // A fresh port per test: the time shift is cached per host and port.
    m_hik = std::make_unique<FakeHikvisionDevice>();
    QVERIFY(m_hik->listen(QHostAddress::LocalHost));
    m_hik->now = at(12, 0);
    m_hik->recordings = {{101, at(8, 0), at(9, 0), QStringLiteral("motion")},
                         {101, at(10, 0), at(10, 30), QStringLiteral("timing")},
                         {102, at(10, 40), at(10, 50), QStringLiteral("timing")},
                         {101, at(11, 0), at(11, 55, 30), QStringLiteral("alarm")}};
}

void tst_RecordSearchHik::cleanup()
{
    RecordSearch::setRequestTimeoutForTests(0);
    m_hik.reset();
}

DeviceInfo tst_RecordSearchHik::device(const QString &password) const
{
    DeviceInfo d;
    d.vendor = QStringLiteral("hikvision");
    d.host = QStringLiteral("127.0.0.1");
    d.httpPort = m_hik->port();
    d.user = QLatin1String(FakeHikvisionDevice::kUser);
    d.password = password;
    return d;
}

QVector<FakeHttpServer::Request> tst_RecordSearchHik::searches(int maxResults) const
{
    QVector<FakeHttpServer::Request> out;
    for (const FakeHttpServer::Request &r :
         m_hik->http().requests(QStringLiteral("/ISAPI/ContentMgmt/search"))) {
        if (r.authorized && element(r.body, QStringLiteral("maxResults")).toInt() == maxResults)
            out.append(r);
    }
    return out;
}

int tst_RecordSearchHik::timeRequests() const
{
    int count = 0;
    for (const FakeHttpServer::Request &r :
         m_hik->http().requests(QStringLiteral("/ISAPI/System/time")))
        count += r.authorized ? 1 : 0;
    return count;
}

void tst_RecordSearchHik::utcRecorder()
{
    m_hik->reportsUtc = true;
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, QString());
    QCOMPARE(Archive::hikShift(device()), 10800);
    // Reported three hours earlier, shown in local time again.
    QCOMPARE(run.rows(),
             (QStringList{"08:00:00-09:00:00/1", "10:00:00-10:30:00/0", "11:00:00-11:55:30/2"}));

    // Two probe searches (local, then UTC), then the day in UTC.
    const QVector<FakeHttpServer::Request> probes = searches(50);
    QCOMPARE(probes.size(), 2);
    QCOMPARE(element(probes.at(0).body, "startTime"), QStringLiteral("2024-03-15T11:50:00Z"));
    QCOMPARE(element(probes.at(1).body, "startTime"), QStringLiteral("2024-03-15T08:50:00Z"));
    QCOMPARE(element(probes.at(1).body, "endTime"), QStringLiteral("2024-03-16T15:00:00Z"));
    const QVector<FakeHttpServer::Request> days = searches(100);
    QCOMPARE(days.size(), 1);
    const QRegularExpression body(QStringLiteral(
        "^<\\?xml version=\"1\\.0\" encoding=\"UTF-8\"\\?><CMSearchDescription><searchID>"
        "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}</searchID><trackList>"
        "<trackID>101</trackID></trackList><timeSpanList><timeSpan><startTime>"
        "2024-03-14T21:00:00Z</startTime><endTime>2024-03-15T20:59:59Z</endTime></timeSpan>"
        "</timeSpanList><maxResults>100</maxResults><searchResultPostion>0</searchResultPostion>"
        "<metadataList><metadataDescriptor>//recordType\\.meta\\.std-cgi\\.com"
        "</metadataDescriptor></metadataList></CMSearchDescription>$"));
    QVERIFY2(body.match(QString::fromUtf8(days.at(0).body)).hasMatch(),
             days.at(0).body.constData());
    QCOMPARE(days.at(0).header("content-type"), QByteArray("application/xml"));
    QVERIFY(element(days.at(0).body, "searchID") != element(probes.at(1).body, "searchID"));

    // The recording's own address, on the device's host, from its start on.
    QCOMPARE(Archive::playbackUrl(device(), 1, at(8, 20), at(8, 50), Archive::Device),
             QStringLiteral("rtsp://admin:hk-Pass1@127.0.0.1:554/Streaming/tracks/101/"
                            "?starttime=20240315T050000Z&endtime=20240315T055000Z"
                            "&name=ch01_050000&size=1048576#npt=1200&clock=20240315T052000Z"));

    // The shift is known now: the next search asks no clock.
    const SearchRun again = SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(again.rows(), run.rows());
    QCOMPARE(timeRequests(), 1);
    QCOMPARE(searches(50).size(), 2);
}

void tst_RecordSearchHik::localRecorder()
{
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(run.error, QString());
    QCOMPARE(Archive::hikShift(device()), 0);
    QCOMPARE(run.rows(),
             (QStringList{"08:00:00-09:00:00/1", "10:00:00-10:30:00/0", "11:00:00-11:55:30/2"}));
    QCOMPARE(searches(50).size(), 1);
    QCOMPARE(element(searches(100).at(0).body, "startTime"),
             QStringLiteral("2024-03-15T00:00:00Z"));
    QCOMPARE(Archive::playbackUrl(device(), 1, at(10, 0), at(10, 20), Archive::Device),
             QStringLiteral("rtsp://admin:hk-Pass1@127.0.0.1:554/Streaming/tracks/101/"
                            "?starttime=20240315T100000Z&endtime=20240315T102000Z"
                            "&name=ch01_100000&size=1048576"));
}

void tst_RecordSearchHik::zoneDecides_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<bool>("reportsUtc");
    QTest::addColumn<int>("probeSearches");
    QTest::addColumn<int>("shift");

    QTest::newRow("Z time, zone CST+0: no probe search") << "Z"
                                                         << "CST+0:00:00" << true << 0 << 0;
    QTest::newRow("no offset, zone CST-3 (UTC+3), UTC recorder")
        << ""
        << "CST-3:00:00" << true << 2 << 10800;
    QTest::newRow("offset +00:29 below half an hour") << "+00:29"
                                                      << "CST-3:00:00" << true << 0 << 0;
}

void tst_RecordSearchHik::zoneDecides()
{
    QFETCH(QString, suffix);
    QFETCH(QString, zone);
    QFETCH(bool, reportsUtc);
    QFETCH(int, probeSearches);
    QFETCH(int, shift);
    m_hik->localTimeSuffix = suffix;
    m_hik->timeZone = zone;
    m_hik->reportsUtc = reportsUtc;
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QVERIFY(run.finished);
    QCOMPARE(searches(50).size(), probeSearches);
    QCOMPARE(Archive::hikShift(device()), shift);
}

void tst_RecordSearchHik::undeterminedProbe_data()
{
    QTest::addColumn<int>("timeStatus");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<int>("probeSearches");

    QTest::newRow("no running recording: both probes, then local") << 200 << "CST-3:00:00" << 2;
    QTest::newRow("clock refused") << 500 << "CST-3:00:00" << 0;
    QTest::newRow("no zone") << 200 << "" << 0;
}

void tst_RecordSearchHik::undeterminedProbe()
{
    QFETCH(int, timeStatus);
    QFETCH(QString, zone);
    QFETCH(int, probeSearches);
    m_hik->now = at(18, 0); // nothing records now
    m_hik->timeStatus = timeStatus;
    m_hik->localTimeSuffix.clear();
    m_hik->timeZone = zone;
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.segments.size(), 3); // searched as local
    QCOMPARE(searches(50).size(), probeSearches);
    QCOMPARE(element(searches(100).at(0).body, "startTime"),
             QStringLiteral("2024-03-15T00:00:00Z"));
    // Nothing learnt: the next search asks again.
    SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(timeRequests(), 2);
}

void tst_RecordSearchHik::paging()
{
    m_hik->localTimeSuffix = QStringLiteral("+00:00");
    m_hik->recordings.clear();
    for (int i = 0; i < 250; ++i) // a minute each, a gap of a minute between
        m_hik->recordings.append(
            {101, at(0, 0).addSecs(i * 120), at(0, 1).addSecs(i * 120), "timing"});
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.segments.size(), 250);
    const QVector<FakeHttpServer::Request> pages = searches(100);
    QCOMPARE(pages.size(), 3);
    QCOMPARE(element(pages.at(1).body, "searchResultPostion"), QStringLiteral("100"));
    QCOMPARE(element(pages.at(2).body, "searchResultPostion"), QStringLiteral("200"));
    QCOMPARE(element(pages.at(2).body, "searchID"), element(pages.at(0).body, "searchID"));
    // Every page's recordings were cached: the last one plays from its own address.
    QVERIFY(Archive::playbackUrl(device(), 1, at(0, 0).addSecs(249 * 120 + 30), at(9, 0),
                                 Archive::Device)
                .contains(QLatin1String("name=ch01_081800")));

    // A new search replaces the cache at its first page.
    m_hik->recordings = {{101, at(1, 0), at(2, 0), "timing"}};
    SearchRun::of(search, device(), 1, kDay);
    QVERIFY(Archive::playbackUrl(device(), 1, at(0, 0).addSecs(30), at(0, 1), Archive::Device)
                .contains(QLatin1String("/Streaming/tracks/101?starttime=")));
}

void tst_RecordSearchHik::moreWithoutItems()
{
    m_hik->localTimeSuffix = QStringLiteral("+00:00");
    m_hik->moreWithoutItems = true;
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(run.error, QString());
    QVERIFY(run.segments.isEmpty());
    QCOMPARE(searches(100).size(), 1);
}

void tst_RecordSearchHik::failures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("error");

    QTest::newRow("wrong password")
        << 200 << true << "Нет прав на просмотр архива (проверьте логин и пароль)";
    QTest::newRow("500") << 500 << false << "Устройство не ответило на поиск записей (HTTP 500)";
    QTest::newRow("silent") << int(FakeHttpServer::kHang) << false
                            << "Устройство не ответило на поиск записей (HTTP -1)";
}

void tst_RecordSearchHik::failures()
{
    QFETCH(int, status);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, error);
    RecordSearch::setRequestTimeoutForTests(1500);
    m_hik->localTimeSuffix = QStringLiteral("+00:00");
    m_hik->searchStatus = status;
    RecordSearch search;
    const SearchRun run =
        SearchRun::of(search, wrongPassword ? device(QStringLiteral("wrong")) : device(), 1, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, error);
    QVERIFY(run.segments.isEmpty());
}

Q_DECLARE_METATYPE(FakeHttpServer::Fault)

void tst_RecordSearchHik::brokenPages_data()
{
    QTest::addColumn<FakeHttpServer::Fault>("fault");
    QTest::addColumn<QString>("error");
    FakeHttpServer::Fault cut;
    cut.cutAfterText = "</searchMatchItem>";
    QTest::newRow("broken off after the first recording")
        << cut << "Устройство не ответило на поиск записей (HTTP -1)";
    FakeHttpServer::Fault garbage;
    garbage.garbage = true;
    QTest::newRow("garbage under a 200")
        << garbage << "Ответ устройства на поиск записей не разобран";
}

// A page that does not arrive whole is a failed search, not a day with
// fewer recordings or none.
void tst_RecordSearchHik::brokenPages()
{
    QFETCH(FakeHttpServer::Fault, fault);
    m_hik->localTimeSuffix = QStringLiteral("+00:00");
    m_hik->http().setFault(QStringLiteral("/ISAPI/ContentMgmt/search"), fault);
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QVERIFY(run.finished);
    QTEST(run.error, "error");
    QVERIFY(run.segments.isEmpty());
}

QTEST_GUILESS_MAIN(tst_RecordSearchHik)
#include "tst_RecordSearchHik.moc"
