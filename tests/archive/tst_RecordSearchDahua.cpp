#include "SearchRun.h"
#include "fakes/FakeDahuaDevice.h"

#include <QtTest>

// The Dahua media-file search against the fake recorder's mediaFileFind.cgi:
// paging, kinds, failures at every step, and the search object closed and
// destroyed after every search, also a cancelled one.
class tst_RecordSearchDahua : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pagedDay();
    void kinds();
    void pageEnds_data();
    void pageEnds();
    void failures_data();
    void failures();
    void failingPageKeepsFound();
    void tricklingRecorder();
    void stopsAfterFiftyPages();
    void cancelClosesAndDestroys();
    void destructorClosesAndDestroys();
    void debugLines();

private:
    DeviceInfo device(const QString &password = QLatin1String(FakeDahuaDevice::kPassword)) const;
    void addFiles(int count);
    // close then destroy, both for the fake's object, as the last actions.
    bool closedLast() const;

    std::unique_ptr<FakeDahuaDevice> m_dahua;
};

namespace {

const QDate kDay(2024, 3, 15);

QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(kDay, QTime(h, m, s));
}

} // namespace

void tst_RecordSearchDahua::initTestCase()
{
    qRegisterMetaType<QVector<RecordSegment>>();
}

void tst_RecordSearchDahua::init()
{
    m_dahua = std::make_unique<FakeDahuaDevice>();
    QVERIFY(m_dahua->listen(QHostAddress::LocalHost));
}

void tst_RecordSearchDahua::cleanup()
{
    RecordSearch::setRequestTimeoutForTests(0);
    m_dahua.reset();
}

DeviceInfo tst_RecordSearchDahua::device(const QString &password) const
{
    DeviceInfo d;
    d.vendor = QStringLiteral("dahua");
    d.host = QStringLiteral("127.0.0.1");
    d.httpPort = m_dahua->port();
    d.user = QLatin1String(FakeDahuaDevice::kUser);
    d.password = password;
    return d;
}

// Five-minute files one after the other from midnight.
void tst_RecordSearchDahua::addFiles(int count)
{
    for (int i = 0; i < count; ++i)
        m_dahua->recordFiles.append(
            {at(0, 0).addSecs(i * 300), at(0, 0).addSecs((i + 1) * 300), {}, {}});
}

bool tst_RecordSearchDahua::closedLast() const
{
    QVector<FakeHttpServer::Request> log;
    for (const FakeHttpServer::Request &request :
         m_dahua->http().requests(QStringLiteral("/cgi-bin/mediaFileFind.cgi"))) {
        if (request.authorized)
            log.append(request);
    }
    if (log.size() < 2)
        return false;
    const FakeHttpServer::Request &close = log.at(log.size() - 2);
    const FakeHttpServer::Request &destroy = log.last();
    return close.item(QStringLiteral("action")) == QLatin1String("close") &&
           destroy.item(QStringLiteral("action")) == QLatin1String("destroy") &&
           close.item(QStringLiteral("object")) == m_dahua->searchObject &&
           destroy.item(QStringLiteral("object")) == m_dahua->searchObject;
}

void tst_RecordSearchDahua::pagedDay()
{
    addFiles(237); // pages of 100, 100 and 37
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 2, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.rows(), QStringList{"00:00:00-19:45:00/0"});
    QTRY_VERIFY(closedLast());
    QCOMPARE(m_dahua->searchActions(),
             (QStringList{"factory.create", "findFile", "findNextFile", "findNextFile",
                          "findNextFile", "close", "destroy"}));

    const FakeHttpServer::Request find =
        m_dahua->http().requests(QStringLiteral("/cgi-bin/mediaFileFind.cgi")).at(3);
    QCOMPARE(find.item(QStringLiteral("condition.Channel")), QStringLiteral("2"));
    QCOMPARE(find.item(QStringLiteral("condition.StartTime")),
             QStringLiteral("2024-03-15 00:00:00"));
    QCOMPARE(find.item(QStringLiteral("condition.EndTime")), QStringLiteral("2024-03-15 23:59:59"));
    QCOMPARE(find.item(QStringLiteral("condition.Types[0]")), QStringLiteral("dav"));
    QVERIFY(find.query.contains(QLatin1String("StartTime=2024-03-15%2000:00:00")));
    const FakeHttpServer::Request next =
        m_dahua->http().requests(QStringLiteral("/cgi-bin/mediaFileFind.cgi")).at(5);
    QCOMPARE(next.item(QStringLiteral("count")), QStringLiteral("100"));
}

