#include "ProbeFixture.h"
#include "core/DeviceStore.h"
#include "discovery/DeviceProbe.h"
#include "discovery/ProbeQueue.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/PrivateNetwork.h"
#include "fakes/RtspTestServer.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(std::function<void(DeviceInfo &)>)

namespace {

using Edit = std::function<void(DeviceInfo &)>;

constexpr int kWaitMs = 60000;
constexpr int kSlowAnswerMs = 150;

QVector<int> values(const QSignalSpy &spy)
{
    QVector<int> list;
    for (const QList<QVariant> &args : spy)
        list.append(args.at(0).toInt());
    return list;
}

} // namespace

// The background probe queue: how many run and wait, repeats, and when a
// result is written into its device or dropped because the device changed
// under it.
class tst_ProbeQueue : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void countsAndLimit();
    void repeatsAndRemovedDevices();
    void resultIsApplied();
    void failureSaysWhyAndChangesNothing();
    void resultOfAnEditedDeviceIsDropped_data();
    void resultOfAnEditedDeviceIsDropped();
    void handWrittenStreamsAreMeasured_data();
    void handWrittenStreamsAreMeasured();

private:
    QString addDevice(const QString &host, int httpPort,
                      const QString &vendor = QStringLiteral("auto"));

    TestHosts hosts{25};
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<FakeDahuaDevice> dahua;
};

void tst_ProbeQueue::init()
{
    store = std::make_unique<DeviceStore>();
    dahua = std::make_unique<FakeDahuaDevice>();
    QVERIFY(dahua->listen(hosts.next()));
}

void tst_ProbeQueue::cleanup()
{
    dahua.reset();
    store.reset();
}

QString tst_ProbeQueue::addDevice(const QString &host, int httpPort, const QString &vendor)
{
    DeviceInfo d;
    d.host = host;
    d.httpPort = httpPort;
    d.vendor = vendor;
    d.user = QLatin1String(FakeDahuaDevice::kUser);
    d.password = QLatin1String(FakeDahuaDevice::kPassword);
    d.port = 0; // no service port to scan
    return store->addDevice(d);
}

void tst_ProbeQueue::countsAndLimit()
{
    QVector<QString> ids;
    for (int i = 0; i < 10; ++i)
        ids.append(addDevice(hosts.next().toString(), 80)); // hosts refusing everything
    ProbeQueue queue(store.get());
    QSignalSpy progress(&queue, &ProbeQueue::progress);
    QSignalSpy probed(&queue, &ProbeQueue::probed);
    queue.enqueue(ids);
    QCOMPARE(values(progress), QVector<int>{10});
    QCOMPARE(queue.findChildren<DeviceProbe *>().size(), ProbeQueue::kMaxRunning);

    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 21, kWaitMs);
    // Each finished probe reports twice: with its own end, then after the
    // next one has started.
    QCOMPARE(values(progress),
             (QVector<int>{10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0}));
    // Failures change nothing, and each says why.
    for (const QString &id : ids)
        QVERIFY(store->device(id)->model.isEmpty());
    QCOMPARE(probed.count(), ids.size());
    for (const QList<QVariant> &args : qAsConst(probed)) {
        QVERIFY(ids.contains(args.at(0).toString()));
        QVERIFY(!args.at(1).toBool());
        QVERIFY(!args.at(2).toString().isEmpty());
    }
}

void tst_ProbeQueue::repeatsAndRemovedDevices()
{
    dahua->http().setDelay(QStringLiteral("/cgi-bin/magicBox.cgi"), kSlowAnswerMs);
    const QString id = addDevice(dahua->http().host(), dahua->port(), QStringLiteral("dahua"));
    const QString removed = addDevice(hosts.next().toString(), 80, QStringLiteral("dahua"));
    ProbeQueue queue(store.get());
    QSignalSpy progress(&queue, &ProbeQueue::progress);

    // Twice while waiting: once.
    queue.enqueue({id, id});
    QCOMPARE(values(progress), QVector<int>{1});
    // Again while it runs: a second run after the first.
    QTRY_VERIFY(!dahua->http().requests().isEmpty());
    queue.enqueue({id});
    QCOMPARE(values(progress).last(), 2);
    // A device removed while it waits is skipped.
    queue.enqueue({removed});
    store->removeDevices({removed});
    QTRY_COMPARE_WITH_TIMEOUT(values(progress).last(), 0, kWaitMs);
    QTRY_VERIFY(queue.findChildren<DeviceProbe *>().isEmpty());
    const int getDeviceType =
        int(std::count_if(dahua->http().requests().cbegin(), dahua->http().requests().cend(),
                          [](const FakeHttpServer::Request &r) {
                              return r.item(QStringLiteral("action")) ==
                                         QLatin1String("getDeviceType") &&
                                     r.authorized;
                          }));
    QCOMPARE(getDeviceType, 2);
}

