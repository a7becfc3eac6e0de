#include "common/BacklogListener.h"
#include "common/DescriptorLimit.h"
#include "common/SilentListener.h"
#include "discovery/PortScanner.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 60000;
// Long enough never to fire under load where a test expects a connection.
constexpr int kPatientTimeoutMs = 60000;
// Short, where a test wants the time-out to decide.
constexpr int kShortTimeoutMs = 300;

// Hosts of this suite on the shared loopback.
QString host(int n)
{
    return QStringLiteral("127.0.29.%1").arg(n);
}

// A free port on 127.0.0.1 with nothing listening on it.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Listeners opened for a test; they accept and drop.
struct Listeners {
    bool open(const QString &address, int port)
    {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress(address), quint16(port)))
            return false;
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(),
                         [s = server.get()] {
                             while (QTcpSocket *c = s->nextPendingConnection())
                                 c->deleteLater();
                         });
        servers.push_back(std::move(server));
        return true;
    }
    std::vector<std::unique_ptr<QTcpServer>> servers;
};

QList<int> portsOf(const QSignalSpy &spy, const QString &host)
{
    for (const QList<QVariant> &args : spy)
        if (args.at(0).toString() == host)
            return args.at(1).value<QList<int>>();
    return {};
}

QStringList hostsOf(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &args : spy)
        list.append(args.at(0).toString());
    return list;
}

} // namespace

// The connection scanner: what it reports and counts, in which order, how it
// stops, and that a new scan is not disturbed by the one before it.
class tst_PortScanner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void reportsOpenPortsAndCounts();
    void progressEvery64AndAtTheEnd();
    void portsInTheOrderTheyOpened();
    void lateHandshakeCountsAsClosed();
    void emptyListsFinishAtOnce_data();
    void emptyListsFinishAtOnce();
    void repeatedHostScannedOnce();
    void stopEndsOpenConnections();
    void newStartDropsTheEarlierScan();
    void namesAreLookedUp_data();
    void namesAreLookedUp();
    void descriptorsRunOut_data();
    void descriptorsRunOut();
};

void tst_PortScanner::initTestCase()
{
    qRegisterMetaType<QList<int>>();
}

void tst_PortScanner::reportsOpenPortsAndCounts()
{
    QList<int> ports;
    for (int i = 0; i < 7; ++i)
        ports.append(freePort());
    Listeners listeners;
    QVERIFY(listeners.open(host(10), ports[1]));
    QVERIFY(listeners.open(host(10), ports[5]));
    QVERIFY(listeners.open(host(12), ports[6]));

    PortScanner scanner;
    QSignalSpy hostDone(&scanner, &PortScanner::hostDone);
    QSignalSpy progress(&scanner, &PortScanner::progress);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    scanner.start({host(10), host(11), host(12)}, ports, kPatientTimeoutMs, 384);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);

    QCOMPARE(hostDone.size(), 2);
    const QStringList reported = hostsOf(hostDone);
    QCOMPARE(QSet<QString>(reported.begin(), reported.end()), (QSet<QString>{host(10), host(12)}));
    QList<int> first = portsOf(hostDone, host(10));
    std::sort(first.begin(), first.end());
    QList<int> expected{ports[1], ports[5]};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(first, expected);
    QCOMPARE(portsOf(hostDone, host(12)), QList<int>{ports[6]});
    // 21 connections: one progress, at the end.
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0), (QList<QVariant>{21, 21}));
}

void tst_PortScanner::progressEvery64AndAtTheEnd()
{
    QStringList hosts;
    for (int i = 1; i <= 70; ++i)
        hosts.append(host(100 + i));
    PortScanner scanner;
    QSignalSpy progress(&scanner, &PortScanner::progress);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    scanner.start(hosts, {freePort(), freePort()}, kPatientTimeoutMs, 16);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    QCOMPARE(progress.size(), 3);
    QCOMPARE(progress.at(0), (QList<QVariant>{64, 140}));
    QCOMPARE(progress.at(1), (QList<QVariant>{128, 140}));
    QCOMPARE(progress.at(2), (QList<QVariant>{140, 140}));
}

