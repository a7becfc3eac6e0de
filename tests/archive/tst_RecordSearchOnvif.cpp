#include "SearchRun.h"
#include "fakes/FakeOnvifDevice.h"

#include <QtTest>

// The ONVIF Profile G search against the fake device's search service:
// the search address, the choice of the channel's recording, the events
// turned into segments, the pass limits, and EndSearch after every search,
// also a failed or cancelled one. Runs in Europe/Moscow (UTC+3).
class tst_RecordSearchOnvif : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chosenByTrailingNumber_data();
    void chosenByTrailingNumber();
    void withoutEvents();
    void choice_data();
    void choice();
    void failures_data();
    void failures();
    void neverCompleted();
    void cancelEndsDeviceSearch_data();
    void cancelEndsDeviceSearch();

private:
    DeviceInfo device() const;
    QStringList endedTokens() const;

    std::unique_ptr<FakeOnvifDevice> m_onvif;
};

namespace {

const QDate kDay(2024, 3, 15);
const QString kNotDone = QStringLiteral("Поиск записей по ONVIF не удался");

} // namespace

void tst_RecordSearchOnvif::initTestCase()
{
    qRegisterMetaType<QVector<RecordSegment>>();
}

void tst_RecordSearchOnvif::init()
{
    m_onvif = std::make_unique<FakeOnvifDevice>();
    QVERIFY(m_onvif->listen());
    m_onvif->setCredentials(QStringLiteral("admin"), QStringLiteral("onvif-Pass1"));
    m_onvif->setSearchAddress(FakeOnvifDevice::SearchAddress::Own);
    m_onvif->setRecordings({{"RecordingToken_002", "2024-03-01T00:00:00Z", ""},
                            {"RecordingToken_001", "2024-03-13T00:00:00Z", ""}});
    // 00:30 off, 01:00 on, 01:10 on, 02:00 off, 23:00 on (local), unordered.
    m_onvif->setEvents({{"2024-03-14T22:00:00Z", "TRUE", "tns1:recordinghistory/Track/State"},
                        {"2024-03-14T21:30:00Z", "false"},
                        {"2024-03-14T23:00:00Z", "false"},
                        {"2024-03-14T22:10:00Z", "true"},
                        {"2024-03-15T20:00:00Z", "true"},
                        {"2024-03-15T10:00:00Z", "true", "tns1:Device/Trigger"},
                        {"not a time", "true"}});
}

void tst_RecordSearchOnvif::cleanup()
{
    m_onvif.reset();
}

DeviceInfo tst_RecordSearchOnvif::device() const
{
    DeviceInfo d;
    d.vendor = QStringLiteral("uniview");
    d.host = m_onvif->host();
    d.httpPort = m_onvif->port();
    d.user = QStringLiteral("admin");
    d.password = QStringLiteral("onvif-Pass1");
    return d;
}

QStringList tst_RecordSearchOnvif::endedTokens() const
{
    QStringList tokens;
    for (const FakeHttpServer::Request &r : m_onvif->requests(QStringLiteral("EndSearch"))) {
        QXmlStreamReader reader(r.body);
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement &&
                reader.name() == QLatin1String("SearchToken"))
                tokens.append(reader.readElementText());
        }
    }
    return tokens;
}

void tst_RecordSearchOnvif::chosenByTrailingNumber_data()
{
    QTest::addColumn<int>("address");
    QTest::newRow("own address") << int(FakeOnvifDevice::SearchAddress::Own);
    QTest::newRow("foreign host: moved to the device")
        << int(FakeOnvifDevice::SearchAddress::ForeignHost);
}

