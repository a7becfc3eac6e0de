#include "common/BacklogListener.h"
#include "common/DescriptorLimit.h"
#include "discovery/TcpConnector.h"
#include "fakes/PrivateNetwork.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSignalSpy>
#include <QtTest>

#include <net/if.h>

namespace {

constexpr int kWaitMs = 30000;
const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));
// A link-local address the test gives its namespace's loopback.
const QString kLinkLocal = QStringLiteral("fe80::5");

} // namespace

// The connection attempts of discovery: a failure on this computer is never
// taken for a closed port, and a link-local address keeps its zone.
class tst_TcpConnector : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void noDescriptorIsNoClosedPort();
    void zoneOfLinkLocalAddress_data();
    void zoneOfLinkLocalAddress();
};

void tst_TcpConnector::initTestCase()
{
    if (PrivateNetwork::active()) {
        QString why;
        QVERIFY2(PrivateNetwork::runIp({QStringLiteral("-6"), QStringLiteral("addr"),
                                        QStringLiteral("add"), kLinkLocal + QStringLiteral("/64"),
                                        QStringLiteral("dev"), QStringLiteral("lo"),
                                        QStringLiteral("nodad")},
                                       &why),
                 qPrintable(why));
    }
}

// Past the open-file limit no socket can be made: the attempt fails with
// the reason, whatever listens on the port.
void tst_TcpConnector::noDescriptorIsNoClosedPort()
{
    BacklogListener listener(kLoopback);
    QVERIFY(listener.listening());
    TcpConnector connector;
    QSignalSpy ended(&connector, &TcpConnector::ended);
    QSignalSpy failed(&connector, &TcpConnector::failed);
    {
        DescriptorLimit none(0);
        QVERIFY(none.lowered());
        connector.start(1, kLoopback, listener.port);
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.size() + ended.size(), 1, kWaitMs);
    QCOMPARE(ended.size(), 0);
    QCOMPARE(failed.at(0).at(0).toInt(), 1);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("не хватает дескрипторов"));

    // With descriptors again, the same port reads open.
    connector.start(2, kLoopback, listener.port);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWaitMs);
    QCOMPARE(ended.at(0), (QList<QVariant>{2, true}));
    QCOMPARE(failed.size(), 1);
}

void tst_TcpConnector::zoneOfLinkLocalAddress_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("error"); // empty: the handshake completes
    QTest::newRow("interface name") << "lo"
                                    << "";
    QTest::newRow("interface index") << QString::number(if_nametoindex("lo")) << "";
    QTest::newRow("no such interface") << "nosuch9"
                                       << "нет сетевого интерфейса «nosuch9»";
}

void tst_TcpConnector::zoneOfLinkLocalAddress()
{
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason()));
    QFETCH(QString, zone);
    QFETCH(QString, error);
    BacklogListener listener(QHostAddress(kLinkLocal), if_nametoindex("lo"));
    QVERIFY(listener.listening());
    TcpConnector connector;
    QSignalSpy ended(&connector, &TcpConnector::ended);
    QSignalSpy failed(&connector, &TcpConnector::failed);
    const QHostAddress target(kLinkLocal + QLatin1Char('%') + zone);
    QCOMPARE(target.scopeId(), zone);
    connector.start(7, target, listener.port);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size() + ended.size(), 1, kWaitMs);
    if (error.isEmpty()) {
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0), (QList<QVariant>{7, true}));
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0), (QList<QVariant>{7, error}));
    }
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_TcpConnector, QCoreApplication)
#include "tst_TcpConnector.moc"
