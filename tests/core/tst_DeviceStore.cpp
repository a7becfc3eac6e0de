#include "common/ConfigDir.h"
#include "common/PlainProtector.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/KeyProtector.h"
#include "core/StreamLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

DeviceInfo camera(const QString &host, int channels = 1)
{
    DeviceInfo d;
    d.host = host;
    d.channels = channels;
    return d;
}

DeviceStore::User operatorUser(const QString &name, const QStringList &cams,
                               const QStringList &arch)
{
    DeviceStore::User u;
    u.name = name;
    u.role = QStringLiteral("operator");
    u.allCams = false;
    u.cams = cams;
    u.allArch = false;
    u.arch = arch;
    return u;
}

// The file's seal changes with every save, so it tells writes apart.
QString sealInFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("security"))
        .toObject()
        .value(QStringLiteral("seal"))
        .toString();
}

} // namespace

class tst_DeviceStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void canSee_data();
    void canSee();
    void visible_data();
    void visible();
    void setViewerAlwaysSignals();

    void channelLookupRespectsRange();
    void channelsFollowRights();
    void lookupsTakeFirstMatch();
    void devicesInGroupTopLevelIsNotRecursive();

    void removeMiddleGroupLiftsChildren();
    void removeTopGroupLiftsToTop();
    void removeMissingGroupDoesNothing();
    void moveGroupRefusesCycles();
    void isDescendantEndsOnCycle();
    void groupPathLimits();

    void addAndUpdateDevice();
    void aliasesAreTrimmedAndRemoved();
    void signalOrderOfChanges();
    void removeDevicesSignalsEveryId();
    void setOnlineSignalsOnChangeOnly();
    void removeLastViewKeepsOne();
    void setMonitorReplacesByScreen();
    void setRecordTasksAlwaysSignals();
    void folders();

    void burstOfChangesWritesOnce();
    void directSaveCancelsPendingSave();
    void destructionDoesNotSave();

    void passwordsReachTheLogMasked_data();
    void passwordsReachTheLogMasked();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_registryPath;
};

void tst_DeviceStore::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
}

void tst_DeviceStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    useConfigDir(m_dir->path());
    Crypto::resetLocalKeyForTests(std::make_unique<PlainProtector>());
    m_registryPath = m_dir->path() + QStringLiteral("/vistora.json");
}

void tst_DeviceStore::cleanup()
{
    m_dir.reset();
}

// ------------------------------------------------------------------ rights

void tst_DeviceStore::canSee_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("right");
    QTest::addColumn<bool>("expected");

    const int live = DeviceStore::LiveRight;
    const int arch = DeviceStore::ArchiveRight;
    const int any = DeviceStore::AnyRight;
    QTest::newRow("empty name sees all") << ""
                                         << "d/9" << live << true;
    QTest::newRow("unknown user") << "ghost"
                                  << "d/1" << live << false;
    QTest::newRow("admin") << "boss"
                           << "d/9" << arch << true;
    QTest::newRow("Admin is no admin, unlisted") << "Boss"
                                                 << "d/9" << live << false;
    QTest::newRow("Admin is no admin, listed") << "Boss"
                                               << "d/1" << live << true;
    QTest::newRow("operator live listed") << "op"
                                          << "d/1" << live << true;
    QTest::newRow("operator live not listed") << "op"
                                              << "d/2" << live << false;
    QTest::newRow("operator archive listed") << "op"
                                             << "d/2" << arch << true;
    QTest::newRow("operator archive not listed") << "op"
                                                 << "d/1" << arch << false;
    QTest::newRow("operator any via live") << "op"
                                           << "d/1" << any << true;
    QTest::newRow("operator any via archive") << "op"
                                              << "d/2" << any << true;
    QTest::newRow("operator any neither") << "op"
                                          << "d/3" << any << false;
    QTest::newRow("channel ids are case-sensitive") << "op"
                                                    << "D/1" << live << false;
    QTest::newRow("names are case-sensitive") << "OP"
                                              << "d/1" << live << false;
    QTest::newRow("user with empty lists") << "none"
                                           << "d/1" << any << false;
    QTest::newRow("all cameras") << "viewer"
                                 << "x/5" << live << true;
    QTest::newRow("all cameras, no archive") << "viewer"
                                             << "x/5" << arch << false;
}

