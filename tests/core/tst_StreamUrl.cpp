#include "common/TsvTable.h"
#include "core/Channel.h"
#include "core/StreamUrl.h"
#include "core/VendorProfile.h"
#include "protocols/VendorAddresses.h"

#include <QtTest>

#include <limits>

namespace {

const QString kAwkwardPassword = QStringLiteral("p@s:s/w%rd x");

// The device behind the golden table (see the header of stream_urls.tsv).
DeviceInfo goldenDevice(const VendorProfile &profile)
{
    DeviceInfo d;
    d.id = QStringLiteral("dev");
    d.vendor = profile.key;
    d.host = QStringLiteral("127.0.0.5");
    d.port = profile.port;
    d.rtspPort = profile.rtspPort;
    d.httpPort = 80;
    d.user = QStringLiteral("admin");
    d.password = kAwkwardPassword;
    d.channels = 4;
    d.trustSelfSigned = true;
    d.onvifUris = {{QStringLiteral("rtsp://127.0.0.5/onvif/ch1/main"),
                    QStringLiteral("rtsp://127.0.0.5/onvif/ch1/sub")},
                   {QStringLiteral("rtsp://127.0.0.5/onvif/ch2/main"), QString()}};
    d.customMain = QStringLiteral("rtsp://127.0.0.5:8554/cam{ch2}/main");
    return d;
}

DeviceInfo device(const QString &vendor)
{
    return goldenDevice(VendorProfile::byKey(vendor));
}

} // namespace

class TestStreamUrl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void goldenTable();
    void handChecked_data();
    void handChecked();
    void placeholders_data();
    void placeholders();
    void credentials_data();
    void credentials();
    void customTrassirTrust_data();
    void customTrassirTrust();
    void hostWithPercentSign_data();
    void hostWithPercentSign();
    void onvifRange();
    void mjpegPortFallback();
    void cameraForm();
    void makeChannelDropsEqualSub();
    void masked_data();
    void masked();
};

// The vendors' pseudo-addresses come from their adapters, as at start-up.
void TestStreamUrl::initTestCase()
{
    VendorAddresses::install();
}

// Every profile, channels 1 and 3, main and sub. The table was reviewed row by
// row; the rows below in handChecked were worked out from the rules alone.
void TestStreamUrl::goldenTable()
{
    const QVector<QStringList> rows =
        readTsv(QStringLiteral(VISTORA_TEST_DATA "/stream_urls.tsv"));
    QCOMPARE(rows.size(), VendorProfile::all().size() * 4);
    int index = 0;
    for (const VendorProfile &profile : VendorProfile::all()) {
        for (int channel : {1, 3}) {
            for (bool main : {true, false}) {
                const QStringList &row = rows.at(index++);
                QCOMPARE(row.size(), 4);
                QCOMPARE(row.at(0), profile.key);
                QCOMPARE(row.at(1).toInt(), channel);
                QCOMPARE(row.at(2), main ? QStringLiteral("main") : QStringLiteral("sub"));
                const QString actual = buildStreamUrl(goldenDevice(profile), channel, main);
                QVERIFY2(actual == row.at(3),
                         qPrintable(QStringLiteral("%1 ch%2 %3: %4").arg(profile.key).arg(channel)
                                        .arg(row.at(2), actual)));
            }
        }
    }
}

