#include "common/ConfigDir.h"
#include "common/PlainProtector.h"
#include "core/Channel.h"
#include "core/ChannelRange.h"
#include "core/CoalescedCall.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The registry finds devices, channels and groups by id, and devices by host,
// through indexes kept beside its lists. Whatever happens to the lists
// (operations, a reload, or a direct write to the public fields), a lookup
// answers what a walk of the list from the front answers.

namespace {

const DeviceInfo *walkDevice(const DeviceStore &store, const QString &id)
{
    for (const DeviceInfo &d : store.devices) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

const DeviceInfo *walkHost(const DeviceStore &store, const QString &host)
{
    for (const DeviceInfo &d : store.devices) {
        if (d.host.compare(host, Qt::CaseInsensitive) == 0)
            return &d;
    }
    return nullptr;
}

const GroupInfo *walkGroup(const DeviceStore &store, const QString &id)
{
    for (const GroupInfo &g : store.groups) {
        if (g.id == id)
            return &g;
    }
    return nullptr;
}

DeviceInfo device(const QString &id, int channels)
{
    DeviceInfo d;
    d.id = id;
    d.name = QStringLiteral("Камера ") + id;
    d.host = QStringLiteral("Cam-") + id + QStringLiteral(".Local");
    d.channels = channels;
    return d;
}

} // namespace

class tst_RegistryIndex : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lookupsAgreeWithTheList_data();
    void lookupsAgreeWithTheList();
    void burstRunsOnce();

private:
    // Applies one step of a script; false when the step is not understood.
    bool apply(DeviceStore &store, const QString &step);
    void compareAll(const DeviceStore &store, const QString &step);

    std::unique_ptr<QTemporaryDir> m_dir;
    QSet<QString> m_ids; // every id a script named, present or gone
    QSet<QString> m_hosts; // every host a script named or gave, in both letter cases
};

void tst_RegistryIndex::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
}

void tst_RegistryIndex::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    useConfigDir(m_dir->path());
    Crypto::resetLocalKeyForTests(std::make_unique<PlainProtector>());
    m_ids = {QStringLiteral("missing"), QString()};
    m_hosts = {QStringLiteral("nowhere"), QString()};
}

void tst_RegistryIndex::cleanup()
{
    m_dir.reset();
}

// Steps: "add ID N" (addDevice with N channels), "remove ID[,ID]",
// "update ID N" (updateDevice with N channels), "rename ID NAME",
// "move ID GROUP", "reload" (save and load into the same registry),
// "assign ID[,ID]" (the device list replaced directly), "append ID"
// (appended directly, duplicates included), "setid POS ID" (an id changed in
// place), "group ID" (a group with a fixed id appended directly), "ungroup ID"
// (removeGroup), "rehost ID HOST" (updateDevice with another host). Devices
// are on the host "Cam-ID.Local".
bool tst_RegistryIndex::apply(DeviceStore &store, const QString &step)
{
    const QStringList parts = step.split(QLatin1Char(' '));
    const QString op = parts.value(0);
    const QString arg = parts.value(1);
    for (const QString &id : arg.split(QLatin1Char(',')))
        m_ids.insert(id);
    if (op == QLatin1String("add") && parts.size() == 3) {
        store.addDevice(device(arg, parts.at(2).toInt()));
    } else if (op == QLatin1String("remove")) {
        const QStringList ids = arg.split(QLatin1Char(','));
        store.removeDevices(QVector<QString>(ids.cbegin(), ids.cend()));
    } else if (op == QLatin1String("update") && parts.size() == 3) {
        store.updateDevice(device(arg, parts.at(2).toInt()));
    } else if (op == QLatin1String("rename") && parts.size() == 3) {
        const DeviceInfo *d = store.device(arg);
        if (!d)
            return false;
        DeviceInfo changed = *d;
        changed.name = parts.at(2);
        store.updateDevice(changed);
    } else if (op == QLatin1String("move") && parts.size() == 3) {
        store.moveDevice(arg, parts.at(2));
    } else if (op == QLatin1String("reload")) {
        if (!store.save() || !store.load())
            return false;
    } else if (op == QLatin1String("assign")) {
        QVector<DeviceInfo> list;
        for (const QString &id : arg.split(QLatin1Char(',')))
            list.append(device(id, 2));
        store.devices = list;
    } else if (op == QLatin1String("append")) {
        store.devices.append(device(arg, 3));
    } else if (op == QLatin1String("setid") && parts.size() == 3) {
        const int at = arg.toInt();
        if (at < 0 || at >= store.devices.size())
            return false;
        m_ids.insert(parts.at(2));
        store.devices[at].id = parts.at(2);
    } else if (op == QLatin1String("group")) {
        GroupInfo g;
        g.id = arg;
        g.name = arg;
        store.groups.append(g);
    } else if (op == QLatin1String("ungroup")) {
        store.removeGroup(arg);
    } else if (op == QLatin1String("rehost") && parts.size() == 3) {
        const DeviceInfo *d = store.device(arg);
        if (!d)
            return false;
        DeviceInfo changed = *d;
        changed.host = parts.at(2);
        store.updateDevice(changed);
    } else {
        return false;
    }
    store.saveTimer.stop();
    for (const DeviceInfo &d : store.devices)
        m_hosts.insert(d.host);
    for (const QString &host : QSet<QString>(m_hosts))
        m_hosts.unite({host.toUpper(), host.toLower()});
    return true;
}

