#include "common/BacklogListener.h"
#include "common/DescriptorLimit.h"
#include "common/SilentListener.h"
#include "core/DeviceStore.h"
#include "discovery/StatusMonitor.h"
#include "fakes/PrivateNetwork.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>


namespace {

// Timings that leave the timer out of the way: each test starts its checks
// itself unless it is about the timer.
StatusMonitor::Timings manualTimings(int connectTimeoutMs = 3000)
{
    StatusMonitor::Timings t;
    t.intervalMs = 3600 * 1000;
    t.firstCheckMs = 3600 * 1000;
    t.connectTimeoutMs = connectTimeoutMs;
    return t;
}

DeviceInfo deviceAt(const QString &id, const QString &host, int rtspPort)
{
    DeviceInfo d;
    d.id = id;
    d.name = id;
    d.host = host;
    d.rtspPort = rtspPort;
    return d;
}

// Counts the connections a loopback listener received.
struct CountingServer {
    explicit CountingServer(const QHostAddress &address)
    {
        listening = server.listen(address);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++accepted;
                s->deleteLater();
            }
        });
    }
    QTcpServer server;
    bool listening = false;
    int accepted = 0;
};

// A free loopback port with nothing listening on it.
quint16 closedPort(const QHostAddress &address)
{
    QTcpServer probe;
    probe.listen(address);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class tst_StatusMonitor : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portOf_data();
    void portOf();

    void sharedEndpointOneConnection();
    void unreachableAndEmptyHostOffline();
    void hostNamesAreLookedUp();
    void ipv6HostStaysWhole();
    void manyEndpointsWaitForFreePlaces();
    void noDevicesStartsNothing();
    void checkWhileBusyIsDropped();
    void destroyedWhileCheckingRecordsNothing();
    void silentHostTimesOut();
    void lateHandshakeWithinLimitIsOnline();
    void timerRepeatsChecks();
    void onvifCameraOnItsOwnRtspPort();
    void crowdOfUnroutableHosts();
    void descriptorsRunOut_data();
    void descriptorsRunOut();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
};

void tst_StatusMonitor::init()
{
    dir = std::make_unique<QTemporaryDir>();
    qputenv("VISTORA_CONFIG_DIR", dir->path().toUtf8());
    store = std::make_unique<DeviceStore>();
}

void tst_StatusMonitor::cleanup()
{
    store.reset();
    dir.reset();
}

void tst_StatusMonitor::portOf_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<int>("rtspPort");
    QTest::addColumn<QString>("customMain");
    QTest::addColumn<int>("expected");

    QTest::newRow("rtsp vendor") << "dahua" << 80 << 10554 << "" << 10554;
    QTest::newRow("mjpeg vendor") << "trendnet" << 8080 << 554 << "" << 8080;
    QTest::newRow("mjpeg vendor, http port 0") << "trendnet" << 0 << 554 << "" << 80;
    QTest::newRow("custom rtsps without port") << "custom" << 80 << 10554
                                               << "rtsps://cam.local/stream" << 322;
    QTest::newRow("custom rtsp without port") << "custom" << 80 << 10554 << "rtsp://cam/live" << 554;
    QTest::newRow("custom rtsp with port") << "custom" << 80 << 10554 << "rtsp://cam:8554/x" << 8554;
    QTest::newRow("custom http") << "custom" << 8000 << 10554 << "http://cam/video.cgi" << 80;
    QTest::newRow("custom https") << "custom" << 80 << 10554 << "https://cam/x" << 443;
    QTest::newRow("custom upper-case scheme") << "custom" << 80 << 10554 << "RTSPS://cam/x" << 322;
    QTest::newRow("custom trimmed") << "custom" << 80 << 10554 << "  rtsp://cam:1234/x  " << 1234;
    QTest::newRow("custom other scheme") << "custom" << 80 << 10554 << "ftp://cam/x" << 10554;
    QTest::newRow("custom no scheme") << "custom" << 80 << 10554 << "cam/live" << 10554;
    QTest::newRow("custom empty") << "custom" << 80 << 10554 << "" << 10554;
    QTest::newRow("vendor key is case-sensitive") << "Custom" << 80 << 10554 << "http://cam/x"
                                                  << 10554;
}

void tst_StatusMonitor::portOf()
{
    QFETCH(QString, vendor);
    QFETCH(int, httpPort);
    QFETCH(int, rtspPort);
    QFETCH(QString, customMain);
    QFETCH(int, expected);

    DeviceInfo d;
    d.vendor = vendor;
    d.httpPort = httpPort;
    d.rtspPort = rtspPort;
    d.customMain = customMain;
    QCOMPARE(StatusMonitor::portOf(d), expected);
}