void tst_PortScanner::portsInTheOrderTheyOpened()
{
    // The first port of the list completes its handshake only once released,
    // after the second one has opened.
    SilentListener slow("127.0.29.20");
    QVERIFY(slow.ok);
    const int quick = freePort();
    Listeners listeners;
    QVERIFY(listeners.open(host(20), quick));

    PortScanner scanner;
    QSignalSpy hostDone(&scanner, &PortScanner::hostDone);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    QSignalSpy progress(&scanner, &PortScanner::progress);
    scanner.start({host(20)}, {slow.port, quick}, kPatientTimeoutMs, 384);
    // Let the quick connection complete first: the scan cannot finish yet.
    QTest::qWait(200);
    QVERIFY(finished.isEmpty());
    slow.release();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    QCOMPARE(hostDone.size(), 1);
    QCOMPARE(portsOf(hostDone, host(20)), (QList<int>{quick, slow.port}));
}

void tst_PortScanner::lateHandshakeCountsAsClosed()
{
    SilentListener slow("127.0.29.21");
    QVERIFY(slow.ok);
    PortScanner scanner;
    QSignalSpy hostDone(&scanner, &PortScanner::hostDone);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    scanner.start({host(21)}, {slow.port}, kShortTimeoutMs, 384);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    // The handshake may now complete; it belongs to no connection any more.
    slow.release();
    QTest::qWait(100);
    QCOMPARE(hostDone.size(), 0);
    QCOMPARE(finished.size(), 1);
}

void tst_PortScanner::emptyListsFinishAtOnce_data()
{
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QList<int>>("ports");
    QTest::newRow("no hosts") << QStringList() << QList<int>{80};
    QTest::newRow("no ports") << QStringList{host(30)} << QList<int>();
}

void tst_PortScanner::emptyListsFinishAtOnce()
{
    QFETCH(QStringList, hosts);
    QFETCH(QList<int>, ports);
    PortScanner scanner;
    QSignalSpy finished(&scanner, &PortScanner::finished);
    QSignalSpy progress(&scanner, &PortScanner::progress);
    scanner.start(hosts, ports, kShortTimeoutMs, 384);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(progress.size(), 0);
}

void tst_PortScanner::repeatedHostScannedOnce()
{
    const int port = freePort();
    Listeners listeners;
    QVERIFY(listeners.open(host(31), port));
    PortScanner scanner;
    QSignalSpy hostDone(&scanner, &PortScanner::hostDone);
    QSignalSpy progress(&scanner, &PortScanner::progress);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    scanner.start({host(31), host(32), host(31)}, {port, freePort()}, kPatientTimeoutMs, 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    QCOMPARE(hostsOf(hostDone), QStringList{host(31)});
    QCOMPARE(portsOf(hostDone, host(31)), QList<int>{port});
    QCOMPARE(progress.last(), (QList<QVariant>{4, 4}));
}

void tst_PortScanner::stopEndsOpenConnections()
{
    // One connection at a time: the first hangs, so the hosts after it are
    // not started when the scan stops.
    SilentListener slow("127.0.29.40");
    QVERIFY(slow.ok);
    Listeners listeners;
    QVERIFY(listeners.open(host(41), slow.port));
    PortScanner scanner;
    QSignalSpy hostDone(&scanner, &PortScanner::hostDone);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    scanner.start({host(40), host(41)}, {slow.port}, kPatientTimeoutMs, 1);
    scanner.stop();
    QVERIFY(finished.isEmpty());
    slow.release();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    // The open connection still ends and reports; the stopped host never does.
    QCOMPARE(hostsOf(hostDone), QStringList{host(40)});
    QTest::qWait(100);
    QCOMPARE(finished.size(), 1);
}

void tst_PortScanner::newStartDropsTheEarlierScan()
{
    SilentListener slow("127.0.29.50");
    QVERIFY(slow.ok);
    const int port = freePort();
    Listeners listeners;
    QVERIFY(listeners.open(host(51), port));

    PortScanner scanner;
    QSignalSpy hostDone(&scanner, &PortScanner::hostDone);
    QSignalSpy progress(&scanner, &PortScanner::progress);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    scanner.start({host(50), host(52)}, {slow.port}, kPatientTimeoutMs, 1);
    scanner.stop();
    // Started again within the earlier connection's time-out.
    scanner.start({host(51)}, {port}, kPatientTimeoutMs, 384);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    QCOMPARE(hostsOf(hostDone), QStringList{host(51)});
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0), (QList<QVariant>{1, 1}));

    // The earlier connection could complete now; it is gone and counts nowhere.
    slow.release();
    QTest::qWait(100);
    QCOMPARE(hostDone.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(progress.size(), 1);
}