void tst_RecordSearchOnvif::chosenByTrailingNumber()
{
    QFETCH(int, address);
    m_onvif->setSearchAddress(FakeOnvifDevice::SearchAddress(address));
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.rows(),
             (QStringList{"00:00:00-00:30:00/0", "01:00:00-02:00:00/0", "23:00:00-24:00:00/0"}));
    QCOMPARE(m_onvif->refusedLogins(), 0);

    const FakeHttpServer::Request find = m_onvif->requests(QStringLiteral("FindEvents")).value(0);
    QCOMPARE(find.path, QLatin1String(FakeOnvifDevice::kSearchPath));
    const QString body = QString::fromUtf8(find.body);
    QVERIFY2(body.contains(QStringLiteral(
                 "<FindEvents xmlns=\"http://www.onvif.org/ver10/search/wsdl\"><StartPoint>"
                 "2024-03-14T21:00:00Z</StartPoint><EndPoint>2024-03-15T21:00:00Z</EndPoint>"
                 "<Scope><IncludedRecordings xmlns=\"http://www.onvif.org/ver10/schema\">"
                 "RecordingToken_001</IncludedRecordings></Scope><SearchFilter/>"
                 "<IncludeStartState>true</IncludeStartState><KeepAliveTime>PT10S"
                 "</KeepAliveTime></FindEvents>")),
             qPrintable(body));
    QVERIFY(QString::fromUtf8(m_onvif->requests(QStringLiteral("FindRecordings")).value(0).body)
                .contains(QStringLiteral("<FindRecordings xmlns=\"http://www.onvif.org/ver10/"
                                         "search/wsdl\"><Scope/><KeepAliveTime>PT10S"
                                         "</KeepAliveTime></FindRecordings>")));
    QVERIFY(QString::fromUtf8(
                m_onvif->requests(QStringLiteral("GetRecordingSearchResults")).value(0).body)
                .contains(QStringLiteral("<SearchToken>RecSearch&amp;1</SearchToken><MinResults>1"
                                         "</MinResults><MaxResults>100</MaxResults><WaitTime>PT5S"
                                         "</WaitTime>")));
    QVERIFY(QString::fromUtf8(m_onvif->requests(QStringLiteral("GetServices")).value(0).body)
                .contains(QStringLiteral("<GetServices xmlns=\"http://www.onvif.org/ver10/device/"
                                         "wsdl\"><IncludeCapability>false</IncludeCapability>"
                                         "</GetServices>")));
    QTRY_COMPARE(endedTokens(),
                 (QStringList{FakeOnvifDevice::kRecordingSearch, FakeOnvifDevice::kEventSearch}));
}

void tst_RecordSearchOnvif::withoutEvents()
{
    m_onvif->setEvents({});
    m_onvif->setRecordings({{"Rec1", "2024-03-14T09:00:00Z", "2024-03-15T05:00:00Z"}});
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.rows(), QStringList{"00:00:00-08:00:00/0"});
}

void tst_RecordSearchOnvif::choice_data()
{
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("chosen"); // empty: the search fails with error
    QTest::addColumn<QString>("error");

    QTest::newRow("no digits, channel 2: by position")
        << QStringList{"Main", "Second"} << 2 << "Second"
        << "";
    QTest::newRow("no digits, channel 3 of two") << QStringList{"Main", "Second"} << 3 << ""
                                                 << "Запись канала 3 на устройстве не найдена";
    QTest::newRow("digits then letters") << QStringList{"rec7x", "rec2_main"} << 2 << "rec2_main"
                                         << "";
    QTest::newRow("no recordings") << QStringList{} << 1 << ""
                                   << "На устройстве нет записей";
}

void tst_RecordSearchOnvif::choice()
{
    QFETCH(QStringList, tokens);
    QFETCH(int, channel);
    QFETCH(QString, chosen);
    QFETCH(QString, error);
    QVector<FakeOnvifDevice::Recording> recordings;
    for (const QString &token : tokens)
        recordings.append({token, "", ""});
    m_onvif->setRecordings(recordings);
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), channel, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, error);
    const QVector<FakeHttpServer::Request> finds = m_onvif->requests(QStringLiteral("FindEvents"));
    if (chosen.isEmpty()) {
        QVERIFY(finds.isEmpty());
        return;
    }
    QCOMPARE(finds.size(), 1);
    QVERIFY(finds.at(0).body.contains(">" + chosen.toUtf8() + "</IncludedRecordings>"));
}