void tst_DeviceStore::canSee()
{
    QFETCH(QString, userName);
    QFETCH(QString, channel);
    QFETCH(int, right);
    QFETCH(bool, expected);

    DeviceStore store;
    DeviceStore::User admin;
    admin.name = QStringLiteral("boss");
    admin.role = QStringLiteral("admin");
    admin.allCams = false;
    admin.allArch = false;
    store.users.append(admin);
    DeviceStore::User fakeAdmin = operatorUser(QStringLiteral("Boss"), {QStringLiteral("d/1")}, {});
    fakeAdmin.role = QStringLiteral("Admin");
    store.users.append(fakeAdmin);
    store.users.append(
        operatorUser(QStringLiteral("op"), {QStringLiteral("d/1")}, {QStringLiteral("d/2")}));
    store.users.append(operatorUser(QStringLiteral("none"), {}, {}));
    DeviceStore::User viewerUser = operatorUser(QStringLiteral("viewer"), {}, {});
    viewerUser.allCams = true;
    store.users.append(viewerUser);

    QCOMPARE(store.canSee(userName, channel, DeviceStore::Right(right)), expected);
}

void tst_DeviceStore::visible_data()
{
    QTest::addColumn<bool>("security");
    QTest::addColumn<bool>("withUsers");
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<bool>("expected");

    QTest::newRow("security off") << false << true << "" << true;
    QTest::newRow("security on, no users") << true << false << "" << true;
    QTest::newRow("security on, nobody logged in") << true << true << "" << false;
    QTest::newRow("operator, listed") << true << true << "op" << true;
    QTest::newRow("viewer no longer exists") << true << true << "gone" << false;
    QTest::newRow("security off, unlisted viewer") << false << true << "none" << true;
}

void tst_DeviceStore::visible()
{
    QFETCH(bool, security);
    QFETCH(bool, withUsers);
    QFETCH(QString, viewer);
    QFETCH(bool, expected);

    DeviceStore store;
    store.securityEnabled = security;
    if (withUsers) {
        store.users.append(operatorUser(QStringLiteral("op"), {QStringLiteral("d/1")}, {}));
        store.users.append(operatorUser(QStringLiteral("none"), {}, {}));
    }
    store.viewer = viewer;
    QCOMPARE(store.visible(QStringLiteral("d/1"), DeviceStore::LiveRight), expected);
}

void tst_DeviceStore::setViewerAlwaysSignals()
{
    DeviceStore store;
    QSignalSpy spy(&store, &DeviceStore::accessChanged);
    store.setViewer(QStringLiteral("op"));
    store.setViewer(QStringLiteral("op"));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(store.viewer, QStringLiteral("op"));
}

// ------------------------------------------------------------ tree queries

void tst_DeviceStore::channelLookupRespectsRange()
{
    DeviceStore store;
    DeviceInfo d = camera(QStringLiteral("127.0.0.2"), 4);
    d.id = QStringLiteral("dev");
    d.name = QStringLiteral("Склад");
    store.addDevice(d);

    CameraInfo info;
    QVERIFY(!store.channel(QStringLiteral("dev/0"), &info));
    QVERIFY(!store.channel(QStringLiteral("dev/5")));
    QVERIFY(!store.channel(QStringLiteral("nodev/1")));
    QVERIFY(!store.channel(QStringLiteral("dev")));
    QVERIFY(store.channel(QStringLiteral("dev/4"), &info));
    QCOMPARE(info.id, QStringLiteral("dev/4"));
    QCOMPARE(info.deviceId, QStringLiteral("dev"));
    QCOMPARE(info.channel, 4);
    QCOMPARE(info.name, QStringLiteral("Склад — Канал 4"));
}

