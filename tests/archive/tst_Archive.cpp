#include "archive/Archive.h"
#include "archive/ArchiveInternal.h"
#include "protocols/Echd.h"
#include "protocols/Everfocus.h"
#include "protocols/HiChip.h"
#include "protocols/Trassir.h"
#include "protocols/Xmeye.h"

#include <QtTest>

Q_DECLARE_METATYPE(DeviceInfo)

// The archive addresses of every vendor and the time and text readers the
// searches share, in a fixed zone (Europe/Moscow, UTC+3 all year).
class tst_Archive : public QObject {
    Q_OBJECT

private slots:
    void supported_data();
    void supported();
    void playback_data();
    void playback();
    void hikvisionFromCache_data();
    void hikvisionFromCache();
    void hikvisionShift();
    void download();
    void credentials_data();
    void credentials();
    void serverWithoutClient();
    void hikTime_data();
    void hikTime();
    void fromOnvif_data();
    void fromOnvif();
    void xmlValue();
};

namespace {

const QDateTime kFrom(QDate(2024, 1, 15), QTime(8, 30));
const QDateTime kTo(QDate(2024, 1, 15), QTime(9, 30));

DeviceInfo device(const QString &vendor, const QString &user = QStringLiteral("admin"),
                  const QString &password = QStringLiteral("p@ss:1"))
{
    DeviceInfo d;
    d.id = QStringLiteral("dev1");
    d.vendor = vendor;
    d.host = QStringLiteral("127.0.0.5");
    d.port = 9000;
    d.httpPort = 8080;
    d.user = user;
    d.password = password;
    return d;
}

QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(QDate(2024, 1, 15), QTime(h, m, s));
}

} // namespace

void tst_Archive::supported_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<bool>("device");
    const char *offered[] = {"dahua",    "hikvision",  "hikvision_old", "uniview", "trassir_server",
                             "xiongmai", "tplink_nvr", "hichip",        "echd",    "everfocus"};
    for (const char *vendor : offered)
        QTest::newRow(vendor) << vendor << true;
    for (const char *vendor : {"axis", "onvif", "custom", "Dahua", ""})
        QTest::newRow(vendor[0] ? vendor : "empty") << vendor << false;
}

void tst_Archive::supported()
{
    QFETCH(QString, vendor);
    QFETCH(bool, device);
    QCOMPARE(Archive::supported(::device(vendor), Archive::Device), device);
    QVERIFY(Archive::supported(::device(vendor), Archive::Server));
}

void tst_Archive::playback_data()
{
    QTest::addColumn<DeviceInfo>("dev");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("url");

    QTest::newRow("dahua")
        << device("dahua") << 2
        << "rtsp://admin:p%40ss:1@127.0.0.5:554/cam/playback?channel=2"
           "&subtype=0&starttime=2024_01_15_08_30_00&endtime=2024_01_15_09_30_00";
    QTest::newRow("dahua, no user: no user information")
        << device("dahua", "", "secret") << 1
        << "rtsp://127.0.0.5:554/cam/playback?channel=1&subtype=0"
           "&starttime=2024_01_15_08_30_00&endtime=2024_01_15_09_30_00";
    QTest::newRow("dahua, user without password")
        << device("dahua", "viewer", "") << 1
        << "rtsp://viewer:@127.0.0.5:554/cam/playback?channel=1&subtype=0"
           "&starttime=2024_01_15_08_30_00&endtime=2024_01_15_09_30_00";
    DeviceInfo otherPort = device("dahua");
    otherPort.rtspPort = 10554;
    QTest::newRow("dahua, own RTSP port")
        << otherPort << 1
        << "rtsp://admin:p%40ss:1@127.0.0.5:10554/cam/playback?channel=1&subtype=0"
           "&starttime=2024_01_15_08_30_00&endtime=2024_01_15_09_30_00";
    QTest::newRow("vigi: UTC, lower-case t and z")
        << device("tplink_nvr") << 3
        << "rtsp://admin:p%40ss:1@127.0.0.5:554/replay/3/1/avm?starttime=20240115t053000z"
           "&endtime=20240115t063000z";
    QTest::newRow("uniview: epoch seconds")
        << device("uniview") << 4
        << "rtsp://admin:p%40ss:1@127.0.0.5:554/c4/b1705296600/e1705300200/replay/";
    QTest::newRow("hikvision, nothing searched: track 101")
        << device("hikvision") << 1
        << "rtsp://admin:p%40ss:1@127.0.0.5:554/Streaming/tracks/101?starttime=20240115T083000Z"
           "&endtime=20240115T093000Z";
    QTest::newRow("hikvision_old, channel 32: track 3201")
        << device("hikvision_old") << 32
        << "rtsp://admin:p%40ss:1@127.0.0.5:554/Streaming/tracks/3201?starttime=20240115T083000Z"
           "&endtime=20240115T093000Z";
    QTest::newRow("echd") << device("echd") << 2 << Echd::archiveUrl(device("echd"), 2, kFrom, kTo);
    QTest::newRow("trassir") << device("trassir_server") << 2
                             << Trassir::archiveUrl(device("trassir_server"), 2, kFrom, kTo);
    QTest::newRow("hichip") << device("hichip") << 1
                            << HiChip::archiveUrl(device("hichip"), 1, kFrom, kTo);
    QTest::newRow("everfocus") << device("everfocus") << 3
                               << Everfocus::archiveUrl(device("everfocus"), 3, kFrom, kTo);
    QTest::newRow("xiongmai") << device("xiongmai") << 2
                              << Xmeye::archiveUrl(device("xiongmai"), 2, kFrom, kTo);
    QTest::newRow("axis: none") << device("axis") << 1 << "";
}