void tst_ProbeQueue::resultIsApplied()
{
    dahua->deviceType = "type=NVR4208\r\n";
    dahua->deviceClass = QStringLiteral("NVR");
    dahua->titles = "table.ChannelTitle[0].Name=Двор\r\ntable.ChannelTitle[7].Name=Касса\r\n";
    const QString id = addDevice(dahua->http().host(), dahua->port());
    ProbeQueue queue(store.get());
    QSignalSpy updated(store.get(), &DeviceStore::deviceUpdated);
    QSignalSpy progress(&queue, &ProbeQueue::progress);
    QSignalSpy probed(&queue, &ProbeQueue::probed);
    queue.enqueue({id});
    QTRY_COMPARE_WITH_TIMEOUT(values(progress).last(), 0, kWaitMs);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(probed.count(), 1);
    QCOMPARE(probed.at(0), (QVariantList{id, true, QString()}));
    const DeviceInfo *d = store->device(id);
    QCOMPARE(d->vendor, QStringLiteral("dahua"));
    QCOMPARE(d->model, QStringLiteral("NVR4208"));
    QCOMPARE(d->type, QStringLiteral("NVR"));
    QCOMPARE(d->channels, 8);
    QCOMPARE(d->channelNames,
             (QMap<int, QString>{{1, QStringLiteral("Двор")}, {8, QStringLiteral("Касса")}}));
}

void tst_ProbeQueue::failureSaysWhyAndChangesNothing()
{
    const QString id = addDevice(dahua->http().host(), dahua->port(), QStringLiteral("dahua"));
    DeviceInfo wrong = *store->device(id);
    wrong.password = QStringLiteral("не тот");
    store->updateDevice(wrong);
    const DeviceInfo before = *store->device(id);
    ProbeQueue queue(store.get());
    QSignalSpy updated(store.get(), &DeviceStore::deviceUpdated);
    QSignalSpy probed(&queue, &ProbeQueue::probed);
    QSignalSpy progress(&queue, &ProbeQueue::progress);
    queue.enqueue({id});
    QTRY_COMPARE_WITH_TIMEOUT(values(progress).last(), 0, kWaitMs);

    // Told once, with the device's own answer among the steps' texts, and
    // before the count that ends the queue's work.
    QCOMPARE(probed.count(), 1);
    QCOMPARE(probed.at(0).at(0).toString(), id);
    QCOMPARE(probed.at(0).at(1).toBool(), false);
    const QString error = probed.at(0).at(2).toString();
    QVERIFY2(
        error.split(QLatin1Char('\n')).contains(QStringLiteral("Dahua API: неверный логин/пароль")),
        qPrintable(error));
    // Nothing of the device changed.
    QCOMPARE(updated.count(), 0);
    const DeviceInfo *after = store->device(id);
    QCOMPARE(after->model, before.model);
    QCOMPARE(after->vendor, before.vendor);
    QCOMPARE(after->channels, before.channels);
    QCOMPARE(after->password, before.password);
}

void tst_ProbeQueue::resultOfAnEditedDeviceIsDropped_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("applied");

    QTest::newRow("name changed: still the same device")
        << Edit([](DeviceInfo &d) { d.name = QStringLiteral("Склад"); }) << true;
    QTest::newRow("host changed") << Edit([](DeviceInfo &d) {
        d.host = QStringLiteral("127.0.25.250");
    }) << false;
    QTest::newRow("HTTP port changed") << Edit([](DeviceInfo &d) { d.httpPort = 81; }) << false;
    QTest::newRow("user changed") << Edit([](DeviceInfo &d) { d.user = QStringLiteral("other"); })
                                  << false;
    QTest::newRow("password changed")
        << Edit([](DeviceInfo &d) { d.password = QStringLiteral("new"); }) << false;
    QTest::newRow("vendor changed")
        << Edit([](DeviceInfo &d) { d.vendor = QStringLiteral("uniview"); }) << false;
}