void tst_DeviceStore::channelsFollowRights()
{
    DeviceStore store;
    const QString g = store.addGroup(QStringLiteral("A"), QString());
    const QString sub = store.addGroup(QStringLiteral("B"), g);
    DeviceInfo one = camera(QStringLiteral("127.0.0.2"), 3);
    one.group = g;
    one.firstChannel = 2;
    const QString first = store.addDevice(one);
    DeviceInfo two = camera(QStringLiteral("127.0.0.3"), 2);
    two.group = sub;
    const QString second = store.addDevice(two);

    QCOMPARE(store.channelsOfDevice(first),
             (QVector<QString>{first + "/2", first + "/3", first + "/4"}));
    QCOMPARE(store.channelsInGroup(g), (QVector<QString>{first + "/2", first + "/3", first + "/4",
                                                         second + "/1", second + "/2"}));
    QVERIFY(store.channelsOfDevice(QStringLiteral("missing")).isEmpty());

    store.securityEnabled = true;
    store.users.append(operatorUser(QStringLiteral("op"), {first + "/3"}, {second + "/2"}));
    store.setViewer(QStringLiteral("op"));
    QCOMPARE(store.channelsInGroup(g), (QVector<QString>{first + "/3", second + "/2"}));

    store.setViewer(QString());
    QVERIFY(store.channelsInGroup(g).isEmpty());
}

void tst_DeviceStore::lookupsTakeFirstMatch()
{
    DeviceStore store;
    DeviceInfo a = camera(QStringLiteral("Cam.Local"));
    a.id = QStringLiteral("same");
    a.name = QStringLiteral("first");
    store.addDevice(a);
    a.name = QStringLiteral("second");
    a.host = QStringLiteral("127.0.0.9");
    store.addDevice(a);

    QCOMPARE(store.devices.size(), 2);
    QCOMPARE(store.device(QStringLiteral("same"))->name, QStringLiteral("first"));
    QCOMPARE(store.deviceByHost(QStringLiteral("cam.local"))->name, QStringLiteral("first"));
    QVERIFY(!store.deviceByHost(QStringLiteral("cam")));
    QVERIFY(!store.device(QString()));
    QVERIFY(!store.group(QStringLiteral("x")));
    QVERIFY(!store.user(QStringLiteral("x")));
    QVERIFY(!store.monitor(QStringLiteral("x")));
    QVERIFY(!store.view(QStringLiteral("x")));
}

void tst_DeviceStore::devicesInGroupTopLevelIsNotRecursive()
{
    DeviceStore store;
    const QString g = store.addGroup(QStringLiteral("A"), QString());
    const QString top = store.addDevice(camera(QStringLiteral("127.0.0.2")));
    DeviceInfo inGroup = camera(QStringLiteral("127.0.0.3"));
    inGroup.group = g;
    const QString grouped = store.addDevice(inGroup);

    QCOMPARE(store.devicesInGroup(QString(), true), QVector<QString>{top});
    QCOMPARE(store.devicesInGroup(QString(), false), QVector<QString>{top});
    QCOMPARE(store.devicesInGroup(g, false), QVector<QString>{grouped});
}

// ------------------------------------------------------------------ groups

void tst_DeviceStore::removeMiddleGroupLiftsChildren()
{
    DeviceStore store;
    const QString a = store.addGroup(QStringLiteral("A"), QString());
    const QString b = store.addGroup(QStringLiteral("B"), a);
    const QString c = store.addGroup(QStringLiteral("C"), b);
    DeviceInfo d = camera(QStringLiteral("127.0.0.2"));
    d.group = b;
    const QString dev = store.addDevice(d);
    const QString view = store.addView(QStringLiteral("V"), QStringLiteral("2x2"));
    store.view(view)->cells = {dev + "/1"};

    QSignalSpy spy(&store, &DeviceStore::devicesChanged);
    store.removeGroup(b);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!store.group(b));
    QCOMPARE(store.group(c)->parent, a);
    QCOMPARE(store.device(dev)->group, a);
    QCOMPARE(store.groupPath(c), QStringLiteral("A / C"));
    QCOMPARE(store.view(view)->cells, QVector<QString>{dev + "/1"});
}

