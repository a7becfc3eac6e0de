#include "common/ConfigDir.h"
#include "common/FileBytes.h"
#include "common/PlainProtector.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/KeyProtector.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kPassphrase = QStringLiteral("секрет-42");
const QString kDataDir = QStringLiteral(VISTORA_TEST_DATA);

QByteArray fixture(const QString &name)
{
    return readBytes(kDataDir + QLatin1Char('/') + name);
}

QJsonObject rootOf(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

QJsonArray devicesOf(const QByteArray &bytes)
{
    return rootOf(bytes).value(QStringLiteral("devices")).toArray();
}

QByteArray withDevices(const QByteArray &bytes, const QJsonArray &devices)
{
    QJsonObject root = rootOf(bytes);
    root.insert(QStringLiteral("devices"), devices);
    return QJsonDocument(root).toJson();
}

// The salt that a "pwd1:" value was sealed with.
QByteArray saltOf(const QString &sealed)
{
    return QByteArray::fromBase64(sealed.mid(int(qstrlen(Crypto::kPassPrefix))).toLatin1())
        .left(Crypto::kSaltSize);
}

void compareDevice(const DeviceInfo &actual, const DeviceInfo &expected)
{
    QCOMPARE(actual.id, expected.id);
    QCOMPARE(actual.name, expected.name);
    QCOMPARE(actual.vendor, expected.vendor);
    QCOMPARE(actual.type, expected.type);
    QCOMPARE(actual.host, expected.host);
    QCOMPARE(actual.port, expected.port);
    QCOMPARE(actual.rtspPort, expected.rtspPort);
    QCOMPARE(actual.httpPort, expected.httpPort);
    QCOMPARE(actual.user, expected.user);
    QCOMPARE(actual.password, expected.password);
    QCOMPARE(actual.channels, expected.channels);
    QCOMPARE(actual.firstChannel, expected.firstChannel);
    QCOMPARE(actual.model, expected.model);
    QCOMPARE(actual.serial, expected.serial);
    QCOMPARE(actual.firmware, expected.firmware);
    QCOMPARE(actual.group, expected.group);
    QCOMPARE(actual.tcp, expected.tcp);
    QCOMPARE(actual.trustSelfSigned, expected.trustSelfSigned);
    QCOMPARE(actual.customMain, expected.customMain);
    QCOMPARE(actual.customSub, expected.customSub);
    QCOMPARE(actual.onvifUris.size(), expected.onvifUris.size());
    for (int i = 0; i < expected.onvifUris.size(); ++i) {
        QCOMPARE(actual.onvifUris.at(i).main, expected.onvifUris.at(i).main);
        QCOMPARE(actual.onvifUris.at(i).sub, expected.onvifUris.at(i).sub);
    }
    QCOMPARE(actual.channelNames, expected.channelNames);
    QCOMPARE(actual.channelAliases, expected.channelAliases);
}

void compareView(const ViewInfo &actual, const ViewInfo &expected)
{
    QCOMPARE(actual.id, expected.id);
    QCOMPARE(actual.name, expected.name);
    QCOMPARE(actual.layout, expected.layout);
    QCOMPARE(actual.cells, expected.cells);
    QCOMPARE(actual.streams, expected.streams);
}

// A registry of three devices on two levels of groups with two views.
void fillSource(DeviceStore &store)
{
    const QString site = store.addGroup(QStringLiteral("Объект"), QString());
    const QString floor = store.addGroup(QStringLiteral("Этаж 1"), site);

    DeviceInfo nvr;
    nvr.name = QStringLiteral("Регистратор");
    nvr.type = QStringLiteral("NVR");
    nvr.host = QStringLiteral("127.0.0.11");
    nvr.port = 37778;
    nvr.rtspPort = 8554;
    nvr.httpPort = 8080;
    nvr.password = QStringLiteral("Pa$$-1");
    nvr.channels = 8;
    nvr.firstChannel = 1;
    nvr.model = QStringLiteral("NVR-8");
    nvr.serial = QStringLiteral("SN123");
    nvr.firmware = QStringLiteral("4.0");
    nvr.group = floor;
    nvr.tcp = false;
    nvr.trustSelfSigned = true;
    nvr.channelNames = {{1, QStringLiteral("Вход")}, {2, QStringLiteral("Двор")}};
    nvr.channelAliases = {{2, QStringLiteral("Двор (свой)")}};
    store.addDevice(nvr);

    DeviceInfo onvif;
    onvif.name = QStringLiteral("Камера ONVIF");
    onvif.vendor = QStringLiteral("onvif");
    onvif.host = QStringLiteral("127.0.0.12");
    onvif.user = QStringLiteral("viewer");
    onvif.password = QStringLiteral("пароль-два");
    onvif.channels = 2;
    onvif.firstChannel = 0;
    onvif.onvifUris = {
        {QStringLiteral("rtsp://127.0.0.12/main0"), QStringLiteral("")},
        {QStringLiteral("rtsp://127.0.0.12/main1"), QStringLiteral("rtsp://127.0.0.12/sub1")}};
    store.addDevice(onvif);

    DeviceInfo custom;
    custom.name = QStringLiteral("Свой поток");
    custom.vendor = QStringLiteral("custom");
    custom.host = QStringLiteral("127.0.0.13");
    custom.customMain = QStringLiteral("rtsp://127.0.0.13/live/{ch}");
    custom.customSub = QStringLiteral("rtsp://127.0.0.13/sub/{ch}");
    custom.group = site;
    store.addDevice(custom);

    const QString yard = store.addView(QStringLiteral("Двор"), QStringLiteral("2x2"));
    ViewInfo *v = store.view(yard);
    v->cells = {store.devices.at(0).id + QStringLiteral("/2"), QString(),
                store.devices.at(1).id + QStringLiteral("/0"), QString()};
    v->streams = {1, 0, 2, 0};
    store.currentView = store.addView(QStringLiteral("Все"), QStringLiteral("4x4"));
}

} // namespace