void tst_RecordSearchDahua::kinds()
{
    m_dahua->recordFiles = {
        {at(1, 0), at(1, 10), {"Event", "Manual"}, {}},
        {at(2, 0), at(2, 10), {"Alarm", "Motion"}, {}},
        {at(3, 0), at(3, 10), {}, {"VideoMotion"}},
        {at(4, 0), at(4, 10), {"Event"}, {}},
        {at(5, 0), at(5, 10), {"Timing"}, {}},
        {at(6, 0), at(6, 10), {}, {"alarmlocal"}},
    };
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.rows(),
             (QStringList{"01:00:00-01:10:00/3", "02:00:00-02:10:00/2", "03:00:00-03:10:00/1",
                          "04:00:00-04:10:00/1", "05:00:00-05:10:00/0", "06:00:00-06:10:00/2"}));
}

void tst_RecordSearchDahua::pageEnds_data()
{
    QTest::addColumn<bool>("writeFound");
    QTest::addColumn<bool>("emptyFullPages");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("pages");

    QTest::newRow("no found line: one page") << false << false << 150 << 1;
    QTest::newRow("found=100 without items: one page") << true << true << 0 << 1;
    QTest::newRow("exactly 100: a second, empty page") << true << false << 100 << 2;
    QTest::newRow("nothing: one page") << true << false << 0 << 1;
}

void tst_RecordSearchDahua::pageEnds()
{
    QFETCH(bool, writeFound);
    QFETCH(bool, emptyFullPages);
    QFETCH(int, files);
    QFETCH(int, pages);
    m_dahua->writeFound = writeFound;
    m_dahua->emptyFullPages = emptyFullPages;
    addFiles(files);
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, QString());
    QTRY_VERIFY(closedLast());
    QCOMPARE(m_dahua->searchActions().count(QStringLiteral("findNextFile")), pages);
}

void tst_RecordSearchDahua::failures_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("closes");

    const QString rights = QStringLiteral("Нет прав на просмотр архива (проверьте логин и пароль)");
    const QString http = QStringLiteral("Устройство не ответило на поиск записей (HTTP %1)");
    QTest::newRow("wrong password") << "" << 200 << true << rights << false;
    QTest::newRow("create 500") << "factory.create" << 500 << false << http.arg(500) << false;
    QTest::newRow("create silent")
        << "factory.create" << int(FakeHttpServer::kHang) << false << http.arg(-1) << false;
    QTest::newRow("findFile 401") << "findFile" << 401 << false << rights << true;
    QTest::newRow("findFile 503") << "findFile" << 503 << false << http.arg(503) << true;
    QTest::newRow("findFile silent")
        << "findFile" << int(FakeHttpServer::kHang) << false << http.arg(-1) << true;
    QTest::newRow("first page 404") << "findNextFile" << 404 << false << http.arg(404) << true;
}

void tst_RecordSearchDahua::failures()
{
    QFETCH(QString, action);
    QFETCH(int, status);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, error);
    QFETCH(bool, closes);
    RecordSearch::setRequestTimeoutForTests(1500);
    addFiles(5);
    if (!action.isEmpty())
        m_dahua->actionStatus.insert(action, status);
    RecordSearch search;
    const SearchRun run =
        SearchRun::of(search, wrongPassword ? device(QStringLiteral("wrong")) : device(), 1, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, error);
    QVERIFY(run.segments.isEmpty());
    if (closes)
        QTRY_VERIFY(closedLast());
    else
        QVERIFY(!m_dahua->searchActions().contains(QStringLiteral("close")));
}