void tst_DeviceStore::removeTopGroupLiftsToTop()
{
    DeviceStore store;
    const QString a = store.addGroup(QStringLiteral("A"), QString());
    const QString b = store.addGroup(QStringLiteral("B"), a);
    DeviceInfo d = camera(QStringLiteral("127.0.0.2"));
    d.group = a;
    const QString dev = store.addDevice(d);

    store.removeGroup(a);
    QCOMPARE(store.groups.size(), 1);
    QVERIFY(store.group(b)->parent.isEmpty());
    QVERIFY(store.device(dev)->group.isEmpty());
}

void tst_DeviceStore::removeMissingGroupDoesNothing()
{
    DeviceStore store;
    store.addGroup(QStringLiteral("A"), QString());
    QSignalSpy spy(&store, &DeviceStore::devicesChanged);
    store.removeGroup(QStringLiteral("nope"));
    store.renameGroup(QStringLiteral("nope"), QStringLiteral("X"));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(store.groups.size(), 1);
}

void tst_DeviceStore::moveGroupRefusesCycles()
{
    DeviceStore store;
    const QString a = store.addGroup(QStringLiteral("A"), QString());
    const QString b = store.addGroup(QStringLiteral("B"), a);
    const QString c = store.addGroup(QStringLiteral("C"), b);

    QSignalSpy spy(&store, &DeviceStore::devicesChanged);
    store.moveGroup(a, a);
    store.moveGroup(a, c);
    QCOMPARE(spy.count(), 0);
    QVERIFY(store.group(a)->parent.isEmpty());

    store.moveGroup(c, QStringLiteral("missing"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(store.group(c)->parent, QStringLiteral("missing"));

    store.moveGroup(b, QString());
    QCOMPARE(spy.count(), 2);
    QVERIFY(store.group(b)->parent.isEmpty());
}

void tst_DeviceStore::isDescendantEndsOnCycle()
{
    DeviceStore store;
    store.groups.append(GroupInfo{QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("y")});
    store.groups.append(GroupInfo{QStringLiteral("y"), QStringLiteral("Y"), QStringLiteral("x")});

    QVERIFY(store.isDescendant(QStringLiteral("x"), QStringLiteral("x")));
    QVERIFY(store.isDescendant(QStringLiteral("x"), QStringLiteral("y")));
    QVERIFY(!store.isDescendant(QStringLiteral("x"), QStringLiteral("z")));
    QVERIFY(!store.isDescendant(QString(), QString()));
    // The cycle does not hang the path either; it stops at its name limit.
    QCOMPARE(store.groupPath(QStringLiteral("x")).count(QStringLiteral(" / ")), 63);

    DeviceInfo d = camera(QStringLiteral("127.0.0.2"));
    d.group = QStringLiteral("x");
    store.devices.append(d);
    QVERIFY(store.devicesInGroup(QStringLiteral("z"), true).isEmpty());
}

void tst_DeviceStore::groupPathLimits()
{
    DeviceStore store;
    QCOMPARE(store.groupPath(QString()), QStringLiteral("По умолчанию"));
    QCOMPARE(store.groupPath(QStringLiteral("missing")), QStringLiteral("По умолчанию"));

    QString parent;
    for (int i = 1; i <= 70; ++i)
        parent = store.addGroup(QStringLiteral("g%1").arg(i), parent);
    const QStringList names = store.groupPath(parent).split(QStringLiteral(" / "));
    QCOMPARE(names.size(), 64);
    QCOMPARE(names.first(), QStringLiteral("g7"));
    QCOMPARE(names.last(), QStringLiteral("g70"));
}

// ----------------------------------------------------------------- devices

void tst_DeviceStore::addAndUpdateDevice()
{
    DeviceStore store;
    const QString id = store.addDevice(camera(QStringLiteral("127.0.0.2")));
    QCOMPARE(id.size(), 13);
    QCOMPARE(store.device(id)->name, QStringLiteral("127.0.0.2"));
    store.setChannelAlias(id, 1, QStringLiteral("Вход"));

    DeviceInfo edited = *store.device(id);
    edited.name = QStringLiteral("Новое имя");
    edited.password = QStringLiteral("pw");
    edited.channelAliases = {{1, QStringLiteral("Другое")}, {2, QStringLiteral("Ещё")}};
    store.updateDevice(edited);
    QCOMPARE(store.device(id)->name, QStringLiteral("Новое имя"));
    QCOMPARE(store.device(id)->password, QStringLiteral("pw"));
    QCOMPARE(store.device(id)->channelAliases, (QMap<int, QString>{{1, QStringLiteral("Вход")}}));

    QSignalSpy changed(&store, &DeviceStore::devicesChanged);
    DeviceInfo unknown = edited;
    unknown.id = QStringLiteral("unknown");
    store.updateDevice(unknown);
    QCOMPARE(changed.count(), 0);
}

void tst_DeviceStore::aliasesAreTrimmedAndRemoved()
{
    DeviceStore store;
    const QString id = store.addDevice(camera(QStringLiteral("127.0.0.2"), 2));
    QSignalSpy names(&store, &DeviceStore::namesChanged);
    store.setChannelAlias(id, 2, QStringLiteral("  Двор  "));
    QCOMPARE(store.device(id)->channelAliases.value(2), QStringLiteral("Двор"));
    store.setChannelAlias(id, 2, QStringLiteral("   "));
    QVERIFY(!store.device(id)->channelAliases.contains(2));
    store.setChannelAlias(QStringLiteral("unknown"), 2, QStringLiteral("X"));
    QCOMPARE(names.count(), 2);
    QCOMPARE(names.at(0).at(0).toString(), id);
}

void tst_DeviceStore::signalOrderOfChanges()
{
    DeviceStore store;
    const QString id = store.addDevice(camera(QStringLiteral("127.0.0.2")));

    QStringList order;
    connect(&store, &DeviceStore::devicesChanged, this, [&] { order << "devicesChanged"; });
    connect(&store, &DeviceStore::deviceUpdated, this,
            [&](const QString &d) { order << "deviceUpdated:" + d; });
    connect(&store, &DeviceStore::namesChanged, this,
            [&](const QString &d) { order << "namesChanged:" + d; });
    connect(&store, &DeviceStore::onlineChanged, this,
            [&](const QString &d) { order << "onlineChanged:" + d; });
    QSignalSpy changed(&store, &DeviceStore::devicesChanged);

    store.updateDevice(*store.device(id));
    QCOMPARE(order, (QStringList{"devicesChanged", "deviceUpdated:" + id}));
    order.clear();

    store.setChannelAlias(id, 1, QStringLiteral("A"));
    QCOMPARE(order, (QStringList{"devicesChanged", "namesChanged:" + id}));
    order.clear();

    store.removeDevices({id});
    QCOMPARE(order, (QStringList{"deviceUpdated:" + id, "devicesChanged"}));
    QVERIFY(store.saveTimer.isActive());
    QCOMPARE(changed.count(), 3);

    order.clear();
    store.addView(QStringLiteral("V"), QStringLiteral("2x2"));
    store.setMonitor(DeviceStore::MonitorCfg{QStringLiteral("HDMI-1"), {}, {}, false});
    QVERIFY(order.isEmpty());
}

void tst_DeviceStore::removeDevicesSignalsEveryId()
{
    DeviceStore store;
    const QString a = store.addDevice(camera(QStringLiteral("127.0.0.2")));
    const QString b = store.addDevice(camera(QStringLiteral("127.0.0.3")));
    const QString c = store.addDevice(camera(QStringLiteral("127.0.0.4")));
    store.setOnline(a, true);
    store.setOnline(QStringLiteral("ghost"), true);

    QSignalSpy updated(&store, &DeviceStore::deviceUpdated);
    QSignalSpy changed(&store, &DeviceStore::devicesChanged);
    store.removeDevices({QStringLiteral("ghost"), a, c});
    QCOMPARE(updated.count(), 3);
    QCOMPARE(updated.at(0).at(0).toString(), QStringLiteral("ghost"));
    QCOMPARE(updated.at(2).at(0).toString(), c);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(store.devices.size(), 1);
    QCOMPARE(store.devices.first().id, b);
    QVERIFY(!store.online.contains(a));
    QVERIFY(!store.online.contains(QStringLiteral("ghost")));

    store.removeDevices({});
    QCOMPARE(changed.count(), 2);
}

void tst_DeviceStore::setOnlineSignalsOnChangeOnly()
{
    DeviceStore store;
    const QString a = store.addDevice(camera(QStringLiteral("127.0.0.2")));
    const QString b = store.addDevice(camera(QStringLiteral("127.0.0.3")));
    QSignalSpy spy(&store, &DeviceStore::onlineChanged);
    store.setOnline(a, true);
    store.setOnline(a, true);
    store.setOnline(b, false);
    store.setOnline(QStringLiteral("ghost"), true);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(store.onlineCount(), 1);
    store.setOnline(a, false);
    QCOMPARE(spy.count(), 4);
    QCOMPARE(store.onlineCount(), 0);
}

// ------------------------------------------------------------ views & more

void tst_DeviceStore::removeLastViewKeepsOne()
{
    DeviceStore store;
    const QString first = store.addView(QStringLiteral("A"), QStringLiteral("2x2"));
    const QString second = store.addView(QStringLiteral("B"), QStringLiteral("3x3"));
    store.currentView = second;

    store.removeView(second);
    QCOMPARE(store.views.size(), 1);
    QCOMPARE(store.currentView, first);

    store.removeView(first);
    QCOMPARE(store.views.size(), 1);
    QCOMPARE(store.views.first().name, QStringLiteral("Основной"));
    QCOMPARE(store.views.first().layout, QStringLiteral("4x4"));
    QVERIFY(store.views.first().cells.isEmpty());
    QCOMPARE(store.currentView, store.views.first().id);
    QVERIFY(store.views.first().id != first);
}

void tst_DeviceStore::setMonitorReplacesByScreen()
{
    DeviceStore store;
    store.setMonitor(
        {QStringLiteral("HDMI-1"), QStringLiteral("Левый"), QStringLiteral("v1"), true});
    store.setMonitor(
        {QStringLiteral("DP-2"), QStringLiteral("Правый"), QStringLiteral("v2"), false});
    store.setMonitor(
        {QStringLiteral("HDMI-1"), QStringLiteral("Новый"), QStringLiteral("v3"), false});
    QCOMPARE(store.monitors.size(), 2);
    const DeviceStore::MonitorCfg *m = store.monitor(QStringLiteral("HDMI-1"));
    QCOMPARE(m->title, QStringLiteral("Новый"));
    QCOMPARE(m->view, QStringLiteral("v3"));
    QCOMPARE(m->autoOpen, false);
}

void tst_DeviceStore::setRecordTasksAlwaysSignals()
{
    DeviceStore store;
    RecordTask task;
    task.id = QStringLiteral("t1");
    QSignalSpy spy(&store, &DeviceStore::recordTasksChanged);
    store.setRecordTasks({task});
    store.saveTimer.stop();
    store.setRecordTasks(store.recordTasks);
    QCOMPARE(spy.count(), 2);
    QVERIFY(store.saveTimer.isActive());
}

void tst_DeviceStore::folders()
{
    DeviceStore store;
    QVERIFY(store.recordDir().endsWith(QStringLiteral("/ORV.CAM Viewer")));
    QVERIFY(store.snapshotDir().endsWith(QStringLiteral("/ORV.CAM Viewer")));
    QVERIFY(store.recordDir() != store.snapshotDir());
    store.recordDirSetting = QStringLiteral("/srv/rec");
    QCOMPARE(store.recordDir(), QStringLiteral("/srv/rec"));
    QCOMPARE(store.path, m_registryPath);
}

// --------------------------------------------------------------- debounce

void tst_DeviceStore::burstOfChangesWritesOnce()
{
    DeviceStore store;
    QCOMPARE(store.saveTimer.interval(), 500);
    QVERIFY(store.saveTimer.isSingleShot());

    // Changes 150 ms apart keep restarting the timer: each leaves the whole
    // interval (less a coarse timer's 5 %) to run from itself, and nothing
    // is written in between. The time passes outside the event loop, so that
    // a busy machine's pauses cannot let the timer run out between changes.
    QString group;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer sinceChange;
        sinceChange.start();
        group = store.addGroup(QStringLiteral("g%1").arg(i), group);
        QVERIFY(store.saveTimer.isActive());
        QVERIFY2(store.saveTimer.remainingTime() + sinceChange.elapsed() >= 450,
                 qPrintable(QString::number(store.saveTimer.remainingTime())));
        QThread::msleep(150);
        QVERIFY(!QFile::exists(m_registryPath));
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_registryPath), 10000);
    const QString seal = sealInFile(m_registryPath);
    QVERIFY(!seal.isEmpty());
    QTest::qWait(700);
    QCOMPARE(sealInFile(m_registryPath), seal);

    DeviceStore fresh;
    QVERIFY(fresh.load());
    QCOMPARE(fresh.groups.size(), 5);
}