class tst_TreeTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTripWithPassphrase();
    void exportWritesTheDesignedKeys();
    void exportWithoutPassphrase();
    void wrongPassphraseChangesNothing();
    void sealedPasswordsWithoutPassphrase();
    void passphraseForFileWithoutPasswords();
    void damagedValueUnderRightPassphrase();
    void valueUnderAnotherSaltIsNotDerived();

    void notATree_data();
    void notATree();
    void looksLikeTree_data();
    void looksLikeTree();
    void treeHasPasswords_data();
    void treeHasPasswords();

    void danglingGroupsMoveToTheTop();
    void duplicatesAreSkipped();
    void hostileValuesReadAsDefaults();
    void currentViewOnlyWhenNone();

private:
    // Points the registry, the local key and the settings at a directory of
    // its own, as if on another computer.
    void useComputer(const QString &dir);

    std::unique_ptr<QTemporaryDir> m_source;
    std::unique_ptr<QTemporaryDir> m_target;
};

void tst_TreeTransfer::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
}

void tst_TreeTransfer::init()
{
    m_source = std::make_unique<QTemporaryDir>();
    m_target = std::make_unique<QTemporaryDir>();
    QVERIFY(m_source->isValid() && m_target->isValid());
    useComputer(m_source->path());
}

void tst_TreeTransfer::cleanup()
{
    m_source.reset();
    m_target.reset();
}

void tst_TreeTransfer::useComputer(const QString &dir)
{
    useConfigDir(dir);
    Crypto::resetLocalKeyForTests(std::make_unique<PlainProtector>());
}

// --------------------------------------------------------------- round trip