void tst_StatusMonitor::sharedEndpointOneConnection()
{
    CountingServer server(QHostAddress(QStringLiteral("127.0.0.21")));
    QVERIFY(server.listening);
    const int port = server.server.serverPort();
    store->devices = {deviceAt("a", "127.0.0.21", port), deviceAt("b", "127.0.0.21", port)};

    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    QSignalSpy changed(store.get(), &DeviceStore::onlineChanged);
    monitor.checkNow();
    QVERIFY(monitor.isBusy());
    QTRY_VERIFY(!monitor.isBusy());

    QCOMPARE(store->online.value("a"), DeviceStore::StatusOnline);
    QCOMPARE(store->online.value("b"), DeviceStore::StatusOnline);
    QCOMPARE(changed.count(), 2);
    QTRY_COMPARE(server.accepted, 1);
    QCOMPARE(monitor.connectionsMade(), 1);
    // No connection is left open by the monitor.
    QCOMPARE(monitor.openConnections(), 0);

    // Same outcome again: the stored state does not change, nothing is signalled.
    monitor.checkNow();
    QTRY_VERIFY(!monitor.isBusy());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(monitor.connectionsMade(), 2);
}

void tst_StatusMonitor::unreachableAndEmptyHostOffline()
{
    const QHostAddress address(QStringLiteral("127.0.0.22"));
    store->devices = {deviceAt("refused", "127.0.0.22", closedPort(address)),
                      deviceAt("nohost", "", 554)};
    store->setOnline("refused", true);

    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    monitor.checkNow();
    QTRY_VERIFY(!monitor.isBusy());
    QCOMPARE(store->online.value("refused"), DeviceStore::StatusOffline);
    QCOMPARE(store->online.value("nohost"), DeviceStore::StatusOffline);
}

// Hosts given by name take the way of a lookup, beside the addresses written
// as numbers: a name that resolves to a listener is online, one that resolves
// to nothing is offline by its deadline at the latest.
void tst_StatusMonitor::hostNamesAreLookedUp()
{
    CountingServer server(QHostAddress(QStringLiteral("127.0.0.1")));
    QVERIFY(server.listening);
    const int port = server.server.serverPort();
    store->devices = {deviceAt("name", "localhost", port), deviceAt("number", "127.0.0.1", port),
                      deviceAt("unknown", "no-such-host.invalid", port)};

    StatusMonitor monitor(store.get(), nullptr, manualTimings(2000));
    monitor.checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isBusy(), 20000);
    QCOMPARE(store->online.value("name"), DeviceStore::StatusOnline);
    QCOMPARE(store->online.value("number"), DeviceStore::StatusOnline);
    QCOMPARE(store->online.value("unknown"), DeviceStore::StatusOffline);
    QCOMPARE(monitor.openConnections(), 0);
}

void tst_StatusMonitor::manyEndpointsWaitForFreePlaces()
{
    // More endpoints than may be checked at once: the rest wait, and every
    // device still gets its outcome, the last one queued included.
    const QHostAddress address(QStringLiteral("127.0.0.31"));
    CountingServer server(address);
    QVERIFY(server.listening);
    const int endpoints = StatusMonitor::maxConcurrentChecks() + 20;
    QVector<DeviceInfo> devices;
    for (int port = 1; port < endpoints; ++port)
        devices.append(deviceAt(QStringLiteral("p%1").arg(port), "127.0.0.31", port));
    // "127.0.0.31:<5 digits>" sorts after every shorter port's endpoint here,
    // so the listening one is among the last to start.
    QVERIFY(server.server.serverPort() >= 10000);
    devices.append(deviceAt("listening", "127.0.0.31", server.server.serverPort()));
    store->devices = devices;

    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    monitor.checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isBusy(), 30000);
    QCOMPARE(monitor.connectionsMade(), int(devices.size()));
    QCOMPARE(monitor.peakConnections(), StatusMonitor::maxConcurrentChecks());
    for (const DeviceInfo &d : qAsConst(devices))
        QVERIFY2(store->online.contains(d.id), qPrintable(d.id));
    QCOMPARE(store->online.value("listening"), DeviceStore::StatusOnline);
    QTRY_COMPARE(server.accepted, 1);
}

void tst_StatusMonitor::ipv6HostStaysWhole()
{
    CountingServer server(QHostAddress::LocalHostIPv6);
    if (!server.listening)
        QSKIP("no IPv6 loopback here");
    store->devices = {deviceAt("v6", "::1", server.server.serverPort())};

    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    monitor.checkNow();
    QTRY_VERIFY(!monitor.isBusy());
    QCOMPARE(store->online.value("v6"), DeviceStore::StatusOnline);
    QTRY_COMPARE(server.accepted, 1);
}

