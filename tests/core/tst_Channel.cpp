#include "core/Channel.h"
#include "core/ChannelRange.h"

#include <QtTest>

#include <limits>

class TestChannel : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void idRoundTrip();
    void names_data();
    void names();
    void makeChannelFields();
    void clampCounts_data();
    void clampCounts();
    void rangeWithoutOverflow();
};

void TestChannel::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("channel");
    QTest::newRow("plain") << "1a2b3c4d-5e6f/2" << true << "1a2b3c4d-5e6f" << 2;
    QTest::newRow("zero") << "dev/0" << true << "dev" << 0;
    QTest::newRow("negative") << "dev/-3" << true << "dev" << -3;
    QTest::newRow("two slashes: last one splits") << "a/b/7" << true << "a/b" << 7;
    QTest::newRow("no slash") << "dev7" << false << "" << 0;
    QTest::newRow("slash first") << "/7" << false << "" << 0;
    QTest::newRow("slash last") << "dev/" << false << "" << 0;
    QTest::newRow("tail not a number") << "dev/x1" << false << "" << 0;
    QTest::newRow("tail with junk") << "dev/1x" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

void TestChannel::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, device);
    QFETCH(int, channel);
    QString outDevice = QStringLiteral("untouched");
    int outChannel = 99;
    QCOMPARE(parseChannelId(text, &outDevice, &outChannel), ok);
    QCOMPARE(outDevice, ok ? device : QStringLiteral("untouched"));
    QCOMPARE(outChannel, ok ? channel : 99);
}

void TestChannel::idRoundTrip()
{
    QCOMPARE(channelId(QStringLiteral("1a2b3c4d-5e6f"), 2), QStringLiteral("1a2b3c4d-5e6f/2"));
    QCOMPARE(channelId(QStringLiteral("d"), -1), QStringLiteral("d/-1"));
    // An empty device id gives a leading slash, which does not parse back.
    const QString orphan = channelId(QString(), 4);
    QCOMPARE(orphan, QStringLiteral("/4"));
    QString device;
    int channel = 0;
    QVERIFY(!parseChannelId(orphan, &device, &channel));
}

void TestChannel::names_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    const QString store = QStringLiteral("Склад");
    const QString none;
    QTest::newRow("alias wins, trimmed")
        << store << 4 << 2 << QStringLiteral("  Вход ") << QStringLiteral("Cam 2")
        << QStringLiteral("Вход") << QStringLiteral("Вход");
    QTest::newRow("blank alias: reported name")
        << store << 4 << 2 << QStringLiteral("   ") << QStringLiteral(" Cam 2 ")
        << QStringLiteral("Cam 2") << QStringLiteral("Cam 2");
    QTest::newRow("nothing, one channel: device name")
        << store << 1 << 7 << none << none << none << store;
    QTest::newRow("nothing, four channels")
        << store << 4 << 3 << none << none << none << QStringLiteral("Склад — Канал 3");
    QTest::newRow("zero channels counts as one")
        << store << 0 << 3 << none << none << none << store;
    // A user's text is taken as it is, never as a placeholder.
    QTest::newRow("placeholder in the device name")
        << QStringLiteral("Склад %2") << 4 << 3 << none << none << none
        << QStringLiteral("Склад %2 — Канал 3");
    QTest::newRow("placeholder %1 in the device name")
        << QStringLiteral("%1%2") << 4 << 3 << none << none << none
        << QStringLiteral("%1%2 — Канал 3");
}

void TestChannel::names()
{
    QFETCH(QString, device);
    QFETCH(int, channels);
    QFETCH(int, channel);
    QFETCH(QString, alias);
    QFETCH(QString, reported);
    QFETCH(QString, title);
    QFETCH(QString, name);
    DeviceInfo d;
    d.name = device;
    d.channels = channels;
    if (!alias.isEmpty())
        d.channelAliases.insert(channel, alias);
    if (!reported.isEmpty())
        d.channelNames.insert(channel, reported);
    QCOMPARE(channelTitle(d, channel), title);
    QCOMPARE(channelName(d, channel), name);
}

void TestChannel::makeChannelFields()
{
    DeviceInfo d;
    d.id = QStringLiteral("abcd1234-0001");
    d.name = QStringLiteral("NVR");
    d.vendor = QStringLiteral("hikvision");
    d.host = QStringLiteral("127.0.0.9");
    d.user.clear();
    d.channels = 8;
    d.tcp = false;
    // Channel 20 is outside the device's range; makeChannel does not check.
    const CameraInfo camera = makeChannel(d, 20);
    QCOMPARE(camera.id, QStringLiteral("abcd1234-0001/20"));
    QCOMPARE(camera.deviceId, d.id);
    QCOMPARE(camera.channel, 20);
    QCOMPARE(camera.name, QStringLiteral("NVR — Канал 20"));
    QCOMPARE(camera.mainUrl, QStringLiteral("rtsp://127.0.0.9:554/Streaming/Channels/2001"));
    QCOMPARE(camera.subUrl, QStringLiteral("rtsp://127.0.0.9:554/Streaming/Channels/2002"));
    QCOMPARE(camera.tcp, false);
}

void TestChannel::clampCounts_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("clampedChannels");
    QTest::addColumn<int>("clampedFirst");
    QTest::newRow("in range") << 16 << 1 << 16 << 1;
    QTest::newRow("zero-based") << 4 << 0 << 4 << 0;
    QTest::newRow("no channels") << 0 << 1 << 1 << 1;
    QTest::newRow("negative") << -5 << -2 << 1 << 0;
    QTest::newRow("huge") << std::numeric_limits<int>::max() << std::numeric_limits<int>::max()
                          << 1024 << 1024;
    QTest::newRow("bounds") << 1024 << 1024 << 1024 << 1024;
}

void TestChannel::clampCounts()
{
    QFETCH(int, channels);
    QFETCH(int, first);
    QFETCH(int, clampedChannels);
    QFETCH(int, clampedFirst);
    DeviceInfo d;
    d.channels = channels;
    d.firstChannel = first;
    clampChannelCounts(d);
    QCOMPARE(d.channels, clampedChannels);
    QCOMPARE(d.firstChannel, clampedFirst);
}

void TestChannel::rangeWithoutOverflow()
{
    DeviceInfo d;
    d.firstChannel = 1;
    d.channels = 4;
    QCOMPARE(lastChannel(d), 4);
    QVERIFY(hasChannel(d, 1));
    QVERIFY(hasChannel(d, 4));
    QVERIFY(!hasChannel(d, 0));
    QVERIFY(!hasChannel(d, 5));

    // Unclamped values from a hostile source must not wrap around.
    d.firstChannel = std::numeric_limits<int>::max() - 1;
    d.channels = 10;
    QCOMPARE(lastChannel(d), std::numeric_limits<int>::max());
    QVERIFY(hasChannel(d, std::numeric_limits<int>::max()));
    QVERIFY(!hasChannel(d, std::numeric_limits<int>::min()));
}

QTEST_APPLESS_MAIN(TestChannel)
#include "tst_Channel.moc"