void tst_TreeTransfer::roundTripWithPassphrase()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray bytes = source.exportTree(kPassphrase);

    // Nothing of a password in clear or in the local form.
    for (const DeviceInfo &d : source.devices) {
        if (!d.password.isEmpty())
            QVERIFY2(!bytes.contains(d.password.toUtf8()), qPrintable(d.password));
    }
    QVERIFY(!bytes.contains("enc1:"));
    QVERIFY(!bytes.contains("passEnc"));
    QVERIFY(DeviceStore::looksLikeTree(bytes));
    QVERIFY(DeviceStore::treeHasPasswords(bytes));

    useComputer(m_target->path());
    DeviceStore target;
    target.load(); // a first start: no file yet, one default view
    const QString ownView = target.currentView;
    QCOMPARE(target.views.size(), 1);

    QSignalSpy changed(&target, &DeviceStore::devicesChanged);
    DeviceStore::ImportStat stat;
    bool wrong = true;
    QString error = QStringLiteral("не тронут");
    QVERIFY(target.importTree(bytes, kPassphrase, &stat, &wrong, &error));
    QVERIFY(!wrong);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stat.devices, 3);
    QCOMPARE(stat.groups, 2);
    QCOMPARE(stat.views, 2);
    QCOMPARE(stat.skipped, 0);
    QCOMPARE(stat.withoutPassword, 0);

    QCOMPARE(target.groups.size(), source.groups.size());
    for (int i = 0; i < source.groups.size(); ++i) {
        QCOMPARE(target.groups.at(i).id, source.groups.at(i).id);
        QCOMPARE(target.groups.at(i).name, source.groups.at(i).name);
        QCOMPARE(target.groups.at(i).parent, source.groups.at(i).parent);
    }
    QCOMPARE(target.devices.size(), source.devices.size());
    for (int i = 0; i < source.devices.size(); ++i) {
        compareDevice(target.devices.at(i), source.devices.at(i));
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(target.views.size(), 3);
    compareView(target.views.at(1), source.views.at(0));
    compareView(target.views.at(2), source.views.at(1));
    // The target had a current view of its own.
    QCOMPARE(target.currentView, ownView);

    // Saved at once: a later start reads everything back, passwords included.
    QVERIFY(!target.saveTimer.isActive());
    DeviceStore reloaded;
    QVERIFY(reloaded.load());
    QCOMPARE(reloaded.devices.size(), 3);
    for (int i = 0; i < source.devices.size(); ++i) {
        compareDevice(reloaded.devices.at(i), source.devices.at(i));
        if (QTest::currentTestFailed())
            return;
    }

    // The same file again adds nothing and counts every device as present.
    QVERIFY(target.importTree(bytes, kPassphrase, &stat, &wrong, &error));
    QCOMPARE(stat.devices, 0);
    QCOMPARE(stat.groups, 0);
    QCOMPARE(stat.views, 0);
    QCOMPARE(stat.skipped, 3);
    QCOMPARE(stat.withoutPassword, 0);
    QCOMPARE(target.devices.size(), 3);
    QCOMPARE(target.groups.size(), 2);
    QCOMPARE(target.views.size(), 3);
    QCOMPARE(changed.count(), 2);
}

void tst_TreeTransfer::exportWritesTheDesignedKeys()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray bytes = source.exportTree(kPassphrase);
    const QJsonObject root = rootOf(bytes);

    QCOMPARE(root.value(QStringLiteral("zorareTree")).toInt(), 1);
    QCOMPARE(root.value(QStringLiteral("encrypted")).toBool(false), true);
    QCOMPARE(root.value(QStringLiteral("currentView")).toString(), source.currentView);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                .match(root.value(QStringLiteral("exported")).toString())
                .hasMatch());
    // Indented, so that a person can read the file.
    QVERIFY(bytes.contains("\n    \""));

    const QStringList deviceKeys =
        QStringLiteral("id name vendor type host port rtspPort httpPort user channels "
                       "firstChannel model serial firmware group tcp trustSelfSigned customMain "
                       "customSub onvifUris channelNames channelAliases")
            .split(QLatin1Char(' '));
    const QJsonArray devices = root.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 3);
    QSet<QByteArray> salts;
    for (int i = 0; i < devices.size(); ++i) {
        const QJsonObject device = devices.at(i).toObject();
        QStringList expected = deviceKeys;
        const bool hasPassword = !source.devices.at(i).password.isEmpty();
        if (hasPassword)
            expected.append(QStringLiteral("passExport"));
        QStringList keys = device.keys();
        keys.sort();
        expected.sort();
        QCOMPARE(keys, expected);
        if (hasPassword) {
            const QString sealed = device.value(QStringLiteral("passExport")).toString();
            QVERIFY(Crypto::isSealed(sealed));
            salts.insert(saltOf(sealed));
        }
    }
    // One key per file: both sealed passwords share one salt.
    QCOMPARE(salts.size(), 1);
    QCOMPARE(salts.begin()->size(), Crypto::kSaltSize);

    const QJsonObject nvr = devices.at(0).toObject();
    QCOMPARE(nvr.value(QStringLiteral("channelNames")).toObject(),
             (QJsonObject{{QStringLiteral("1"), QStringLiteral("Вход")},
                          {QStringLiteral("2"), QStringLiteral("Двор")}}));
    QCOMPARE(nvr.value(QStringLiteral("channelAliases")).toObject(),
             (QJsonObject{{QStringLiteral("2"), QStringLiteral("Двор (свой)")}}));

    const QJsonArray groups = root.value(QStringLiteral("groups")).toArray();
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.at(1).toObject().value(QStringLiteral("parent")).toString(),
             source.groups.at(0).id);
    const QJsonObject view = root.value(QStringLiteral("views")).toArray().at(0).toObject();
    QCOMPARE(view.value(QStringLiteral("layout")).toString(), QStringLiteral("2x2"));
    QCOMPARE(view.value(QStringLiteral("streams")).toArray(), (QJsonArray{1, 0, 2, 0}));
    QCOMPARE(view.value(QStringLiteral("cells")).toArray().size(), 4);

    // Two exports draw two salts.
    const QJsonArray again = devicesOf(source.exportTree(kPassphrase));
    QVERIFY(saltOf(again.at(0).toObject().value(QStringLiteral("passExport")).toString()) !=
            *salts.begin());
}