void tst_RecordSearchOnvif::failures_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("ended");

    const int own = int(FakeOnvifDevice::SearchAddress::Own);
    QTest::newRow("no GetServices") << int(FakeOnvifDevice::SearchAddress::None) << ""
                                    << "Устройство не ответило по ONVIF (проверьте порт HTTP и "
                                       "пользователя ONVIF)"
                                    << QStringList{};
    QTest::newRow("no search service")
        << int(FakeOnvifDevice::SearchAddress::NoSearch) << ""
        << "Устройство не поддерживает поиск записей по ONVIF (Profile G). Шкала недоступна, "
           "воспроизведение — щелчком по шкале"
        << QStringList{};
    QTest::newRow("search service without address")
        << int(FakeOnvifDevice::SearchAddress::NoXAddr) << ""
        << "Устройство не поддерживает поиск записей по ONVIF (Profile G). Шкала недоступна, "
           "воспроизведение — щелчком по шкале"
        << QStringList{};
    QTest::newRow("FindRecordings fault") << own << "FindRecordings" << kNotDone << QStringList{};
    // Decided: a failed result request still releases the device's search.
    QTest::newRow("recording results fault") << own << "GetRecordingSearchResults" << kNotDone
                                             << QStringList{FakeOnvifDevice::kRecordingSearch};
    QTest::newRow("event results fault: segments from what is known")
        << own << "GetEventSearchResults"
        << "" << QStringList{FakeOnvifDevice::kRecordingSearch, FakeOnvifDevice::kEventSearch};
}

void tst_RecordSearchOnvif::failures()
{
    QFETCH(int, address);
    QFETCH(QString, failing);
    QFETCH(QString, error);
    QFETCH(QStringList, ended);
    m_onvif->setSearchAddress(FakeOnvifDevice::SearchAddress(address));
    if (!failing.isEmpty())
        m_onvif->script(failing, {500, FakeOnvifDevice::receiverFault(QStringLiteral("busy")), 0});
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay);
    QVERIFY(run.finished);
    QCOMPARE(run.error, error);
    QTest::qWait(100);
    QTRY_COMPARE(endedTokens(), ended);
}

void tst_RecordSearchOnvif::neverCompleted()
{
    m_onvif->setNeverCompleted(true);
    RecordSearch search;
    const SearchRun run = SearchRun::of(search, device(), 1, kDay, 60000);
    QVERIFY(run.finished);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.segments.size(), 3);
    QCOMPARE(m_onvif->requests(QStringLiteral("GetRecordingSearchResults")).size(), 21);
    QCOMPARE(m_onvif->requests(QStringLiteral("GetEventSearchResults")).size(), 51);
    QTRY_COMPARE(endedTokens().size(), 2);
}

void tst_RecordSearchOnvif::cancelEndsDeviceSearch_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("cancel") << false;
    QTest::newRow("destructor") << true;
}

void tst_RecordSearchOnvif::cancelEndsDeviceSearch()
{
    QFETCH(bool, destroy);
    m_onvif->script(QStringLiteral("GetEventSearchResults"), {0, QByteArray(), 3000});
    auto search = std::make_unique<RecordSearch>();
    QSignalSpy spy(search.get(), &RecordSearch::finished);
    search->start(device(), 1, kDay, Archive::Device);
    QTRY_COMPARE(m_onvif->requests(QStringLiteral("GetEventSearchResults")).size(), 1);
    if (destroy)
        search.reset();
    else
        search->cancel();
    QTRY_COMPARE(endedTokens(),
                 (QStringList{FakeOnvifDevice::kRecordingSearch, FakeOnvifDevice::kEventSearch}));
    QTest::qWait(3500); // the delayed results arrive and are dropped
    if (!destroy)
        QCOMPARE(spy.count(), 0);
    QCOMPARE(m_onvif->requests(QStringLiteral("GetEventSearchResults")).size(), 1);
}

QTEST_GUILESS_MAIN(tst_RecordSearchOnvif)
#include "tst_RecordSearchOnvif.moc"
