#include "protocols/Echd.h"
#include "protocols/Everfocus.h"
#include "protocols/EverfocusCgi.h"
#include "protocols/HiChip.h"
#include "protocols/Trassir.h"
#include "protocols/Xmeye.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

namespace {

DeviceInfo server()
{
    DeviceInfo d;
    d.host = QStringLiteral("127.0.0.7");
    d.user = QStringLiteral("operator");
    d.password = QStringLiteral("a@b:c/d");
    return d;
}

} // namespace

class TestPseudoUrls : public QObject {
    Q_OBJECT
private slots:
    void trassirLive();
    void passwordSurvivesRoundTrip();
    void userInfo_data();
    void userInfo();
    void echdLive();
    void archiveAddresses();
    void serverTests();
    void everfocusLive();
    void recognisers_data();
    void recognisers();
};

void TestPseudoUrls::trassirLive()
{
    DeviceInfo d = server();
    d.httpPort = 8080;
    d.rtspPort = 555;
    d.trustSelfSigned = true;
    QCOMPARE(Trassir::liveUrl(d, 3, true),
             QStringLiteral("trassir://operator:a%40b:c%2Fd@127.0.0.7:8080/live/3"
                            "?stream=main&video=555&trust=1"));
    d.trustSelfSigned = false;
    d.httpPort = 0; // the SDK port is taken as it is, without a default
    QCOMPARE(Trassir::liveUrl(d, 1, false),
             QStringLiteral("trassir://operator:a%40b:c%2Fd@127.0.0.7:0/live/1?stream=sub&video=555"));
}

// The adapters read the pseudo-address back with QUrl: whatever the password,
// it must come out exactly as it went in.
void TestPseudoUrls::passwordSurvivesRoundTrip()
{
    for (const QString &password :
         {QStringLiteral("a@b:c/d"), QStringLiteral("100% sure"), QStringLiteral("#?&=+пароль"),
          QStringLiteral("%41%")}) {
        DeviceInfo d = server();
        d.password = password;
        for (const QString &address :
             {Trassir::liveUrl(d, 2, true), Echd::liveUrl(d, 2, true), Everfocus::liveUrl(d, 2)}) {
            const QUrl url(address, QUrl::StrictMode);
            QVERIFY2(url.isValid(), qPrintable(address));
            QCOMPARE(url.password(QUrl::FullyDecoded), password);
            QCOMPARE(url.userName(QUrl::FullyDecoded), d.user);
            QCOMPARE(url.host(), d.host);
            QCOMPARE(url.path(), QStringLiteral("/live/2"));
        }
        const QUrl hichip(HiChip::archiveUrl(d, 2, QDateTime::fromSecsSinceEpoch(0),
                                             QDateTime::fromSecsSinceEpoch(1)),
                          QUrl::StrictMode);
        QVERIFY(hichip.isValid());
        QCOMPARE(hichip.password(QUrl::FullyDecoded), password);
        QCOMPARE(hichip.path(), QStringLiteral("/archive/2"));
    }
}

void TestPseudoUrls::userInfo_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("userInfo"); // what stands between "://" and the host

    QTest::newRow("user and password") << "operator"
                                       << "a@b:c/d"
                                       << "operator:a%40b:c%2Fd@";
    // The HTTP addresses made from these go to FFmpeg, which sends
    // credentials only for user information with a colon.
    QTest::newRow("user, empty password") << "operator"
                                          << ""
                                          << "operator:@";
    QTest::newRow("user, password as a saved registry reads back")
        << "operator" << QString() << "operator:@";
    QTest::newRow("no user") << ""
                             << ""
                             << "";
    QTest::newRow("no user, a password") << ""
                                         << "k3y"
                                         << ":k3y@";
    QTest::newRow("user with delimiters") << "op er@x:y"
                                          << ""
                                          << "op%20er%40x%3Ay:@";
}

// Every pseudo-address, and the HTTP addresses the adapters build from one,
// carry the same user information.
void TestPseudoUrls::userInfo()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, userInfo);
    DeviceInfo d = server();
    d.user = user;
    d.password = password;
    d.httpPort = 8080;
    d.port = 8081;
    const QDateTime from = QDateTime::fromSecsSinceEpoch(1710403200, Qt::UTC);
    const QDateTime to = from.addSecs(3600);
    const QString everfocus = Everfocus::liveUrl(d, 1);
    const QString hichip = HiChip::archiveUrl(d, 1, from, to);
    // As the camera's playback reads its pseudo-address back.
    const QUrl hichipRead(hichip);
    const QStringList addresses{
        Trassir::liveUrl(d, 1, true),
        Echd::liveUrl(d, 1, true),
        everfocus,
        hichip,
        Xmeye::archiveUrl(d, 1, from, to),
        Everfocus::baseFromPseudo(QUrl(everfocus)),
        HiChip::baseUrl(d.host, d.port, d.user, d.password),
        HiChip::baseUrl(d.host, d.port, hichipRead.userName(QUrl::FullyDecoded),
                        hichipRead.password(QUrl::FullyDecoded)),
    };
    for (const QString &address : addresses) {
        const int authority = address.indexOf(QLatin1String("://")) + 3;
        QVERIFY2(address.mid(authority).startsWith(userInfo + d.host), qPrintable(address));
    }
}

void TestPseudoUrls::echdLive()
{
    DeviceInfo d = server();
    d.httpPort = 0;
    QCOMPARE(Echd::liveUrl(d, 4, true),
             QStringLiteral("echd://operator:a%40b:c%2Fd@127.0.0.7:80/live/4"));
    d.httpPort = 8081;
    QCOMPARE(Echd::liveUrl(d, 4, false),
             QStringLiteral("echd://operator:a%40b:c%2Fd@127.0.0.7:8081/live/4?stream=sub"));
}

