#include "common/OffThread.h"
#include "fakes/FakeXmeyeRecorder.h"
#include "protocols/Xmeye.h"

#include <QtTest>

#include <climits>

namespace {

constexpr int kWaitMs = 60000;
const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("123456");
const QString kPasswordHash = QStringLiteral("nTBCS19C"); // worked out from the MD5 by hand
const QDate kDay(2024, 3, 5);
const char kFmt[] = "yyyy-MM-dd HH:mm:ss";

// count files on kDay, every ten minutes, five minutes long.
QVector<FakeXmeyeRecorder::File> dayFiles(int count)
{
    QVector<FakeXmeyeRecorder::File> files;
    for (int i = 0; i < count; ++i) {
        const QDateTime begin = QDateTime(kDay, QTime(0, 0)).addSecs(i * 600);
        files.append({QStringLiteral("/idea0/%1.h264").arg(i), begin.toString(kFmt),
                      begin.addSecs(300).toString(kFmt)});
    }
    return files;
}

} // namespace

// Identification and the recorded day against the fake recorder: the facts
// and their fallbacks, the paging of the file list and its limits, and the
// archive address.
class tst_XmeyeProbe : public QObject {
    Q_OBJECT

private slots:
    void init();
    void probe_data();
    void probe();
    void probeRefusedLogin();
    void probeOfATricklingRecorder();
    void probeCancelled();
    void recordedDay_data();
    void recordedDay();
    void droppedEntriesAreRemembered();
    void recordedDayLoginFails();
    void cancelBetweenPages();
    void archiveUrl_data();
    void archiveUrl();

private:
    DeviceInfo device() const;
    std::unique_ptr<FakeXmeyeRecorder> fake;
};

void tst_XmeyeProbe::init()
{
    fake = std::make_unique<FakeXmeyeRecorder>();
    fake->user = kUser;
    fake->passwordHash = kPasswordHash;
    QVERIFY(fake->listen());
}

DeviceInfo tst_XmeyeProbe::device() const
{
    DeviceInfo d;
    d.vendor = QStringLiteral("xiongmai");
    d.host = QStringLiteral("127.0.0.1");
    d.port = fake->port();
    d.user = kUser;
    d.password = kPassword;
    return d;
}

void tst_XmeyeProbe::probe_data()
{
    QTest::addColumn<QJsonObject>("login");
    QTest::addColumn<QJsonObject>("system");
    QTest::addColumn<QJsonArray>("titles");
    QTest::addColumn<int>("refused"); // "Ret" of SystemInfo and ChannelTitle
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("names");

    const QJsonObject system{{"HardWare", "HI3521D_NVR"},
                             {"DeviceModel", "NBD6808"},
                             {"SerialNo", "abc123"},
                             {"SoftWareVersion", "V4.02.R11"}};
    const QJsonArray four{"Вход", "Двор", "", "Склад"};
    QTest::newRow("everything reported; the spaced type wins")
        << QJsonObject{{"ChannelNum", 4}, {"DeviceType ", "NVR"}, {"DeviceType", "IPC"}} << system
        << four << 100 << "NVR"
        << "NBD6808" << 4 << QStringList{"Вход", "Двор", "", "Склад"};
    QTest::newRow("plain type; no model: the hardware")
        << QJsonObject{{"ChannelNum", 1}, {"DeviceType", "IPC"}}
        << QJsonObject{{"HardWare", "HI3516EV300"}} << QJsonArray{} << 100 << "IPC"
        << "HI3516EV300" << 1 << QStringList{};
    QTest::newRow("no ChannelNum: VideoInChannel + DigChannel")
        << QJsonObject{{"ChannelNum", 0}} << QJsonObject{{"VideoInChannel", 4}, {"DigChannel", 0}}
        << QJsonArray{} << 100 << ""
        << "" << 4 << QStringList{};
    QTest::newRow("no count anywhere: the titles")
        << QJsonObject{} << QJsonObject{} << QJsonArray{"a", "b", "c"} << 100 << ""
        << "" << 3 << QStringList{"a", "b", "c"};
    QTest::newRow("nothing at all: one channel")
        << QJsonObject{} << QJsonObject{} << QJsonArray{} << 100 << ""
        << "" << 1 << QStringList{};
    QTest::newRow("refused answers are still read")
        << QJsonObject{} << system << QJsonArray{"x", "y"} << 105 << ""
        << "NBD6808" << 2 << QStringList{"x", "y"};
    QTest::newRow("a title that is no string is empty")
        << QJsonObject{{"ChannelNum", 2}} << QJsonObject{} << QJsonArray{7, "b"} << 100 << ""
        << "" << 2 << QStringList{"", "b"};
    QTest::newRow("huge counts do not overflow")
        << QJsonObject{} << QJsonObject{{"VideoInChannel", INT_MAX}, {"DigChannel", INT_MAX}}
        << QJsonArray{} << 100 << ""
        << "" << INT_MAX << QStringList{};
}