void tst_RegistryIndex::compareAll(const DeviceStore &store, const QString &step)
{
    const QByteArray where = step.toUtf8();
    for (const QString &id : qAsConst(m_ids)) {
        const QByteArray what = where + " / " + id.toUtf8();
        QVERIFY2(store.device(id) == walkDevice(store, id), what.constData());
        QVERIFY2(store.group(id) == walkGroup(store, id), what.constData());
        const DeviceInfo *d = walkDevice(store, id);
        // Channels 0 to 4 around every count used here: inside and outside.
        for (int number = 0; number <= 4; ++number) {
            const bool exists = d && hasChannel(*d, number);
            CameraInfo camera;
            QVERIFY2(store.channel(channelId(id, number), &camera) == exists, what.constData());
            if (exists)
                QCOMPARE(camera.deviceId, id);
        }
        const QVector<QString> channels = store.channelsOfDevice(id);
        QCOMPARE(channels.size(), d ? qMax(0, d->channels) : 0);
    }
    for (const QString &host : qAsConst(m_hosts)) {
        const QByteArray what = where + " / host " + host.toUtf8();
        QVERIFY2(store.deviceByHost(host) == walkHost(store, host), what.constData());
    }
}

void tst_RegistryIndex::lookupsAgreeWithTheList_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("adds") << QStringList{"add a 1", "add b 4", "add c 2"};
    QTest::newRow("removals from front, middle and back")
        << QStringList{"add a 1",  "add b 4",  "add c 2", "add d 1",   "remove b",
                       "remove a", "remove d", "add a 2", "remove a,c"};
    QTest::newRow("updates and renames keep positions")
        << QStringList{"add a 1",    "add b 1",  "update b 4", "rename a Вход",
                       "update x 2", "move a g", "remove a",   "rename b Выход"};
    QTest::newRow("reload") << QStringList{"add a 1", "add b 2", "reload", "remove a",
                                           "reload",  "add c 3", "reload"};
    QTest::newRow("the list replaced directly") << QStringList{
        "add a 1", "add b 1", "assign c,d", "assign a", "assign d,c,b", "remove c", "assign e"};
    QTest::newRow("the same size and a new list")
        << QStringList{"assign a,b", "assign c,d", "assign d,c"};
    QTest::newRow("duplicates resolve to the first")
        << QStringList{"add a 1", "append a", "append b", "remove a", "append b", "reload"};
    QTest::newRow("ids changed in place")
        << QStringList{"add a 1",   "add b 4",   "setid 0 z", "setid 1 a",
                       "setid 1 y", "setid 0 a", "remove a",  "add b 2"};
    QTest::newRow("groups") << QStringList{"group g",   "group h", "add a 1",   "move a h",
                                           "ungroup g", "group g", "ungroup h", "reload"};
    QTest::newRow("hosts changed and reused") << QStringList{"add a 1",
                                                             "add b 1",
                                                             "rehost a Cam-B.Local",
                                                             "rehost b ЁЛКА",
                                                             "remove a",
                                                             "add c 1",
                                                             "rehost c ёлка",
                                                             "remove b",
                                                             "add d 1",
                                                             "rehost d Cam-A.Local",
                                                             "append a",
                                                             "reload",
                                                             "assign b,a",
                                                             "rehost a x",
                                                             "remove b",
                                                             "add b 1"};
}

void tst_RegistryIndex::lookupsAgreeWithTheList()
{
    QFETCH(QStringList, steps);
    DeviceStore store;
    compareAll(store, QStringLiteral("empty"));
    for (const QString &step : qAsConst(steps)) {
        QVERIFY2(apply(store, step), qPrintable(step));
        compareAll(store, step);
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_RegistryIndex::burstRunsOnce()
{
    QStringList seen;
    CoalescedCall call([&](const QSet<QString> &ids) {
        QStringList sorted(ids.cbegin(), ids.cend());
        sorted.sort();
        seen.append(sorted.join(QLatin1Char(',')));
    });
    for (int round = 0; round < 3; ++round) {
        call.request(QStringLiteral("b"));
        call.request(QStringLiteral("a"));
        call.request();
        call.request(QStringLiteral("b"));
    }
    QVERIFY(call.isPending());
    QCOMPARE(call.runs(), 0);
    QTRY_COMPARE(call.runs(), 1);
    QCOMPARE(seen, QStringList{QStringLiteral("a,b")});

    // A request from inside the work waits for a later turn; flush runs it now.
    CoalescedCall again([&](const QSet<QString> &ids) {
        seen.append(QStringList(ids.cbegin(), ids.cend()).join(QLatin1Char(',')));
        if (ids.contains(QStringLiteral("first")))
            again.request(QStringLiteral("second"));
    });
    again.request(QStringLiteral("first"));
    again.flush();
    QCOMPARE(again.runs(), 1);
    QVERIFY(again.isPending());
    again.flush();
    QCOMPARE(again.runs(), 2);
    QCOMPARE(seen.mid(1), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    again.flush();
    QCOMPARE(again.runs(), 2);
}

QTEST_GUILESS_MAIN(tst_RegistryIndex)
#include "tst_RegistryIndex.moc"