void tst_StatusMonitor::noDevicesStartsNothing()
{
    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    monitor.checkNow();
    QVERIFY(!monitor.isBusy());
    QCOMPARE(monitor.connectionsMade(), 0);

    // The next check, with a device, runs normally.
    CountingServer server(QHostAddress(QStringLiteral("127.0.0.23")));
    store->devices = {deviceAt("late", "127.0.0.23", server.server.serverPort())};
    monitor.checkNow();
    QTRY_VERIFY(!monitor.isBusy());
    QCOMPARE(store->online.value("late"), DeviceStore::StatusOnline);
}

void tst_StatusMonitor::checkWhileBusyIsDropped()
{
    SilentListener silent("127.0.0.24");
    QVERIFY(silent.ok);
    store->devices = {deviceAt("slow", "127.0.0.24", silent.port)};

    StatusMonitor monitor(store.get(), nullptr, manualTimings(400));
    monitor.checkNow();
    monitor.checkNow();
    QTRY_VERIFY(!monitor.isBusy());
    QCOMPARE(monitor.connectionsMade(), 1);
}

void tst_StatusMonitor::destroyedWhileCheckingRecordsNothing()
{
    SilentListener silent("127.0.0.28");
    QVERIFY(silent.ok);
    store->devices = {deviceAt("slow", "127.0.0.28", silent.port)};

    auto monitor = std::make_unique<StatusMonitor>(store.get(), nullptr, manualTimings());
    monitor->checkNow();
    QTRY_COMPARE(monitor->openConnections(), 1);
    monitor.reset();
    // The worker is gone with the monitor: nothing can arrive any more.
    QCoreApplication::processEvents();
    QVERIFY(!store->online.contains("slow"));
}

void tst_StatusMonitor::silentHostTimesOut()
{
    SilentListener silent("127.0.0.25");
    QVERIFY(silent.ok);
    store->devices = {deviceAt("silent", "127.0.0.25", silent.port)};
    store->setOnline("silent", true);

    StatusMonitor monitor(store.get(), nullptr, manualTimings(300));
    QSignalSpy changed(store.get(), &DeviceStore::onlineChanged);
    QElapsedTimer elapsed;
    elapsed.start();
    monitor.checkNow();
    QTRY_VERIFY(!monitor.isBusy());
    QVERIFY(elapsed.elapsed() >= 250);
    QCOMPARE(store->online.value("silent"), DeviceStore::StatusOffline);

    // The host frees its queue later: the abandoned attempt is not counted.
    silent.release();
    QTest::qWait(1500);
    QCOMPARE(store->online.value("silent"), DeviceStore::StatusOffline);
    QCOMPARE(changed.count(), 1);
}

void tst_StatusMonitor::lateHandshakeWithinLimitIsOnline()
{
    SilentListener silent("127.0.0.26");
    QVERIFY(silent.ok);
    store->devices = {deviceAt("late", "127.0.0.26", silent.port)};

    // The default limit: the handshake completes with the SYN retransmit
    // about 1 s later, well inside 3 s.
    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    monitor.checkNow();
    QTest::qWait(200);
    QVERIFY(monitor.isBusy());
    silent.release();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isBusy(), 5000);
    QCOMPARE(store->online.value("late"), DeviceStore::StatusOnline);
}

void tst_StatusMonitor::timerRepeatsChecks()
{
    auto server = std::make_unique<CountingServer>(QHostAddress(QStringLiteral("127.0.0.27")));
    const quint16 port = server->server.serverPort();
    store->devices = {deviceAt("cam", "127.0.0.27", port)};

    StatusMonitor::Timings timings;
    timings.firstCheckMs = 50;
    timings.intervalMs = 300;
    timings.connectTimeoutMs = 200;
    StatusMonitor monitor(store.get(), nullptr, timings);
    QTRY_COMPARE(store->online.value("cam"), DeviceStore::StatusOnline);

    // The device goes away; a later tick of the timer notices.
    server.reset();
    QTRY_COMPARE_WITH_TIMEOUT(store->online.value("cam"), DeviceStore::StatusOffline, 15000);
}