void tst_XmeyeProbe::probe()
{
    QFETCH(QJsonObject, login);
    QFETCH(QJsonObject, system);
    QFETCH(QJsonArray, titles);
    QFETCH(int, refused);
    fake->loginFacts = login;
    fake->systemInfo = system;
    fake->titles = titles;
    fake->systemInfoRet = refused;
    fake->titleRet = refused;
    Xmeye::Info info;
    runOffThread([&] { info = Xmeye::probe("127.0.0.1", fake->port(), kUser, kPassword); },
                 kWaitMs);
    QVERIFY2(info.ok, qPrintable(info.error));
    QVERIFY(info.error.isEmpty());
    QTEST(info.deviceType, "type");
    QTEST(info.model, "model");
    QTEST(info.channels, "channels");
    QTEST(info.titles, "names");
    QCOMPARE(info.hardware, system.value("HardWare").toString());
    QCOMPARE(info.serial, system.value("SerialNo").toString());
    QCOMPARE(info.firmware, system.value("SoftWareVersion").toString());
    // The requests after the login carry the session.
    QCOMPARE(fake->messages(1020).size(), 1);
    QCOMPARE(fake->messages(1048).value(0).json,
             (QJsonObject{{"Name", "ChannelTitle"}, {"SessionID", "0x0000001A"}}));
    QTRY_COMPARE(fake->openConnections(), 0);
}

void tst_XmeyeProbe::probeRefusedLogin()
{
    Xmeye::Info info;
    runOffThread([&] { info = Xmeye::probe("127.0.0.1", fake->port(), kUser, "wrong"); }, kWaitMs);
    QVERIFY(!info.ok);
    QCOMPARE(info.error, QStringLiteral("XMeye: неверный пароль"));
    QCOMPARE(fake->messages().size(), 1);
}

// A login answer that announces a megabyte and sends a byte every 200 ms:
// the probe gives up at the login's deadline like at a silent device.
void tst_XmeyeProbe::probeOfATricklingRecorder()
{
    fake->fault = FakeXmeyeRecorder::Fault::SlowDrip;
    fake->faultOn = 1000;
    fake->padReplyTo = 1024 * 1024;
    fake->dripMs = 200;
    std::atomic<bool> stop{false};
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&stop] { stop = true; });
    watchdog.start(3 * Xmeye::kCommandTimeoutMs);
    Xmeye::Info info;
    runOffThread([&] { info = Xmeye::probe("127.0.0.1", fake->port(), kUser, kPassword, &stop); },
                 kWaitMs);
    QVERIFY2(!stop, "the probe ran past the login's deadline");
    QVERIFY(!info.ok);
    QCOMPARE(info.error, QStringLiteral("XMeye: нет ответа"));
    QCOMPARE(fake->messages().size(), 1);
}

// The caller's flag ends a probe long before any deadline would.
void tst_XmeyeProbe::probeCancelled()
{
    fake->fault = FakeXmeyeRecorder::Fault::SlowDrip;
    fake->faultOn = 1000;
    fake->padReplyTo = 1024 * 1024;
    fake->dripMs = 200;
    std::atomic<bool> cancel{false};
    const QMetaObject::Connection asked =
        connect(fake.get(), &FakeXmeyeRecorder::received, this, [&cancel] { cancel = true; });
    Xmeye::Info info;
    QElapsedTimer clock;
    clock.start();
    runOffThread([&] { info = Xmeye::probe("127.0.0.1", fake->port(), kUser, kPassword, &cancel); },
                 kWaitMs);
    disconnect(asked);
    QVERIFY(!info.ok);
    QVERIFY2(clock.elapsed() < Xmeye::kCommandTimeoutMs / 2, "the cancel flag was not seen");
}

void tst_XmeyeProbe::recordedDay_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<int>("ret");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("intervals");
    QTest::newRow("63 files: one page") << 63 << false << 100 << 1 << 63;
    QTest::newRow("64 files: a second page brings nothing new") << 64 << false << 100 << 2 << 64;
    QTest::newRow("130 files: three pages") << 130 << false << 100 << 3 << 130;
    QTest::newRow("an endless device stops at 40 requests") << 0 << true << 100 << 40 << 40 * 64;
    QTest::newRow("a failing first page: nothing, no text") << 10 << false << 107 << 1 << 0;
}