void tst_TreeTransfer::exportWithoutPassphrase()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray bytes = source.exportTree(QString());
    QCOMPARE(rootOf(bytes).value(QStringLiteral("encrypted")).toBool(true), false);
    QVERIFY(!bytes.contains("passExport"));
    QVERIFY(!bytes.contains("pwd1:"));
    QVERIFY(!bytes.contains(QStringLiteral("пароль-два").toUtf8()));
    QVERIFY(!DeviceStore::treeHasPasswords(bytes));

    useComputer(m_target->path());
    DeviceStore target;
    DeviceStore::ImportStat stat;
    QVERIFY(target.importTree(bytes, QString(), &stat, nullptr, nullptr));
    QCOMPARE(stat.devices, 3);
    QCOMPARE(stat.withoutPassword, 0);
    for (const DeviceInfo &d : target.devices)
        QVERIFY(d.password.isEmpty());
}

void tst_TreeTransfer::wrongPassphraseChangesNothing()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray bytes = source.exportTree(kPassphrase);

    useComputer(m_target->path());
    DeviceStore target;
    target.addGroup(QStringLiteral("Своя"), QString());
    target.currentView = QStringLiteral("ffffffff-0000");
    target.saveTimer.stop();
    QSignalSpy changed(&target, &DeviceStore::devicesChanged);

    DeviceStore::ImportStat stat;
    stat.devices = 99;
    bool wrong = false;
    QString error;
    QVERIFY(!target.importTree(bytes, QStringLiteral("не тот пароль"), &stat, &wrong, &error));
    QVERIFY(wrong);
    QVERIFY(error.isEmpty());
    QCOMPARE(stat.devices, 99); // counters are filled only by a merge
    QCOMPARE(target.devices.size(), 0);
    QCOMPARE(target.groups.size(), 1);
    QCOMPARE(target.views.size(), 0);
    QCOMPARE(target.currentView, QStringLiteral("ffffffff-0000"));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!target.saveTimer.isActive());
    QVERIFY(!QFile::exists(target.path));

    // Null pointers are allowed.
    QVERIFY(!target.importTree(bytes, QStringLiteral("не тот пароль"), nullptr, nullptr, nullptr));
}

void tst_TreeTransfer::sealedPasswordsWithoutPassphrase()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray bytes = source.exportTree(kPassphrase);

    useComputer(m_target->path());
    DeviceStore target;
    DeviceStore::ImportStat stat;
    bool wrong = true;
    QVERIFY(target.importTree(bytes, QString(), &stat, &wrong, nullptr));
    QVERIFY(!wrong);
    QCOMPARE(stat.devices, 3);
    QCOMPARE(stat.withoutPassword, 2); // the custom device had no password to carry
    for (const DeviceInfo &d : target.devices)
        QVERIFY(d.password.isEmpty());
}

void tst_TreeTransfer::passphraseForFileWithoutPasswords()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray bytes = source.exportTree(QString());

    useComputer(m_target->path());
    DeviceStore target;
    DeviceStore::ImportStat stat;
    bool wrong = true;
    QVERIFY(target.importTree(bytes, kPassphrase, &stat, &wrong, nullptr));
    QVERIFY(!wrong);
    QCOMPARE(stat.devices, 3);
    QCOMPARE(stat.withoutPassword, 0);
}

