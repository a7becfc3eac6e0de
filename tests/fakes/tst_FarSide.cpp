// The far side of the namespace tests (PrivateNetwork::FarSide), set up
// again and again as the suites do on a busy machine: each time its end of
// the veth pair is joined to its own namespace, never to one it has not
// reached yet, and it serves there with its address while this namespace
// keeps only its own interfaces.

#include "fakes/PrivateNetwork.h"

#include <QCoreApplication>
#include <QTest>

namespace {

// Enough set-ups that a race between the far side's start and its joining
// shows within one run under load, as it did one run in ten of the suite.
constexpr int kSetUps = 60;
constexpr int kAnswerWaitMs = 30000;

} // namespace

class tst_FarSide : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrivateNetwork::active())
            QSKIP(qPrintable(PrivateNetwork::skipReason()));
    }

    void joinedToItsOwnNamespace()
    {
        // The peer waits for the set-up, then names the addresses of its end.
        const QStringList peer{QStringLiteral("-c"),
                               QStringLiteral("read go; echo ready; ip -o -4 addr show dev %1")
                                   .arg(QLatin1String(PrivateNetwork::FarSide::kFarInterface))};
        for (int i = 0; i < kSetUps; ++i) {
            PrivateNetwork::FarSide far;
            QString why;
            QVERIFY2(far.start(QStringLiteral("sh"), peer, {QStringLiteral("10.77.0.2/24")}, &why),
                     qPrintable(QStringLiteral("set-up %1: %2").arg(i + 1).arg(why)));
            QVERIFY(PrivateNetwork::FarSide::onlyOwnInterfaces());
            QVERIFY(far.peer().waitForFinished(kAnswerWaitMs));
            QVERIFY2(far.peer().readAllStandardOutput().contains("10.77.0.2/24"),
                     qPrintable(QStringLiteral("set-up %1").arg(i + 1)));
        }
    }
};

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_FarSide, QCoreApplication)
#include "tst_FarSide.moc"