void tst_Archive::playback()
{
    QFETCH(DeviceInfo, dev);
    QFETCH(int, channel);
    QFETCH(QString, url);
    QVERIFY(!url.startsWith(QLatin1String("echd")) || url.startsWith(QLatin1String("echd://")));
    QCOMPARE(Archive::playbackUrl(dev, channel, kFrom, kTo, Archive::Device), url);
}

void tst_Archive::hikvisionFromCache_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("url");

    const QString base = QStringLiteral("rtsp://admin:p%40ss:1@127.0.0.5:554");
    QTest::newRow("inside a recording on another host: its path, device start, fragment")
        << "rtsp://127.0.0.99:8554/Streaming/tracks/101/?starttime=20240115T080000Z"
           "&endtime=20240115T090000Z&name=ch01_08"
        << at(8, 20) << at(8, 50)
        << base + "/Streaming/tracks/101/?starttime=20240115T080000Z&endtime=20240115T085000Z"
                  "&name=ch01_08#npt=1200&clock=20240115T082000Z";
    QTest::newRow("at the recording's start: no fragment")
        << "rtsp://127.0.0.99/Streaming/tracks/101/?starttime=20240115T080000Z"
           "&endtime=20240115T090000Z"
        << at(8, 0) << at(8, 50)
        << base + "/Streaming/tracks/101/?starttime=20240115T080000Z&endtime=20240115T085000Z";
    QTest::newRow("recording's starttime later than asked: asked start, no fragment")
        << "rtsp://127.0.0.99/Streaming/tracks/101/?starttime=20240115T081000Z"
           "&endtime=20240115T090000Z"
        << at(8, 5) << at(8, 50)
        << base + "/Streaming/tracks/101/?starttime=20240115T080500Z&endtime=20240115T085000Z";
    QTest::newRow("lower-case values and mixed-case names kept")
        << "rtsp://u:p@127.0.0.99/Streaming/tracks/101?StartTime=20240115t080000z"
           "&EndTime=20240115t090000z"
        << at(8, 30) << at(8, 40)
        << base + "/Streaming/tracks/101?StartTime=20240115t080000z&EndTime=20240115t084000z"
                  "#npt=1800&clock=20240115T083000Z";
    QTest::newRow("no query: the track address")
        << "rtsp://127.0.0.99/Streaming/tracks/101" << at(8, 30) << at(8, 40)
        << base + "/Streaming/tracks/101?starttime=20240115T083000Z&endtime=20240115T084000Z";
    QTest::newRow("outside every recording: the track address")
        << "rtsp://127.0.0.99/Streaming/tracks/101/?starttime=20240115T080000Z"
           "&endtime=20240115T090000Z"
        << at(9, 0) << at(9, 10)
        << base + "/Streaming/tracks/101?starttime=20240115T090000Z&endtime=20240115T091000Z";
}