// "from" and "to" in seconds since the epoch; TRASSIR adds its video port
// and the record's trust after them.
void TestPseudoUrls::archiveAddresses()
{
    DeviceInfo d = server();
    d.httpPort = 8080;
    d.rtspPort = 554;
    const QDateTime from = QDateTime::fromSecsSinceEpoch(1710403200, Qt::UTC);
    const QDateTime to = from.addSecs(3600);
    d.trustSelfSigned = true;
    QCOMPARE(Trassir::archiveUrl(d, 2, from, to),
             QStringLiteral("trassir://operator:a%40b:c%2Fd@127.0.0.7:8080/archive/2"
                            "?from=1710403200&to=1710406800&video=554&trust=1"));
    d.trustSelfSigned = false;
    QCOMPARE(Trassir::archiveUrl(d, 2, from.toLocalTime(), to),
             QStringLiteral("trassir://operator:a%40b:c%2Fd@127.0.0.7:8080/archive/2"
                            "?from=1710403200&to=1710406800&video=554"));
    d.httpPort = 0;
    QCOMPARE(Echd::archiveUrl(d, 5, from, to),
             QStringLiteral("echd://operator:a%40b:c%2Fd@127.0.0.7:80/archive/5"
                            "?from=1710403200&to=1710406800"));

    // CamHi: the device's port, 80 below 1; fractions of a second dropped.
    d.port = 0;
    QCOMPARE(HiChip::archiveUrl(d, 1, from.addMSecs(999), to.addMSecs(500)),
             QStringLiteral("hichip://operator:a%40b:c%2Fd@127.0.0.7:80/archive/1"
                            "?from=1710403200&to=1710406800"));
    d.port = -5;
    QCOMPARE(HiChip::webPort(d), 80);
    d.port = 8081;
    QCOMPARE(HiChip::webPort(d), 8081);
    QCOMPARE(HiChip::archiveUrl(d, 2, from, to),
             QStringLiteral("hichip://operator:a%40b:c%2Fd@127.0.0.7:8081/archive/2"
                            "?from=1710403200&to=1710406800"));
}

void TestPseudoUrls::serverTests()
{
    DeviceInfo d = server();
    for (const QString &vendor : {QStringLiteral("trassir_server"), QStringLiteral("echd"),
                                  QStringLiteral("trassir"), QStringLiteral("ECHD")}) {
        d.vendor = vendor;
        QCOMPARE(Trassir::isServer(d), vendor == QLatin1String("trassir_server"));
        QCOMPARE(Echd::isServer(d), vendor == QLatin1String("echd"));
    }
}

void TestPseudoUrls::everfocusLive()
{
    DeviceInfo d = server();
    d.port = -1;
    QCOMPARE(Everfocus::liveUrl(d, 16),
             QStringLiteral("everfocus://operator:a%40b:c%2Fd@127.0.0.7:37777/live/16"));
    d.port = 4000;
    QCOMPARE(Everfocus::liveUrl(d, 1),
             QStringLiteral("everfocus://operator:a%40b:c%2Fd@127.0.0.7:4000/live/1"));
}

void TestPseudoUrls::recognisers_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("trassir");
    QTest::addColumn<bool>("echd");
    QTest::addColumn<bool>("everfocus");
    QTest::addColumn<bool>("everfocusLive");
    QTest::addColumn<bool>("xmeye");
    QTest::addColumn<bool>("hichip");
    QTest::newRow("trassir") << "trassir://h:8080/live/1" << true << false << false << false
                             << false << false;
    QTest::newRow("echd counts as trassir") << "echd://h/live/1" << true << true << false
                                            << false << false << false;
    QTest::newRow("everfocus live") << "everfocus://u:p@h:37777/live/2" << false << false << true
                                    << true << false << false;
    QTest::newRow("everfocus archive") << "everfocus://h/archive/2?from=1&to=2" << false << false
                                       << true << false << false << false;
    QTest::newRow("everfocus capitals") << "EVERFOCUS://h/live/2" << false << false << false
                                        << false << false << false;
    QTest::newRow("xmeye") << "xmeye://h/1" << false << false << false << false << true << false;
    QTest::newRow("xmeye capitals") << "XMEYE://h/1" << false << false << false << false << false
                                    << false;
    QTest::newRow("hichip") << "hichip://h/x" << false << false << false << false << false << true;
    QTest::newRow("rtsp") << "rtsp://h/live/1" << false << false << false << false << false
                          << false;
}

void TestPseudoUrls::recognisers()
{
    QFETCH(QString, url);
    QFETCH(bool, trassir);
    QFETCH(bool, echd);
    QFETCH(bool, everfocus);
    QFETCH(bool, everfocusLive);
    QFETCH(bool, xmeye);
    QFETCH(bool, hichip);
    QCOMPARE(Trassir::isPseudo(url), trassir);
    QCOMPARE(Echd::isPseudo(url), echd);
    QCOMPARE(Everfocus::isPseudo(url), everfocus);
    QCOMPARE(Everfocus::isLivePseudo(url), everfocusLive);
    QCOMPARE(Xmeye::isPseudo(url), xmeye);
    QCOMPARE(HiChip::isPseudo(url), hichip);
}

QTEST_APPLESS_MAIN(TestPseudoUrls)
#include "tst_PseudoUrls.moc"
