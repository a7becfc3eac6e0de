#include "core/Channel.h"
#include "protocols/PtzClient.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Ends probes by hand, as the probe requests will once they exist.
class ProbedClient : public PtzClient {
public:
    using PtzClient::PtzClient;
    void finishProbe(bool ok, const QString &message, bool conclusive = true)
    {
        done(ok, message, conclusive);
    }
};

DeviceInfo device(const QString &id, const QString &vendor)
{
    DeviceInfo d;
    d.id = id;
    d.vendor = vendor;
    d.host = QStringLiteral("127.0.0.31");
    return d;
}

} // namespace

class tst_PtzCache : public QObject {
    Q_OBJECT

private slots:
    void backendGuess_data();
    void backendGuess();
    void cacheFollowsTheLastProbe();
    void failedProbeDropsTheBackend_data();
    void failedProbeDropsTheBackend();
};

void tst_PtzCache::backendGuess_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");

    QTest::newRow("dahua") << "dahua" << int(PtzClient::KindDahua) << "Dahua CGI";
    QTest::newRow("hikvision") << "hikvision" << int(PtzClient::KindHikvision) << "Hikvision ISAPI";
    QTest::newRow("hikvision_old")
        << "hikvision_old" << int(PtzClient::KindHikvision) << "Hikvision ISAPI";
    QTest::newRow("Dahua in capitals") << "Dahua" << int(PtzClient::KindOnvif) << "ONVIF";
    QTest::newRow("HIKVISION in capitals") << "HIKVISION" << int(PtzClient::KindOnvif) << "ONVIF";
    QTest::newRow("onvif") << "onvif" << int(PtzClient::KindOnvif) << "ONVIF";
    QTest::newRow("other vendor") << "uniview" << int(PtzClient::KindOnvif) << "ONVIF";
}

void tst_PtzCache::backendGuess()
{
    QFETCH(QString, vendor);
    QFETCH(int, kind);
    QFETCH(QString, name);
    const PtzClient client(device(QStringLiteral("dev"), vendor), 1);
    QCOMPARE(client.kind, kind);
    QCOMPARE(client.kindName(), name);
}

void tst_PtzCache::cacheFollowsTheLastProbe()
{
    const QString cam = channelId(QStringLiteral("cachedev"), 2);
    const QString other = channelId(QStringLiteral("cachedev"), 3);
    QCOMPARE(PtzClient::known(cam), -1);

    {
        ProbedClient client(device(QStringLiteral("cachedev"), QStringLiteral("dahua")), 2);
        QCOMPARE(PtzClient::known(cam), -1); // constructing probes nothing
        client.finishProbe(true, QStringLiteral("Поворот и зум (Dahua)"));
    }
    // The entry outlives the client that wrote it.
    QCOMPARE(PtzClient::known(cam), 1);
    QCOMPARE(PtzClient::known(other), -1);

    // A failed probe by another client of the same channel turns 1 into 0.
    ProbedClient second(device(QStringLiteral("cachedev"), QStringLiteral("onvif")), 2);
    second.finishProbe(false, QStringLiteral("Камера не поддерживает PTZ"));
    QCOMPARE(PtzClient::known(cam), 0);

    ProbedClient third(device(QStringLiteral("cachedev"), QStringLiteral("onvif")), 2);
    third.finishProbe(true, QStringLiteral("Поворот и зум (ONVIF)"));
    QCOMPARE(PtzClient::known(cam), 1);
}

void tst_PtzCache::failedProbeDropsTheBackend_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("conclusive");
    QTest::addColumn<int>("cache");

    QTest::newRow("answered without PTZ") << "Камера не поддерживает PTZ" << true << 0;
    // Refused credentials say nothing about PTZ: the channel stays unknown.
    QTest::newRow("rights") << "Нет прав на управление PTZ или неверный пароль" << false << -1;
}

void tst_PtzCache::failedProbeDropsTheBackend()
{
    QFETCH(QString, message);
    QFETCH(bool, conclusive);
    QFETCH(int, cache);
    const QString id = QStringLiteral("faildev-") + QLatin1String(QTest::currentDataTag());
    ProbedClient client(device(id, QStringLiteral("hikvision")), 1);
    QSignalSpy ready(&client, &PtzClient::ready);
    client.finishProbe(false, message, conclusive);
    QCOMPARE(client.kind, int(PtzClient::KindNone));
    QCOMPARE(client.kindName(), QString());
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).toBool(), false);
    QCOMPARE(ready.at(0).at(1).toString(), message);
    QCOMPARE(PtzClient::known(channelId(id, 1)), cache);
}

QTEST_GUILESS_MAIN(tst_PtzCache)
#include "tst_PtzCache.moc"