void tst_DeviceStore::directSaveCancelsPendingSave()
{
    DeviceStore store;
    store.addGroup(QStringLiteral("A"), QString());
    QVERIFY(store.saveTimer.isActive());
    QVERIFY(store.save());
    QVERIFY(!store.saveTimer.isActive());
    const QString seal = sealInFile(m_registryPath);
    QTest::qWait(700);
    QCOMPARE(sealInFile(m_registryPath), seal);
}

void tst_DeviceStore::destructionDoesNotSave()
{
    {
        DeviceStore store;
        store.addGroup(QStringLiteral("A"), QString());
        QVERIFY(store.save());
    }
    const QString seal = sealInFile(m_registryPath);
    {
        DeviceStore store;
        QVERIFY(store.load());
        store.addGroup(QStringLiteral("B"), QString());
    }
    QTest::qWait(700);
    QCOMPARE(sealInFile(m_registryPath), seal);
    DeviceStore fresh;
    QVERIFY(fresh.load());
    QCOMPARE(fresh.groups.size(), 1);
}

// ------------------------------------------------------------ log masking

void tst_DeviceStore::passwordsReachTheLogMasked_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("added") << "added";
    QTest::newRow("changed") << "changed";
    QTest::newRow("loaded") << "loaded";
    QTest::newRow("imported") << "imported";
}