void TestStreamUrl::handChecked_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("main");
    QTest::addColumn<QString>("expected");
    // User info: "@", "/", "%" and the blank are escaped; ":" may stand in a password.
    const QString auth = QStringLiteral("admin:p%40s:s%2Fw%25rd%20x@");
    QTest::newRow("hikvision ch3 sub")
        << "hikvision" << 3 << false
        << "rtsp://" + auth + "127.0.0.5:554/Streaming/Channels/302";
    QTest::newRow("reolink two digits")
        << "reolink" << 3 << true << "rtsp://" + auth + "127.0.0.5:554/h264Preview_03_main";
    QTest::newRow("milesight nvr zero-based two digits")
        << "milesight_nvr" << 1 << false << "rtsp://" + auth + "127.0.0.5:554/ch_400";
    QTest::newRow("hanwha nvr zero-based")
        << "hanwha_nvr" << 3 << true
        << "rtsp://" + auth + "127.0.0.5:554/LiveChannel/2/media.smp/profile=1";
    // The password goes into the path verbatim; re-encoding then escapes only
    // the "%" that starts no escape and the blank.
    QTest::newRow("xiongmai password twice")
        << "xiongmai" << 1 << true
        << "rtsp://" + auth +
               "127.0.0.5:554/user=admin&password=p@s:s/w%25rd%20x&channel=1&stream=0.sdp?";
    QTest::newRow("mjpeg over http port")
        << "trendnet" << 3 << false << "http://" + auth + "127.0.0.5:80/cgi/mjpg/mjpg.cgi";
    QTest::newRow("foscam own rtsp port")
        << "foscam" << 1 << true << "rtsp://" + auth + "127.0.0.5:88/videoMain";
    QTest::newRow("trassir server pseudo")
        << "trassir_server" << 3 << true
        << "trassir://" + auth + "127.0.0.5:80/live/3?stream=main&video=555&trust=1";
    QTest::newRow("echd sub only has a query")
        << "echd" << 1 << false << "echd://" + auth + "127.0.0.5:80/live/1?stream=sub";
    QTest::newRow("everfocus one stream")
        << "everfocus" << 3 << false << "everfocus://" + auth + "127.0.0.5:37777/live/3";
    QTest::newRow("onvif sub") << "onvif" << 1 << false
                               << "rtsp://" + auth + "127.0.0.5/onvif/ch1/sub";
    QTest::newRow("onvif beyond its sources") << "onvif" << 3 << true << "";
    QTest::newRow("custom sub falls back to main")
        << "custom" << 3 << false << "rtsp://" + auth + "127.0.0.5:8554/cam03/main";
    QTest::newRow("unknown vendor uses dahua")
        << "acme" << 2 << true
        << "rtsp://" + auth + "127.0.0.5:554/cam/realmonitor?channel=2&subtype=0";
}

void TestStreamUrl::handChecked()
{
    QFETCH(QString, vendor);
    QFETCH(int, channel);
    QFETCH(bool, main);
    QFETCH(QString, expected);
    DeviceInfo d = device(vendor);
    d.vendor = vendor; // an unknown key stays as it is on the device
    QCOMPARE(buildStreamUrl(d, channel, main), expected);
}

// Placeholders are filled in a fixed order, verbatim; later steps also fill
// placeholders that arrived inside the user name.
void TestStreamUrl::placeholders_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all numbers ch1") << "x/{ch2}/{ch0z}/{ch0}/{ch}" << 1 << "u" << "x/01/00/0/1";
    QTest::newRow("three digits") << "x/{ch2}/{ch0z}" << 123 << "u" << "x/123/122";
    QTest::newRow("twelve") << "x/{ch2}/{ch0}" << 12 << "u" << "x/12/11";
    // A channel number from a damaged file or a service reply must not
    // overflow on its way into the address.
    QTest::newRow("lowest int") << "x/{ch2}/{ch0z}/{ch0}/{ch}" << std::numeric_limits<int>::min()
                                << "u"
                                << "x/-2147483648/-2147483649/-2147483649/-2147483648";
    QTest::newRow("unknown braces stay") << "x/{foo}/{CH}" << 5 << "u" << "x/{foo}/{CH}";
    QTest::newRow("placeholder in user name") << "x/{user}" << 4 << "u{pass}" << "x/uPW";
    QTest::newRow("channel placeholder in user stays")
        << "x/{user}" << 4 << "u{ch}" << "x/u{ch}";
}

void TestStreamUrl::placeholders()
{
    QFETCH(QString, pattern);
    QFETCH(int, channel);
    QFETCH(QString, user);
    QFETCH(QString, expected);
    // The address names a user of its own, so it comes back exactly as filled.
    const QString prefix = QStringLiteral("rtsp://me@127.0.0.5/");
    DeviceInfo d;
    d.vendor = QStringLiteral("custom");
    d.customMain = prefix + pattern;
    d.user = user;
    d.password = QStringLiteral("PW");
    QCOMPARE(buildStreamUrl(d, channel, true), prefix + expected);
}