void tst_Archive::hikvisionFromCache()
{
    QFETCH(QString, uri);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, url);
    const DeviceInfo hik = device(QStringLiteral("hikvision"));
    Archive::storeHikUris(Archive::hikKey(hik) + QStringLiteral("/1"), {{at(8, 0), at(9, 0), uri}},
                          true);
    QCOMPARE(Archive::playbackUrl(hik, 1, from, to, Archive::Device), url);
    Archive::storeHikUris(Archive::hikKey(hik) + QStringLiteral("/1"), {}, true);
}

void tst_Archive::hikvisionShift()
{
    DeviceInfo hik = device(QStringLiteral("hikvision"));
    hik.httpPort = 8081; // a key of its own
    QCOMPARE(Archive::hikKey(hik), QStringLiteral("127.0.0.5:8081"));
    QCOMPARE(Archive::hikShift(hik), 0);
    Archive::setHikShift(Archive::hikKey(hik), 10800);
    QCOMPARE(Archive::hikShift(hik), 10800);
    QCOMPARE(Archive::playbackUrl(hik, 1, kFrom, kTo, Archive::Device),
             QStringLiteral("rtsp://admin:p%40ss:1@127.0.0.5:554/Streaming/tracks/101"
                            "?starttime=20240115T053000Z&endtime=20240115T063000Z"));
    // A cached recording in local times; the device's own times are shifted.
    Archive::storeHikUris(
        Archive::hikKey(hik) + QStringLiteral("/1"),
        {{at(8, 0), at(9, 0),
          QStringLiteral("rtsp://127.0.0.5/Streaming/tracks/101/"
                         "?starttime=20240115T050000Z&endtime=20240115T060000Z")}},
        true);
    QCOMPARE(Archive::playbackUrl(hik, 1, at(8, 20), at(8, 50), Archive::Device),
             QStringLiteral("rtsp://admin:p%40ss:1@127.0.0.5:554/Streaming/tracks/101/"
                            "?starttime=20240115T050000Z&endtime=20240115T055000Z"
                            "#npt=1200&clock=20240115T052000Z"));
}

void tst_Archive::download()
{
    QString format = QStringLiteral("untouched");
    QCOMPARE(Archive::downloadUrl(device("dahua"), 1, kFrom, kTo, &format, Archive::Device),
             QStringLiteral("http://admin:p%40ss:1@127.0.0.5:8080/cgi-bin/loadfile.cgi"
                            "?action=startLoad&channel=1&startTime=2024-01-15%2008:30:00"
                            "&endTime=2024-01-15%2009:30:00&subtype=0"));
    QCOMPARE(format, QStringLiteral("dhav"));
    QCOMPARE(Archive::downloadUrl(device("dahua", ""), 1, kFrom, kTo, nullptr, Archive::Device),
             QStringLiteral("http://127.0.0.5:8080/cgi-bin/loadfile.cgi?action=startLoad"
                            "&channel=1&startTime=2024-01-15%2008:30:00"
                            "&endTime=2024-01-15%2009:30:00&subtype=0"));
    format = QStringLiteral("untouched");
    QCOMPARE(Archive::downloadUrl(device("hikvision"), 1, kFrom, kTo, &format, Archive::Device),
             QString());
    QCOMPARE(format, QStringLiteral("untouched"));
}

void tst_Archive::credentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("userInfo"); // what stands between "://" and the host

    QTest::newRow("user and password") << "admin"
                                       << "secret"
                                       << "admin:secret@";
    // FFmpeg sends credentials only for user information with a colon.
    QTest::newRow("user, empty password") << "admin"
                                          << ""
                                          << "admin:@";
    QTest::newRow("user, password as a saved registry reads back")
        << "admin" << QString() << "admin:@";
    QTest::newRow("no user") << ""
                             << ""
                             << "";
    QTest::newRow("no user, a password") << ""
                                         << "secret"
                                         << "";
    QTest::newRow("URL delimiters escaped, a colon may stand in the password")
        << "ad min@x"
        << "p:/@%?#"
        << "ad%20min%40x:p:%2F%40%25%3F%23@";
    QTest::newRow("non-ASCII user, empty password")
        << "оператор"
        << ""
        << "%D0%BE%D0%BF%D0%B5%D1%80%D0%B0%D1%82%D0%BE%D1%80:@";
}