void tst_XmeyeProbe::recordedDay()
{
    QFETCH(int, files);
    QFETCH(bool, endless);
    QFETCH(int, ret);
    fake->files = dayFiles(files);
    fake->endless = endless;
    fake->fileQueryRet = ret;
    QString error = QStringLiteral("untouched");
    QVector<QPair<QDateTime, QDateTime>> found;
    runOffThread([&] { found = Xmeye::recordedDay(device(), 3, kDay, &error, nullptr); }, kWaitMs);
    QCOMPARE(error, QStringLiteral("untouched"));
    const QVector<FakeXmeyeRecorder::Message> queries = fake->messages(1440);
    QTEST(int(queries.size()), "requests");
    QTEST(int(found.size()), "intervals");
    const QJsonObject first = queries.value(0).json;
    QCOMPARE(first.value("Name").toString(), QStringLiteral("OPFileQuery"));
    QCOMPARE(first.value("OPFileQuery").toObject(),
             (QJsonObject{{"BeginTime", "2024-03-05 00:00:00"},
                          {"Channel", 2},
                          {"DriverTypeMask", "0x0000FFFF"},
                          {"EndTime", "2024-03-05 23:59:59"},
                          {"Event", "*"},
                          {"StreamType", "0x00000000"},
                          {"Type", "h264"}}));
    if (queries.size() > 1) {
        // The next page starts at the last file listed.
        QCOMPARE(queries[1].json.value("OPFileQuery").toObject().value("BeginTime").toString(),
                 endless ? QStringLiteral("2024-03-05 00:01:03") : fake->files.at(63).begin);
    }
    if (!endless && ret == 100) {
        for (int i = 0; i < found.size(); ++i) {
            QCOMPARE(found[i].first, QDateTime::fromString(fake->files.at(i).begin, kFmt));
            QCOMPARE(found[i].second, QDateTime::fromString(fake->files.at(i).end, kFmt));
        }
    }
}

void tst_XmeyeProbe::droppedEntriesAreRemembered()
{
    // 64 files of which the last has no readable end: the second page lists
    // that file again and must not count it as new.
    fake->files = dayFiles(64);
    fake->files[63].end = QStringLiteral("never");
    fake->files[10].end = fake->files[10].begin; // not after its begin
    QString error;
    QVector<QPair<QDateTime, QDateTime>> found;
    runOffThread([&] { found = Xmeye::recordedDay(device(), 1, kDay, &error, nullptr); }, kWaitMs);
    QVERIFY(error.isEmpty());
    QCOMPARE(found.size(), 62);
    QCOMPARE(fake->messages(1440).size(), 2);
}

void tst_XmeyeProbe::recordedDayLoginFails()
{
    DeviceInfo d = device();
    d.password = QStringLiteral("wrong");
    QString error;
    QVector<QPair<QDateTime, QDateTime>> found;
    runOffThread([&] { found = Xmeye::recordedDay(d, 1, kDay, &error, nullptr); }, kWaitMs);
    QVERIFY(found.isEmpty());
    QCOMPARE(error, QStringLiteral("XMeye: неверный пароль"));
}

void tst_XmeyeProbe::cancelBetweenPages()
{
    fake->endless = true;
    std::atomic<bool> cancel{false};
    connect(fake.get(), &FakeXmeyeRecorder::received, this,
            [&cancel](const FakeXmeyeRecorder::Message &message) {
                if (message.id == 1440)
                    cancel = true;
            });
    QString error;
    runOffThread([&] { Xmeye::recordedDay(device(), 1, kDay, &error, &cancel); }, kWaitMs);
    QCOMPARE(fake->messages(1440).size(), 1);
    QVERIFY(error.isEmpty());
}

void tst_XmeyeProbe::archiveUrl_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("url");
    QTest::newRow("port 0 is 34567")
        << 0 << "pw"
        << "xmeye://admin:pw@127.0.0.5:34567/archive/2?from=FROM&to=TO";
    QTest::newRow("own port, password encoded")
        << 9000 << "p@ss:w/rd"
        << "xmeye://admin:p%40ss:w%2Frd@127.0.0.5:9000/archive/2?from=FROM&to=TO";
}

void tst_XmeyeProbe::archiveUrl()
{
    QFETCH(int, port);
    QFETCH(QString, password);
    QFETCH(QString, url);
    DeviceInfo d;
    d.host = QStringLiteral("127.0.0.5");
    d.port = port;
    d.user = kUser;
    d.password = password;
    const QDateTime from = QDateTime(kDay, QTime(10, 0));
    const QDateTime to = from.addSecs(3600);
    const QString made = Xmeye::archiveUrl(d, 2, from, to);
    QCOMPARE(made, url.replace("FROM", QString::number(from.toSecsSinceEpoch()))
                       .replace("TO", QString::number(to.toSecsSinceEpoch())));
    QVERIFY(Xmeye::isPseudo(made));
    // The password survives the round trip.
    QCOMPARE(QUrl(made).password(QUrl::FullyDecoded), password);
}

QTEST_GUILESS_MAIN(tst_XmeyeProbe)
#include "tst_XmeyeProbe.moc"