void tst_TreeTransfer::damagedValueUnderRightPassphrase()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray exported = source.exportTree(kPassphrase);
    QJsonArray devices = devicesOf(exported);
    // The second sealed value keeps its salt but loses its tail.
    QJsonObject onvif = devices.at(1).toObject();
    const QString sealed = onvif.value(QStringLiteral("passExport")).toString();
    onvif.insert(QStringLiteral("passExport"), sealed.left(sealed.size() - 8) + "AAAAAAA=");
    devices.replace(1, onvif);
    // A password in clear is never taken, even under a verified passphrase.
    QJsonObject custom = devices.at(2).toObject();
    custom.insert(QStringLiteral("passExport"), QStringLiteral("в-открытую"));
    devices.replace(2, custom);
    const QByteArray bytes = withDevices(exported, devices);

    useComputer(m_target->path());
    DeviceStore target;
    DeviceStore::ImportStat stat;
    QVERIFY(target.importTree(bytes, kPassphrase, &stat, nullptr, nullptr));
    QCOMPARE(stat.devices, 3);
    QCOMPARE(stat.withoutPassword, 2);
    QCOMPARE(target.devices.at(0).password, QStringLiteral("Pa$$-1"));
    QVERIFY(target.devices.at(1).password.isEmpty());
    QVERIFY(target.devices.at(2).password.isEmpty());
}

// Our export seals every value under one salt. A value under another salt
// would cost a key derivation of its own on the GUI thread: it comes in
// without its password, even when the passphrase would open it.
void tst_TreeTransfer::valueUnderAnotherSaltIsNotDerived()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray exported = source.exportTree(kPassphrase);
    QJsonArray devices = devicesOf(exported);
    QJsonObject onvif = devices.at(1).toObject();
    const QString otherSalt =
        Crypto::seal(QStringLiteral("пароль-два"), Crypto::deriveKey(kPassphrase));
    QVERIFY(saltOf(otherSalt) != saltOf(onvif.value(QStringLiteral("passExport")).toString()));
    onvif.insert(QStringLiteral("passExport"), otherSalt);
    devices.replace(1, onvif);
    const QByteArray bytes = withDevices(exported, devices);

    useComputer(m_target->path());
    DeviceStore target;
    DeviceStore::ImportStat stat;
    bool wrong = true;
    QVERIFY(target.importTree(bytes, kPassphrase, &stat, &wrong, nullptr));
    QVERIFY(!wrong);
    QCOMPARE(stat.devices, 3);
    QCOMPARE(stat.withoutPassword, 1);
    QCOMPARE(target.devices.at(0).password, QStringLiteral("Pa$$-1"));
    QVERIFY(target.devices.at(1).password.isEmpty());
}

// ------------------------------------------------------------ recognition

void tst_TreeTransfer::notATree_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("registry file") << fixture(QStringLiteral("tree_not_a_tree.json"));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\"zorareTree\": 1, но не JSON");
    QTest::newRow("array") << QByteArray("[{\"zorareTree\": 1}]");
    QTest::newRow("marker only in a device") << QByteArray(
        "{\"devices\": [{\"zorareTree\": 1, \"id\": \"d1\", \"host\": \"127.0.0.9\"}]}");
    QTest::newRow("truncated tree") << QByteArray("{\"zorareTree\": 1, \"devices\": [");
}

void tst_TreeTransfer::notATree()
{
    QFETCH(QByteArray, bytes);
    DeviceStore target;
    QSignalSpy changed(&target, &DeviceStore::devicesChanged);
    bool wrong = true;
    QString error;
    QVERIFY(!target.importTree(bytes, kPassphrase, nullptr, &wrong, &error));
    QCOMPARE(error, QStringLiteral("Это не файл переноса ORV.CAM."));
    QVERIFY(!wrong);
    QVERIFY(target.devices.isEmpty());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFile::exists(target.path));
}