// However a password comes into the registry, the log knows it: a line with
// the password where no structure tells it apart shows "***".
void tst_DeviceStore::passwordsReachTheLogMasked()
{
    QFETCH(QString, how);
    const QString password = QStringLiteral("pa ss&wd");
    const QString line = QStringLiteral("rtsp://127.0.0.1/user=admin&password=pa ss&wd&channel=1");
    const QString masked = QStringLiteral("rtsp://127.0.0.1/user=admin&password=***&channel=1");
    DeviceInfo d = camera(QStringLiteral("127.0.0.1"));
    d.user = QStringLiteral("admin");
    d.password = password;

    StreamLog::resetForTest(); // forgets what earlier cases taught the log
    // Structure alone shows the password's tail here.
    QVERIFY(StreamLog::mask(line).contains(QStringLiteral("&wd")));
    DeviceStore store;
    if (how == QLatin1String("added")) {
        store.addDevice(d);
    } else if (how == QLatin1String("changed")) {
        d.id = store.addDevice(camera(QStringLiteral("127.0.0.1")));
        store.updateDevice(d);
    } else {
        DeviceStore source;
        source.addDevice(d);
        QVERIFY(source.save());
        const QByteArray tree = source.exportTree(QStringLiteral("file password"));
        if (how == QLatin1String("imported"))
            QVERIFY(QFile::remove(m_registryPath));
        StreamLog::resetForTest();
        if (how == QLatin1String("loaded"))
            QVERIFY(store.load());
        else
            QVERIFY(
                store.importTree(tree, QStringLiteral("file password"), nullptr, nullptr, nullptr));
        QCOMPARE(store.devices.value(0).password, password);
    }
    QCOMPARE(StreamLog::mask(line), masked);
    StreamLog::resetForTest();
}

QTEST_GUILESS_MAIN(tst_DeviceStore)
#include "tst_DeviceStore.moc"
