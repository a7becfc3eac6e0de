#include "fakes/FakePtzCamera.h"
#include "protocols/PtzClient.h"
#include "protocols/PtzDrain.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int kWaitMs = 20000;
// Far below the request time-outs: the wait must end by its own bound.
constexpr int kShortBoundMs = 300;
constexpr int kNeverMs = 120000; // longer than any wait here

// Probes the client and starts it moving left.
void startMoving(FakePtzCamera &camera, PtzClient *client)
{
    QSignalSpy ready(client, &PtzClient::ready);
    client->probe();
    QVERIFY(ready.wait(kWaitMs));
    QVERIFY(ready.at(0).at(0).toBool());
    client->move(-1, 0, 0, 5);
    QTRY_COMPARE_WITH_TIMEOUT(camera.moves(), QStringList{"start"}, kWaitMs);
}

} // namespace

// Clients let go while they still send: kept until their queue has run out,
// then deleted; at exit waited for within a bound, then cut off.
class tst_PtzDrain : public QObject {
    Q_OBJECT

private slots:
    void idleClientGoesAtOnce();
    void finishWaitsForTheStops();
    void finishEndsAtItsBound();
};

void tst_PtzDrain::idleClientGoesAtOnce()
{
    FakePtzCamera camera(FakePtzCamera::Hikvision);
    QVERIFY(camera.listen());
    QPointer<PtzClient> client = new PtzClient(camera.device(QStringLiteral("idle")), 1);
    QVERIFY(client->idle());
    PtzDrain::instance()->adopt(client);
    QCOMPARE(PtzDrain::instance()->pending(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!client, kWaitMs);
}

void tst_PtzDrain::finishWaitsForTheStops()
{
    QCOMPARE(PtzDrain::instance()->finish(kWaitMs), 0); // nothing to wait for
    FakePtzCamera dahua(FakePtzCamera::Dahua);
    FakePtzCamera onvif(FakePtzCamera::Onvif);
    QVERIFY(dahua.listen());
    QVERIFY(onvif.listen());
    QPointer<PtzClient> one = new PtzClient(dahua.device(QStringLiteral("fd")), 1);
    QPointer<PtzClient> two = new PtzClient(onvif.device(QStringLiteral("fo")), 1);
    startMoving(dahua, one);
    startMoving(onvif, two);
    if (QTest::currentTestFailed())
        return;
    for (PtzClient *client : {one.data(), two.data()}) {
        client->move(0, 0, 0, 1);
        PtzDrain::instance()->adopt(client);
    }
    QCOMPARE(PtzDrain::instance()->pending(), 2);
    QCOMPARE(PtzDrain::instance()->finish(kWaitMs), 0);
    QCOMPARE(dahua.moves(), (QStringList{"start", "stop"}));
    QCOMPARE(onvif.moves(), (QStringList{"start", "stop"}));
    QVERIFY(!one);
    QVERIFY(!two);
}

// A camera that does not answer its move holds the stop back past the
// bound; the client is then cut off.
void tst_PtzDrain::finishEndsAtItsBound()
{
    FakePtzCamera camera(FakePtzCamera::Hikvision);
    QVERIFY(camera.listen());
    camera.setMoveDelay(kNeverMs);
    QPointer<PtzClient> client = new PtzClient(camera.device(QStringLiteral("hang")), 1);
    startMoving(camera, client);
    if (QTest::currentTestFailed())
        return;
    client->move(0, 0, 0, 1);
    PtzDrain::instance()->adopt(client);
    QCOMPARE(PtzDrain::instance()->pending(), 1);
    QCOMPARE(PtzDrain::instance()->finish(kShortBoundMs), 1);
    QVERIFY(!client);
    QCOMPARE(PtzDrain::instance()->pending(), 0);
    QCOMPARE(camera.moves(), QStringList{"start"});
}

QTEST_GUILESS_MAIN(tst_PtzDrain)
#include "tst_PtzDrain.moc"