void tst_TreeTransfer::looksLikeTree_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expected");
    QTest::newRow("quoted marker inside") << QByteArray("junk \"zorareTree\" junk") << true;
    QTest::newRow("tree fixture") << fixture(QStringLiteral("tree_duplicates.zorare")) << true;
    QTest::newRow("unquoted") << QByteArray("zorareTree,1") << false;
    QTest::newRow("other case") << QByteArray("{\"ZorareTree\": 1}") << false;
    QTest::newRow("one quote") << QByteArray("\"zorareTree: 1") << false;
    QTest::newRow("csv") << QByteArray("name;host;port\nВход;127.0.0.5;80\n") << false;
    QTest::newRow("registry file") << fixture(QStringLiteral("tree_not_a_tree.json")) << false;
}

void tst_TreeTransfer::looksLikeTree()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expected);
    QCOMPARE(DeviceStore::looksLikeTree(bytes), expected);
}

void tst_TreeTransfer::treeHasPasswords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expected");
    QTest::newRow("sealed in the second device")
        << QByteArray("{\"zorareTree\":1,\"devices\":[{\"id\":\"a\"},"
                      "{\"id\":\"b\",\"passExport\":\"pwd1:AAAA\"}]}")
        << true;
    QTest::newRow("clear text")
        << QByteArray("{\"zorareTree\":1,\"devices\":[{\"id\":\"a\",\"passExport\":\"secret\"}]}")
        << false;
    QTest::newRow("local form")
        << QByteArray(
               "{\"zorareTree\":1,\"devices\":[{\"id\":\"a\",\"passExport\":\"enc1:AAAA\"}]}")
        << false;
    QTest::newRow("not a string")
        << QByteArray("{\"zorareTree\":1,\"devices\":[{\"id\":\"a\",\"passExport\":5}]}") << false;
    QTest::newRow("devices not an array")
        << QByteArray("{\"devices\":{\"passExport\":\"pwd1:AAAA\"}}") << false;
    QTest::newRow("not JSON") << QByteArray("\"passExport\": \"pwd1:AAAA\"") << false;
    QTest::newRow("no devices") << fixture(QStringLiteral("tree_dangling_groups.zorare")) << false;
}

void tst_TreeTransfer::treeHasPasswords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expected);
    QCOMPARE(DeviceStore::treeHasPasswords(bytes), expected);
}

// ---------------------------------------------------------------- fixtures

void tst_TreeTransfer::danglingGroupsMoveToTheTop()
{
    DeviceStore target;
    // A group of this registry that already points nowhere is repaired too.
    target.groups.append(
        GroupInfo{QStringLiteral("g-own"), QStringLiteral("Своя"), QStringLiteral("g-nowhere")});
    target.groups.append(
        GroupInfo{QStringLiteral("g-root"), QStringLiteral("Уже есть"), QString()});
    DeviceStore::ImportStat stat;
    QVERIFY(target.importTree(fixture(QStringLiteral("tree_dangling_groups.zorare")), QString(),
                              &stat, nullptr, nullptr));
    QCOMPARE(stat.groups, 2); // g-root was present, the group without id is ignored
    QCOMPARE(stat.devices, 3);
    QCOMPARE(target.groups.size(), 4);

    QCOMPARE(target.group(QStringLiteral("g-own"))->parent, QString());
    QCOMPARE(target.group(QStringLiteral("g-root"))->name, QStringLiteral("Уже есть"));
    QCOMPARE(target.group(QStringLiteral("g-floor"))->parent, QStringLiteral("g-root"));
    QCOMPARE(target.group(QStringLiteral("g-orphan"))->parent, QString());

    QCOMPARE(target.device(QStringLiteral("d-floor"))->group, QStringLiteral("g-floor"));
    QCOMPARE(target.device(QStringLiteral("d-lost"))->group, QString());
    QCOMPARE(target.device(QStringLiteral("d-top"))->group, QString());
}