void tst_ProbeQueue::resultOfAnEditedDeviceIsDropped()
{
    QFETCH(Edit, edit);
    QFETCH(bool, applied);
    dahua->http().setDelay(QStringLiteral("/cgi-bin/magicBox.cgi"), kSlowAnswerMs);
    const QString id = addDevice(dahua->http().host(), dahua->port(), QStringLiteral("dahua"));
    ProbeQueue queue(store.get());
    QSignalSpy progress(&queue, &ProbeQueue::progress);
    QSignalSpy probed(&queue, &ProbeQueue::probed);
    queue.enqueue({id});
    QTRY_VERIFY(!dahua->http().requests().isEmpty());
    DeviceInfo changed = *store->device(id);
    edit(changed);
    store->updateDevice(changed);
    QTRY_COMPARE_WITH_TIMEOUT(values(progress).last(), 0, kWaitMs);
    QCOMPARE(store->device(id)->model == QLatin1String("IPC-HFW2431S"), applied);
    // A dropped result is no silent one either.
    QCOMPARE(probed.count(), 1);
    QCOMPARE(probed.at(0).at(1).toBool(), applied);
    QCOMPARE(probed.at(0).at(2).toString().contains(QStringLiteral("изменены во время опроса")),
             !applied);
}

void tst_ProbeQueue::handWrittenStreamsAreMeasured_data()
{
    QTest::addColumn<QString>("main"); // a mount of the RTSP peer, or "closed"
    QTest::addColumn<QString>("sub");  // a mount, or empty: the main stream alone
    QTest::addColumn<bool>("tcp");     // the device's transport
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("tcpAfter");
    QTest::addColumn<QString>("text"); // a pattern

    QTest::newRow("plays over its TCP")
        << "/h264"
        << "" << true << true << true << "Потоки проверены · транспорт TCP";
    QTest::newRow("plays over its UDP")
        << "/h264"
        << "/h264aac" << false << true << false << "Потоки проверены · транспорт UDP";
    QTest::newRow("no video over its TCP: UDP plays")
        << "/udponly"
        << "" << true << true << false << "Потоки проверены · транспорт UDP \\(TCP: .+\\)";
    QTest::newRow("its sub stream gives none")
        << "/h264"
        << "/missing" << true << false << true << "Видео доп\\. потока не получено \\(TCP: .+\\)";
    QTest::newRow("nothing answers") << "closed"
                                     << "" << true << false << true
                                     << "Видео основного потока не получено \\(TCP: .+, UDP: .+\\)";
}

// A device whose stream addresses were written by hand ("Другая (RTSP
// вручную)") has nothing to identify: its check measures its streams on the
// RTSP peer, keeps the transport that plays and says so, and fails only when
// its streams give no video.
void tst_ProbeQueue::handWrittenStreamsAreMeasured()
{
    QFETCH(QString, main);
    QFETCH(QString, sub);
    QFETCH(bool, tcp);
    QFETCH(bool, ok);
    QFETCH(bool, tcpAfter);
    QFETCH(QString, text);

    RtspTestServer rtsp;
    rtsp.addMount(QStringLiteral("/udponly"), QStringLiteral("/h264"),
                  RtspTestServer::Lower::UdpOnly);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    DeviceInfo d;
    d.name = QStringLiteral("Проходная");
    d.vendor = QStringLiteral("custom");
    d.host = QStringLiteral("127.0.0.1");
    d.user.clear();
    d.tcp = tcp;
    d.customMain =
        main == QLatin1String("closed") ? QStringLiteral("rtsp://127.0.0.1:9/x") : rtsp.url(main);
    d.customSub = sub.isEmpty() ? QString() : rtsp.url(sub);
    const QString id = store->addDevice(d);
    const DeviceInfo before = *store->device(id);

    ProbeQueue queue(store.get());
    QSignalSpy updated(store.get(), &DeviceStore::deviceUpdated);
    QSignalSpy progress(&queue, &ProbeQueue::progress);
    QSignalSpy probed(&queue, &ProbeQueue::probed);
    queue.enqueue({id});
    QCOMPARE(values(progress), QVector<int>{1});
    QVERIFY(queue.findChildren<DeviceProbe *>().isEmpty()); // no identification
    QTRY_COMPARE_WITH_TIMEOUT(values(progress).last(), 0, kWaitMs);

    QCOMPARE(probed.count(), 1);
    QCOMPARE(probed.at(0).at(0).toString(), id);
    const QString found = probed.at(0).at(2).toString();
    QVERIFY2(probed.at(0).at(1).toBool() == ok, qPrintable(found));
    QVERIFY2(QRegularExpression(QLatin1Char('^') + text + QLatin1Char('$')).match(found).hasMatch(),
             qPrintable(found));
    // Only the transport may change, and only to one that played.
    const DeviceInfo *after = store->device(id);
    QCOMPARE(after->tcp, tcpAfter);
    QCOMPARE(updated.count(), tcpAfter == tcp ? 0 : 1);
    QCOMPARE(after->customMain, before.customMain);
    QCOMPARE(after->customSub, before.customSub);
    QCOMPARE(after->vendor, before.vendor);
    QCOMPARE(after->model, before.model);
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_ProbeQueue, QCoreApplication)
#include "tst_ProbeQueue.moc"