void TestStreamUrl::credentials_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    const QString secret = QStringLiteral("secret");
    QTest::newRow("no user: unchanged") << "rtsp://127.0.0.5/a b"
                                        << "" << secret << "rtsp://127.0.0.5/a b";
    QTest::newRow("user already typed: unchanged")
        << "rtsp://me:pw@127.0.0.5/a b"
        << "admin" << secret << "rtsp://me:pw@127.0.0.5/a b";
    QTest::newRow("added and fully encoded")
        << "rtsp://127.0.0.5/a b/ж"
        << "admin" << secret << "rtsp://admin:secret@127.0.0.5/a%20b/%D0%B6";
    QTest::newRow("user with blank") << "rtsp://127.0.0.5/"
                                     << "ad min" << secret << "rtsp://ad%20min:secret@127.0.0.5/";
    // FFmpeg sends credentials only for user information with a colon.
    QTest::newRow("empty password keeps the colon") << "rtsp://127.0.0.5/"
                                                    << "admin"
                                                    << ""
                                                    << "rtsp://admin:@127.0.0.5/";
    QTest::newRow("password as a saved registry reads back")
        << "http://127.0.0.5/video.cgi"
        << "admin" << QString() << "http://admin:@127.0.0.5/video.cgi";
    // A local file has no host to put credentials on; it must stay openable.
    QTest::newRow("local file path") << "/srv/video/cam 1.mp4"
                                     << "admin" << secret << "/srv/video/cam 1.mp4";
    QTest::newRow("file scheme") << "file:///srv/video/cam.mp4"
                                 << "admin" << secret << "file:///srv/video/cam.mp4";
}

void TestStreamUrl::credentials()
{
    QFETCH(QString, pattern);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    DeviceInfo d;
    d.vendor = QStringLiteral("custom");
    d.customMain = pattern;
    d.user = user;
    d.password = password;
    QCOMPARE(buildStreamUrl(d, 1, true), expected);
}

// Certificate trust of a TRASSIR server comes only from a TRASSIR server
// record's own flag: a custom template cannot switch the check off.
void TestStreamUrl::customTrassirTrust_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    const QString base = QStringLiteral("trassir://127.0.0.5:8080/live/1");
    QTest::newRow("trust dropped") << base + "?stream=main&video=555&trust=1"
                                   << "" << base + "?stream=main&video=555";
    QTest::newRow("first of several") << base + "?trust=1&stream=sub"
                                      << "" << base + "?stream=sub";
    QTest::newRow("every one") << base + "?trust=1&trust=1&video=555"
                               << "" << base + "?video=555";
    QTest::newRow("encoded name") << base + "?%74rust=1&video=555"
                                  << "" << base + "?video=555";
    QTest::newRow("through the password placeholder") << base + "?stream=main&x={pass}"
                                                      << "1&trust=1" << base + "?stream=main&x=1";
    QTest::newRow("no trust: untouched") << base + "?stream=main&video=555"
                                         << "" << base + "?stream=main&video=555";
    QTest::newRow("not a TRASSIR address") << "rtsp://127.0.0.5/x?trust=1"
                                           << ""
                                           << "rtsp://127.0.0.5/x?trust=1";
}

void TestStreamUrl::customTrassirTrust()
{
    QFETCH(QString, pattern);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    DeviceInfo d;
    d.vendor = QStringLiteral("custom");
    d.customMain = pattern;
    d.user.clear();
    d.password = password;
    d.trustSelfSigned = true; // only a TRASSIR server record's flag counts
    QCOMPARE(buildStreamUrl(d, 1, true), expected);

    // With the device's user added, the rule holds all the same.
    d.user = QStringLiteral("admin");
    QCOMPARE(QUrlQuery(QUrl(buildStreamUrl(d, 1, true))).hasQueryItem(QStringLiteral("trust")),
             pattern.startsWith(QLatin1String("rtsp")));
}

// The host is the user's text: a "%" in it is no placeholder of the template.
void TestStreamUrl::hostWithPercentSign_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("expected");
    QTest::newRow("rtsp profile") << "dahua"
                                  << "rtsp://cam%3:554/cam/realmonitor?channel=1&subtype=0";
    QTest::newRow("mjpeg profile") << "trendnet"
                                   << "http://cam%3:80/cgi/mjpg/mjpg.cgi";
}

void TestStreamUrl::hostWithPercentSign()
{
    QFETCH(QString, vendor);
    QFETCH(QString, expected);
    DeviceInfo d;
    d.vendor = vendor;
    d.host = QStringLiteral("cam%3");
    d.user.clear(); // the address stays as the template built it
    QCOMPARE(buildStreamUrl(d, 1, true), expected);
}