void tst_RecordSearchDahua::failingPageKeepsFound()
{
    addFiles(150);
    m_dahua->failingPage = 2;
    m_dahua->failingPageStatus = 500;
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(run.error, QStringLiteral("Устройство не ответило на поиск записей (HTTP 500)"));
    QCOMPARE(run.rows(), QStringList{"00:00:00-08:20:00/0"});
    QTRY_VERIFY(closedLast());

    // A day without "OK" from findFile is simply empty.
    m_dahua->failingPage = 0;
    m_dahua->findFileBody = "Error\r\n";
    const SearchRun empty = SearchRun::of(search, device(), 1, kDay);
    QVERIFY(empty.finished);
    QCOMPARE(empty.error, QString());
    QVERIFY(empty.segments.isEmpty());
}

// An answer that comes a byte every 100 ms would take a quarter of an hour;
// the request's deadline ends the search with its error line instead.
void tst_RecordSearchDahua::tricklingRecorder()
{
    RecordSearch::setRequestTimeoutForTests(1500);
    addFiles(5);
    FakeHttpServer::Fault trickle;
    trickle.trickleMs = 100;
    trickle.padTo = 10000;
    m_dahua->http().setFault(QStringLiteral("/cgi-bin/mediaFileFind.cgi"), trickle);
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, QStringLiteral("Устройство не ответило на поиск записей (HTTP -1)"));
    QVERIFY(run.segments.isEmpty());
}

void tst_RecordSearchDahua::stopsAfterFiftyPages()
{
    for (int i = 0; i < 5100; ++i) // a second each, within the day
        m_dahua->recordFiles.append(
            {at(1, 0).addSecs(i * 10), at(1, 0).addSecs(i * 10 + 1), {}, {}});
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay, 60000);
    QVERIFY(run.finished);
    QCOMPARE(run.segments.size(), 5000);
    QTRY_VERIFY(closedLast());
    QCOMPARE(m_dahua->searchActions().count(QStringLiteral("findNextFile")), 50);
}

void tst_RecordSearchDahua::cancelClosesAndDestroys()
{
    addFiles(237);
    m_dahua->actionStatus.insert(QStringLiteral("findNextFile"), FakeHttpServer::kHang);
    RecordSearch search;
    QSignalSpy spy(&search, &RecordSearch::finished);
    search.start(device(), 1, kDay, Archive::Device);
    QTRY_VERIFY(m_dahua->searchActions().contains(QStringLiteral("findNextFile")));
    search.cancel();
    QTRY_VERIFY(closedLast());
    QTest::qWait(200);
    QCOMPARE(m_dahua->searchActions(),
             (QStringList{"factory.create", "findFile", "findNextFile", "close", "destroy"}));
    QCOMPARE(spy.count(), 0);
}

void tst_RecordSearchDahua::destructorClosesAndDestroys()
{
    addFiles(10);
    m_dahua->actionStatus.insert(QStringLiteral("findFile"), FakeHttpServer::kHang);
    auto search = std::make_unique<RecordSearch>();
    search->start(device(), 1, kDay, Archive::Device);
    QTRY_VERIFY(m_dahua->searchActions().contains(QStringLiteral("findFile")));
    search.reset(); // its requests go with it; the closing ones must not
    QTRY_VERIFY(closedLast());
}

void tst_RecordSearchDahua::debugLines()
{
    RecordSearch::setRequestTimeoutForTests(1500);
    m_dahua->actionStatus.insert(QStringLiteral("findFile"), FakeHttpServer::kHang);
    qputenv("VISTORA_DEBUG", "1");
    StderrCapture capture;
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    const QString text = capture.text();
    qunsetenv("VISTORA_DEBUG");
    QVERIFY(run.finished);
    const QString base = QStringLiteral("archive: http://127.0.0.1:%1/cgi-bin/mediaFileFind.cgi?")
                             .arg(m_dahua->port());
    QVERIFY2(text.contains(base + QStringLiteral("action=factory.create -> 200 \n")),
             qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QRegularExpression::escape(base) +
                                              QStringLiteral("action=findFile&[^\n]* -> -1 \\S"))),
             qPrintable(text));
    QVERIFY(!text.contains(QLatin1String(FakeDahuaDevice::kPassword)));
    QVERIFY(!text.contains(QLatin1String("admin@")));
}

QTEST_GUILESS_MAIN(tst_RecordSearchDahua)
#include "tst_RecordSearchDahua.moc"