void tst_StatusMonitor::onvifCameraOnItsOwnRtspPort()
{
    // The camera gave its stream on a port of its own; the RTSP port field
    // still holds the default, where nothing listens.
    const QHostAddress address(QStringLiteral("127.0.0.29"));
    CountingServer stream(address);
    QVERIFY(stream.listening);
    DeviceInfo camera = deviceAt("onvif", "127.0.0.29", closedPort(address));
    camera.vendor = QStringLiteral("onvif");
    camera.onvifUris = {
        {QStringLiteral("rtsp://127.0.0.29:%1/Streaming/101").arg(stream.server.serverPort()),
         QStringLiteral("rtsp://127.0.0.29:1/Streaming/102")}};
    DeviceInfo noStreams = deviceAt("bare", "127.0.0.29", closedPort(address));
    noStreams.vendor = QStringLiteral("onvif");
    store->devices = {camera, noStreams};
    QCOMPARE(StatusMonitor::portOf(camera), int(stream.server.serverPort()));
    QCOMPARE(StatusMonitor::portOf(noStreams), noStreams.rtspPort);

    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    monitor.checkNow();
    QTRY_VERIFY(!monitor.isBusy());
    QCOMPARE(store->online.value("onvif"), DeviceStore::StatusOnline);
    QCOMPARE(store->online.value("bare"), DeviceStore::StatusOffline);
    QTRY_COMPARE(stream.accepted, 1);
}

void tst_StatusMonitor::crowdOfUnroutableHosts()
{
    // In a namespace of its own 10.0.0.0/8 has no route: every connection
    // fails inside connectToHost, one after another, tens of thousands of
    // times in a round.
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason()));
    constexpr int kDevices = 60000;
    QVector<DeviceInfo> devices;
    devices.reserve(kDevices);
    for (int i = 0; i < kDevices; ++i) {
        const QString host =
            QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 0xff).arg(i >> 8 & 0xff).arg(i & 0xff);
        devices.append(deviceAt(QStringLiteral("u%1").arg(i), host, 554));
    }
    store->devices = devices;

    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    monitor.checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isBusy(), 240000);
    QCOMPARE(monitor.connectionsMade(), kDevices);
    QCOMPARE(store->online.size(), kDevices);
    QCOMPARE(store->onlineCount(), 0);
    QCOMPARE(store->online.value("u0"), DeviceStore::StatusOffline);
    QCOMPARE(store->online.value(QStringLiteral("u%1").arg(kDevices - 1)),
             DeviceStore::StatusOffline);
}

void tst_StatusMonitor::descriptorsRunOut_data()
{
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("before"); // online before the check
    // Fewer than a round would open at once: attempts wait for places, and
    // the listening devices noted offline turn online.
    QTest::newRow("a few free") << 2 << false;
    // Nothing can be checked, which says nothing of the devices: those
    // noted online stay so.
    QTest::newRow("none free") << 0 << true;
}

// Past the open-file limit an attempt that cannot be made is no offline
// device: each device gets its real outcome, or keeps its state.
void tst_StatusMonitor::descriptorsRunOut()
{
    QFETCH(int, free);
    QFETCH(bool, before);
    constexpr int kDevices = 6;
    const QHostAddress address(QStringLiteral("127.0.0.41"));
    std::vector<std::unique_ptr<BacklogListener>> listeners;
    QVector<DeviceInfo> devices;
    for (int i = 0; i < kDevices; ++i) {
        listeners.push_back(std::make_unique<BacklogListener>(address));
        QVERIFY(listeners.back()->listening());
        devices.append(
            deviceAt(QStringLiteral("d%1").arg(i), address.toString(), listeners.back()->port));
    }
    store->devices = devices;
    StatusMonitor monitor(store.get(), nullptr, manualTimings());
    // A first round with descriptors to spare: the worker thread and its
    // event loop are set up by then, and only the round's own attempts need
    // descriptors under the limit.
    monitor.checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isBusy(), 30000);
    for (const DeviceInfo &d : qAsConst(devices))
        store->setOnline(d.id, before);
    const int madeBefore = monitor.connectionsMade();
    {
        // The round's attempts run on the worker under the limit; their
        // outcomes are recorded here once it is gone (this thread handles no
        // event meanwhile), since a sanitizer's own checks need descriptors.
        DescriptorLimit limit(free);
        QVERIFY(limit.lowered());
        monitor.checkNow();
        const QDeadlineTimer deadline(30000);
        while (
            (monitor.connectionsMade() < madeBefore + kDevices || monitor.openConnections() > 0) &&
            !deadline.hasExpired())
            QThread::msleep(5);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isBusy(), 30000);
    for (const DeviceInfo &d : qAsConst(devices))
        QCOMPARE(store->online.value(d.id), DeviceStore::StatusOnline);
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_StatusMonitor, QCoreApplication)
#include "tst_StatusMonitor.moc"