void tst_TreeTransfer::duplicatesAreSkipped()
{
    DeviceStore target;
    DeviceStore::ImportStat stat;
    QString error;
    // The marker's value is a string here: only its presence counts.
    QVERIFY(target.importTree(fixture(QStringLiteral("tree_duplicates.zorare")), QString(), &stat,
                              nullptr, &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(stat.groups, 1);
    QCOMPARE(target.group(QStringLiteral("g-1"))->name, QStringLiteral("Первая"));
    QCOMPARE(stat.devices, 5);
    QCOMPARE(stat.skipped, 3);

    QStringList names;
    for (const DeviceInfo &d : target.devices)
        names.append(d.name);
    QCOMPARE(names,
             (QStringList{"Без id", "Первый", "Свой поток A", "Свой поток B", "Другой регистр"}));
    // A device without id gets one of its own: its channels must have ids.
    const DeviceInfo &noId = target.devices.at(0);
    QVERIFY(!noId.id.isEmpty());
    QCOMPARE(target.device(noId.id), &noId);

    QCOMPARE(stat.views, 1);
    QCOMPARE(target.views.size(), 1);
    const ViewInfo &view = target.views.at(0);
    QCOMPARE(view.name, QStringLiteral("Вид"));
    QCOMPARE(view.layout, QStringLiteral("2x2"));
    QCOMPARE(view.cells, (QVector<QString>{QStringLiteral("d-same-id/1"), QString(), QString()}));
    QCOMPARE(view.streams, (QVector<int>{1, 0, 2}));
    QCOMPARE(target.currentView, QString());

    // The same fixture a second time: every device is present by now.
    QVERIFY(target.importTree(fixture(QStringLiteral("tree_duplicates.zorare")), QString(), &stat,
                              nullptr, nullptr));
    QCOMPARE(stat.devices, 0);
    QCOMPARE(stat.skipped, 8);
}

void tst_TreeTransfer::hostileValuesReadAsDefaults()
{
    DeviceStore target;
    DeviceStore::ImportStat stat;
    QVERIFY(target.importTree(fixture(QStringLiteral("tree_hostile_values.zorare")), kPassphrase,
                              &stat, nullptr, nullptr));
    // The element that is no object is no device.
    QCOMPARE(stat.devices, 5);
    QCOMPARE(stat.views, 0);

    const DeviceInfo *huge = target.device(QStringLiteral("d-huge"));
    QVERIFY(huge);
    QCOMPARE(huge->channels, 1024);
    QCOMPARE(huge->firstChannel, 0);
    const DeviceInfo *negative = target.device(QStringLiteral("d-negative"));
    QCOMPARE(negative->channels, 1);
    QCOMPARE(negative->firstChannel, 1024);
    const DeviceInfo *fraction = target.device(QStringLiteral("d-float"));
    QCOMPARE(fraction->channels, 1);
    QCOMPARE(fraction->firstChannel, 1);

    const DeviceInfo *types = target.device(QStringLiteral("d-types"));
    QCOMPARE(types->channels, 1);
    QCOMPARE(types->port, 37777);
    QCOMPARE(types->rtspPort, 554);
    QCOMPARE(types->tcp, true);
    QCOMPARE(types->trustSelfSigned, false);
    QCOMPARE(types->vendor, QStringLiteral("dahua"));
    QCOMPARE(types->type, QStringLiteral("IPC"));
    QCOMPARE(types->name, QString());
    QCOMPARE(types->user, QString());
    QCOMPARE(types->channelNames, (QMap<int, QString>{}));
    QCOMPARE(types->channelAliases,
             (QMap<int, QString>{{0, QStringLiteral("Ноль")}, {1, QStringLiteral("Ворота")}}));
    QCOMPARE(types->onvifUris.size(), 2);
    QCOMPARE(types->onvifUris.at(0).main, QStringLiteral("rtsp://127.0.0.54/1"));
    QCOMPARE(types->onvifUris.at(0).sub, QString());

    // A password in clear is not taken: the device comes without one.
    const DeviceInfo *clear = target.device(QStringLiteral("d-clear-password"));
    QVERIFY(clear->password.isEmpty());
    QCOMPARE(stat.withoutPassword, 1);
}

void tst_TreeTransfer::currentViewOnlyWhenNone()
{
    DeviceStore source;
    fillSource(source);
    const QByteArray bytes = source.exportTree(QString());

    useComputer(m_target->path());
    DeviceStore empty;
    QVERIFY(empty.importTree(bytes, QString(), nullptr, nullptr, nullptr));
    QCOMPARE(empty.currentView, source.currentView);

    DeviceStore own;
    own.currentView = QStringLiteral("0000aaaa-1111");
    QVERIFY(own.importTree(bytes, QString(), nullptr, nullptr, nullptr));
    QCOMPARE(own.currentView, QStringLiteral("0000aaaa-1111"));
}

QTEST_GUILESS_MAIN(tst_TreeTransfer)
#include "tst_TreeTransfer.moc"