// The recorder's playback (RTSP) and download (HTTP) addresses carry the
// device's credentials the same way.
void tst_Archive::credentials()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, userInfo);
    const DeviceInfo dahua = device(QStringLiteral("dahua"), user, password);
    const QString playback = Archive::playbackUrl(dahua, 1, kFrom, kTo, Archive::Device);
    QVERIFY2(playback.startsWith("rtsp://" + userInfo + "127.0.0.5:554/cam/playback?"),
             qPrintable(playback));
    QCOMPARE(Archive::rtspBase(dahua), "rtsp://" + userInfo + "127.0.0.5:554");
    const QString download = Archive::downloadUrl(dahua, 1, kFrom, kTo, nullptr, Archive::Device);
    QVERIFY2(download.startsWith("http://" + userInfo + "127.0.0.5:8080/cgi-bin/loadfile.cgi?"),
             qPrintable(download));
}

void tst_Archive::serverWithoutClient()
{
    QCOMPARE(Archive::playbackUrl(device("dahua"), 1, kFrom, kTo, Archive::Server), QString());
    QString format;
    QCOMPARE(Archive::downloadUrl(device("dahua"), 1, kFrom, kTo, &format, Archive::Server),
             QString());
    QCOMPARE(format, QStringLiteral("matroska"));
    QCOMPARE(Archive::source(), Archive::Device);
    Archive::setSource(Archive::Server);
    QCOMPARE(Archive::source(), Archive::Server);
    Archive::setSource(Archive::Device);
}

void tst_Archive::hikTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("Z") << "2024-01-15T08:30:00Z" << at(8, 30);
    QTest::newRow("+03:00 dropped") << "2024-01-15T08:30:00+03:00" << at(8, 30);
    QTest::newRow("-03:00 beyond 19 characters") << "2024-01-15T08:30:00-03:00" << at(8, 30);
    QTest::newRow("no zone") << "2024-01-15T08:30:00" << at(8, 30);
    QTest::newRow("garbage") << "yesterday" << QDateTime();
}

void tst_Archive::hikTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    QCOMPARE(Archive::hikTime(text), time);
}

void tst_Archive::fromOnvif_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("UTC") << " 2024-01-15T05:30:00Z " << at(8, 30);
    QTest::newRow("no zone counts as UTC") << "2024-01-15T05:30:00" << at(8, 30);
    QTest::newRow("offset") << "2024-01-15T06:30:00+01:00" << at(8, 30);
    QTest::newRow("milliseconds") << "2024-01-15T05:30:00.500Z" << at(8, 30).addMSecs(500);
    QTest::newRow("invalid") << "15.01.2024" << QDateTime();
}

void tst_Archive::fromOnvif()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    const QDateTime got = Archive::fromOnvif(text);
    QCOMPARE(got, time);
    if (got.isValid())
        QCOMPARE(got.timeSpec(), Qt::LocalTime);
}

void tst_Archive::xmlValue()
{
    const QString xml = QStringLiteral("<a><t> one </t><x:t>prefixed</x:t><t>two</t></a>");
    QCOMPARE(Archive::xmlValue(xml, QStringLiteral("t")), QStringLiteral("one"));
    QCOMPARE(Archive::xmlValue(xml, QStringLiteral("t"), 5), QStringLiteral("two"));
    QCOMPARE(Archive::xmlValue(xml, QStringLiteral("u")), QString());
    QCOMPARE(Archive::xmlValue(QStringLiteral("<t>open"), QStringLiteral("t")), QString());
    QCOMPARE(Archive::xmlFirst("<s:a xmlns:s=\"x\"><s:t> in <b>side</b> </s:t></s:a>",
                               QStringLiteral("t")),
             QStringLiteral("in side"));
}

QTEST_GUILESS_MAIN(tst_Archive)
#include "tst_Archive.moc"