void tst_PortScanner::namesAreLookedUp_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("open");
    // Whichever of its addresses the resolver gives first, the one that
    // listens answers.
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("a name nobody has") << "no-such-host.invalid" << false;
}

void tst_PortScanner::namesAreLookedUp()
{
    QFETCH(QString, name);
    QFETCH(bool, open);
    const int port = freePort();
    Listeners listeners;
    QVERIFY(listeners.open(QStringLiteral("127.0.0.1"), port));
    PortScanner scanner;
    QSignalSpy hostDone(&scanner, &PortScanner::hostDone);
    QSignalSpy progress(&scanner, &PortScanner::progress);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    scanner.start({name}, {port}, open ? kPatientTimeoutMs : kShortTimeoutMs, 384);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    QCOMPARE(hostsOf(hostDone), open ? QStringList{name} : QStringList());
    if (open)
        QCOMPARE(portsOf(hostDone, name), QList<int>{port});
    QCOMPARE(progress.last(), (QList<QVariant>{1, 1}));
}

void tst_PortScanner::descriptorsRunOut_data()
{
    QTest::addColumn<int>("free");
    QTest::addColumn<QString>("error"); // empty: the scan ends whole
    // Fewer than the scan would open at once: connections wait for places.
    QTest::newRow("a few free") << 3 << QString();
    QTest::newRow("none free") << 0 << "перебор адресов остановлен: не хватает дескрипторов";
}

// Past the open-file limit a connection that cannot be made is no closed
// port: the scan goes on with the descriptors it gets, or stops and says why.
void tst_PortScanner::descriptorsRunOut()
{
    QFETCH(int, free);
    QFETCH(QString, error);
    constexpr int kListening = 10;
    constexpr int kClosed = 10;
    std::vector<std::unique_ptr<BacklogListener>> listeners;
    QList<int> ports;
    QList<int> open;
    for (int i = 0; i < kListening; ++i) {
        listeners.push_back(std::make_unique<BacklogListener>(QHostAddress(host(40))));
        QVERIFY(listeners.back()->listening());
        ports.append(listeners.back()->port);
        open.append(listeners.back()->port);
    }
    for (int i = 0; i < kClosed; ++i)
        ports.append(freePort());

    PortScanner scanner;
    QSignalSpy hostDone(&scanner, &PortScanner::hostDone);
    QSignalSpy failed(&scanner, &PortScanner::failed);
    QSignalSpy finished(&scanner, &PortScanner::finished);
    {
        // The scan opens its first connections inside start: those past the
        // limit fail there. Only they need it (a sanitizer's own checks need
        // descriptors too).
        DescriptorLimit limit(free);
        QVERIFY(limit.lowered());
        scanner.start({host(40)}, ports, kPatientTimeoutMs, 384);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    if (error.isEmpty()) {
        QCOMPARE(failed.size(), 0);
        QCOMPARE(hostDone.size(), 1);
        QList<int> found = portsOf(hostDone, host(40));
        std::sort(found.begin(), found.end());
        std::sort(open.begin(), open.end());
        QCOMPARE(found, open);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), error);
        QCOMPARE(hostDone.size(), 0); // a host not wholly scanned is not reported
    }
}

QTEST_GUILESS_MAIN(tst_PortScanner)
#include "tst_PortScanner.moc"