void TestStreamUrl::onvifRange()
{
    DeviceInfo d = device(QStringLiteral("onvif"));
    d.user.clear();
    d.firstChannel = 2;
    // Entry 0 now belongs to channel 2; channel 1 lies below the first channel.
    QCOMPARE(buildStreamUrl(d, 1, true), QString());
    QCOMPARE(buildStreamUrl(d, 2, true), QStringLiteral("rtsp://127.0.0.5/onvif/ch1/main"));
    // The second source has no sub address: the main one serves both.
    QCOMPARE(buildStreamUrl(d, 3, false), QStringLiteral("rtsp://127.0.0.5/onvif/ch2/main"));
    QCOMPARE(buildStreamUrl(d, 4, true), QString());
}

void TestStreamUrl::mjpegPortFallback()
{
    DeviceInfo d = device(QStringLiteral("trendnet"));
    d.user.clear();
    d.httpPort = 0;
    QCOMPARE(buildStreamUrl(d, 1, true), QStringLiteral("http://127.0.0.5:80/cgi/mjpg/mjpg.cgi"));
    DeviceInfo rtsp = device(QStringLiteral("hikvision"));
    rtsp.user.clear();
    rtsp.rtspPort = 0; // no substitute for RTSP
    QCOMPARE(buildStreamUrl(rtsp, 1, true), QStringLiteral("rtsp://127.0.0.5:0/Streaming/Channels/101"));
}

void TestStreamUrl::cameraForm()
{
    CameraInfo camera;
    camera.mainUrl = QStringLiteral("rtsp://m");
    QCOMPARE(buildStreamUrl(camera, false), QStringLiteral("rtsp://m"));
    camera.subUrl = QStringLiteral("rtsp://s");
    QCOMPARE(buildStreamUrl(camera, false), QStringLiteral("rtsp://s"));
    QCOMPARE(buildStreamUrl(camera, true), QStringLiteral("rtsp://m"));
}

void TestStreamUrl::makeChannelDropsEqualSub()
{
    for (const QString &vendor : {QStringLiteral("trendnet"), QStringLiteral("everfocus"),
                                  QStringLiteral("custom")}) {
        const CameraInfo camera = makeChannel(device(vendor), 1);
        QVERIFY2(!camera.mainUrl.isEmpty(), qPrintable(vendor));
        QVERIFY2(camera.subUrl.isEmpty(), qPrintable(vendor));
    }
    const CameraInfo hik = makeChannel(device(QStringLiteral("hikvision")), 2);
    QVERIFY(hik.subUrl.endsWith(QLatin1String("/Streaming/Channels/202")));
}

void TestStreamUrl::masked_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no password") << "rtsp://127.0.0.5:554/live" << "rtsp://127.0.0.5:554/live";
    QTest::newRow("user info")
        << "rtsp://admin:p%40ss@127.0.0.5/live" << "rtsp://admin:***@127.0.0.5/live";
    QTest::newRow("user without password")
        << "rtsp://admin@127.0.0.5/live" << "rtsp://admin@127.0.0.5/live";
    QTest::newRow("empty user name")
        << "rtsp://:p%40ss@127.0.0.5/live" << "rtsp://:***@127.0.0.5/live";
    QTest::newRow("empty user name, pseudo-address")
        << "echd://:Secret42x@127.0.0.5:80/live/1" << "echd://:***@127.0.0.5:80/live/1";
    QTest::newRow("both forms")
        << "rtsp://admin:x@127.0.0.5/user=admin&password=secret&channel=1"
        << "rtsp://admin:***@127.0.0.5/user=admin&password=***&channel=1";
    QTest::newRow("value to the end") << "http://127.0.0.5/a?password=secret"
                                      << "http://127.0.0.5/a?password=***";
    QTest::newRow("only the first value")
        << "http://127.0.0.5/a?password=one&b=2&password=two"
        << "http://127.0.0.5/a?password=***&b=2&password=two";
}

void TestStreamUrl::masked()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(maskedUrl(address), expected);
}

QTEST_APPLESS_MAIN(TestStreamUrl)
#include "tst_StreamUrl.moc"
