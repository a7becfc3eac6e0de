#include "RegistryFixture.h"

#include "common/ConfigDir.h"
#include "common/FileMode.h"
#include "common/FileSizeLimit.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

// The registry file: values through save and load, damaged and empty files,
// stored passwords and failed saves.
class tst_RegistryFile : public QObject, protected RegistryFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void valuesSurviveSaveAndLoad();
    void damagedFileIsKeptAside_data();
    void damagedFileIsKeptAside();
    void damagedFileWithoutCopyIsNeverWritten();
    void emptyFileLoadsDefaults();
    void keysReadWithDefaults();
    void passwordForms();
    void unopenedPasswordIsKeptUntilEdited_data();
    void unopenedPasswordIsKeptUntilEdited();
    void failedSaveIsLogged();
    void fullDiskKeepsTheFile();
    void savedForTheOwnerAlone_data();
    void savedForTheOwnerAlone();
};

void tst_RegistryFile::valuesSurviveSaveAndLoad()
{
    QString deviceId;
    QString viewId;
    {
        DeviceStore store;
        const QString group = store.addGroup(QStringLiteral("Офис"), QString());
        const QString sub = store.addGroup(QStringLiteral("Этаж 2"), group);
        DeviceInfo d;
        d.name = QStringLiteral("Регистратор");
        d.vendor = QStringLiteral("hikvision");
        d.type = QStringLiteral("NVR");
        d.host = QStringLiteral("127.0.0.5");
        d.port = 8000;
        d.rtspPort = 10554;
        d.httpPort = 8080;
        d.user = QStringLiteral("operator");
        d.password = QStringLiteral("s3cret");
        d.channels = 8;
        d.firstChannel = 0;
        d.model = QStringLiteral("DS-7608");
        d.serial = QStringLiteral("SN1");
        d.firmware = QStringLiteral("V4.1");
        d.group = sub;
        d.tcp = false;
        d.trustSelfSigned = true;
        d.customMain = QStringLiteral("rtsp://{host}/main");
        d.customSub = QStringLiteral("rtsp://{host}/sub");
        d.onvifUris = {StreamUris{QStringLiteral("rtsp://a/1"), QStringLiteral("rtsp://a/2")},
                       StreamUris{QStringLiteral("rtsp://b/1"), QString()}};
        d.channelNames = {{0, QStringLiteral("Вход")}, {3, QStringLiteral("Двор")}};
        deviceId = store.addDevice(d);
        store.setChannelAlias(deviceId, 3, QStringLiteral("Парковка"));
        viewId = store.addView(QStringLiteral("Все"), QStringLiteral("3x3"));
        store.view(viewId)->cells = {deviceId + QStringLiteral("/0"), QString()};
        store.view(viewId)->streams = {1, 2};
        store.currentView = viewId;
        store.hwDecode = QStringLiteral("off");
        store.mainStreamThreshold = 720;
        store.recordDirSetting = QStringLiteral("/srv/rec");
        store.snapshotDirSetting = QStringLiteral("/srv/snap");
        store.setMonitor({QStringLiteral("HDMI-1"), QStringLiteral("Зал"), viewId, true});
        store.mainScreen = QStringLiteral("DP-1");
        RecordTask task;
        task.id = QStringLiteral("task1");
        task.cameras = {deviceId + QStringLiteral("/1")};
        task.mode = 2;
        store.setRecordTasks({task});
        DeviceStore::User op = makeUser(QStringLiteral("op"), QStringLiteral("operator"));
        op.allCams = false;
        op.cams = QStringList{deviceId + QStringLiteral("/1")};
        op.allArch = false;
        op.arch = QStringList{deviceId + QStringLiteral("/2")};
        store.users = {makeUser(QStringLiteral("boss"), QStringLiteral("admin")), op};
        store.securityEnabled = true;
        store.exitNeedsAdmin = true;
        store.autoLockMinutes = 15;
        store.lastUser = QStringLiteral("op");
        store.autoLogin = QStringLiteral("boss");
        QVERIFY(store.save());
    }

    const QJsonObject root = readJson(m_path);
    const QJsonObject device = root.value(QStringLiteral("devices")).toArray().at(0).toObject();
    QCOMPARE(device.size(), 23);
    QVERIFY(device.value(QStringLiteral("passEnc")).toString().startsWith(QStringLiteral("enc1:")));
    QVERIFY(!device.contains(QStringLiteral("pass")));
    QDirIterator files(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int fileCount = 0;
    while (files.hasNext()) {
        const QString file = files.next();
        ++fileCount;
        QVERIFY2(!readBytes(file).contains("s3cret"), qPrintable(file));
    }
    QVERIFY(fileCount >= 3); // registry, key, settings

    newRun();
    DeviceStore fresh;
    QVERIFY(fresh.load());
    QVERIFY(!fresh.tampered);
    QVERIFY(!fresh.blocked);
    QCOMPARE(fresh.undecryptedPasswords, 0);
    QCOMPARE(fresh.groups.size(), 2);
    QCOMPARE(fresh.groupPath(fresh.devices.value(0).group), QStringLiteral("Офис / Этаж 2"));
    const DeviceInfo *d = fresh.device(deviceId);
    QVERIFY(d);
    QCOMPARE(d->password, QStringLiteral("s3cret"));
    QCOMPARE(d->vendor, QStringLiteral("hikvision"));
    QCOMPARE(d->type, QStringLiteral("NVR"));
    QCOMPARE(d->port, 8000);
    QCOMPARE(d->rtspPort, 10554);
    QCOMPARE(d->httpPort, 8080);
    QCOMPARE(d->user, QStringLiteral("operator"));
    QCOMPARE(d->channels, 8);
    QCOMPARE(d->firstChannel, 0);
    QCOMPARE(d->model, QStringLiteral("DS-7608"));
    QCOMPARE(d->serial, QStringLiteral("SN1"));
    QCOMPARE(d->firmware, QStringLiteral("V4.1"));
    QCOMPARE(d->tcp, false);
    QCOMPARE(d->trustSelfSigned, true);
    QCOMPARE(d->customMain, QStringLiteral("rtsp://{host}/main"));
    QCOMPARE(d->customSub, QStringLiteral("rtsp://{host}/sub"));
    QCOMPARE(d->onvifUris.size(), 2);
    QCOMPARE(d->onvifUris.at(0).sub, QStringLiteral("rtsp://a/2"));
    QCOMPARE(d->onvifUris.at(1).main, QStringLiteral("rtsp://b/1"));
    QCOMPARE(d->channelNames.value(0), QStringLiteral("Вход"));
    QCOMPARE(d->channelAliases, (QMap<int, QString>{{3, QStringLiteral("Парковка")}}));
    const ViewInfo *v = fresh.view(viewId);
    QVERIFY(v);
    QCOMPARE(v->layout, QStringLiteral("3x3"));
    QCOMPARE(v->cells, (QVector<QString>{deviceId + QStringLiteral("/0"), QString()}));
    QCOMPARE(v->streams, (QVector<int>{1, 2}));
    QCOMPARE(fresh.currentView, viewId);
    QCOMPARE(fresh.hwDecode, QStringLiteral("off"));
    QCOMPARE(fresh.mainStreamThreshold, 720);
    QCOMPARE(fresh.recordDirSetting, QStringLiteral("/srv/rec"));
    QCOMPARE(fresh.snapshotDirSetting, QStringLiteral("/srv/snap"));
    QCOMPARE(fresh.monitors.size(), 1);
    QCOMPARE(fresh.monitor(QStringLiteral("HDMI-1"))->title, QStringLiteral("Зал"));
    QCOMPARE(fresh.monitor(QStringLiteral("HDMI-1"))->autoOpen, true);
    QCOMPARE(fresh.mainScreen, QStringLiteral("DP-1"));
    QCOMPARE(fresh.recordTasks.size(), 1);
    QCOMPARE(fresh.recordTasks.first().mode, 2);
    QCOMPARE(fresh.users.size(), 2);
    const DeviceStore::User *op = fresh.user(QStringLiteral("op"));
    QCOMPARE(op->allCams, false);
    QCOMPARE(op->cams, QStringList{deviceId + QStringLiteral("/1")});
    QCOMPARE(op->arch, QStringList{deviceId + QStringLiteral("/2")});
    QCOMPARE(op->salt, QStringLiteral("c2FsdHNhbHRzYWx0c2FsdA=="));
    QCOMPARE(fresh.securityEnabled, true);
    QCOMPARE(fresh.exitNeedsAdmin, true);
    QCOMPARE(fresh.autoLockMinutes, 15);
    QCOMPARE(fresh.lastUser, QStringLiteral("op"));
    QCOMPARE(fresh.autoLogin, QStringLiteral("boss"));
}

void tst_RegistryFile::damagedFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("cut off") << QByteArray("{ \"devices\": [ {\"id\": ");
    QTest::newRow("array") << QByteArray("[1, 2]");
    QTest::newRow("binary") << QByteArray("\x00\xff\x10", 3);
}

void tst_RegistryFile::damagedFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    saveSealedRegistry();
    writeBytes(m_path, content);

    newRun();
    startLog();
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(store.damagedFile);
    const QRegularExpression name(QStringLiteral("/vistora\\.json\\.bad-\\d{8}-\\d{6}$"));
    QVERIFY2(name.match(store.damagedCopy).hasMatch(), qPrintable(store.damagedCopy));
    QCOMPARE(readBytes(store.damagedCopy), content);
    QCOMPARE(modeBits(store.damagedCopy), 0600);
    QCOMPARE(store.damagedFileWarning(),
             QStringLiteral("Файл настроек повреждён и не прочитан. Его копия сохранена:\n") +
                 QDir::toNativeSeparators(store.damagedCopy));
    QVERIFY(logText().contains(store.damagedCopy));

    // Read as empty, the section restored from the settings copy of the seal.
    QVERIFY(store.devices.isEmpty());
    QCOMPARE(store.views.size(), 1);
    QVERIFY(store.tampered);
    QVERIFY(!store.blocked);
    QCOMPARE(store.users.size(), 1);
    QVERIFY(readJson(m_path).contains(QStringLiteral("security")));
}

// When the copy fails, the damaged file is the only copy there is: this run
// must not replace it, neither at load nor later.
void tst_RegistryFile::damagedFileWithoutCopyIsNeverWritten()
{
    saveSealedRegistry();
    // A name so long that the copy's name (with ".bad-<stamp>" appended)
    // passes the file system's limit: the copy fails even for root.
    const QString path =
        m_dir->path() + QLatin1Char('/') + QString(240, QLatin1Char('v')) + QStringLiteral(".json");
    const QByteArray content("{ \"devices\": [ {\"id\": ");
    writeBytes(path, content);
    const QVariant settingsSeal = setting(QStringLiteral("security/seal"));

    newRun();
    startLog();
    DeviceStore store;
    store.path = path;
    QVERIFY(store.load());
    QVERIFY(store.damagedFile);
    QVERIFY(store.damagedCopy.isEmpty());
    // The section came back from the settings, which would reseal at once.
    QVERIFY(store.tampered);
    QCOMPARE(readBytes(path), content);

    QVERIFY(!store.save());
    QVERIFY(!store.saveError.isEmpty());
    store.addGroup(QStringLiteral("A"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!store.saveTimer.isActive(), 10000);
    QCOMPARE(readBytes(path), content);
    QCOMPARE(setting(QStringLiteral("security/seal")), settingsSeal);
    QCOMPARE(store.damagedFileWarning(),
             QStringLiteral("Файл настроек повреждён и не прочитан:\n") +
                 QDir::toNativeSeparators(path) +
                 QStringLiteral("\n\nСохранить его копию не удалось, поэтому файл не будет "
                                "перезаписан: изменения этого сеанса не сохранятся."));
    QVERIFY(logText().contains(QStringLiteral("не перезаписывается")));
}

void tst_RegistryFile::emptyFileLoadsDefaults()
{
    writeBytes(m_path, QByteArray());
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(!store.damagedFile);
    QVERIFY(store.damagedFileWarning().isEmpty());
    QCOMPARE(store.views.size(), 1);
    QCOMPARE(store.views.first().name, QStringLiteral("Основной"));
    QCOMPARE(store.hwDecode, QStringLiteral("auto"));
    QCOMPARE(store.mainStreamThreshold, 540);
    QDir dir(m_dir->path());
    QVERIFY(dir.entryList({QStringLiteral("*.bad-*")}, QDir::Files).isEmpty());
}

void tst_RegistryFile::keysReadWithDefaults()
{
    const QJsonArray devices{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                    {QStringLiteral("channels"), 0},
                    {QStringLiteral("port"), QStringLiteral("8000")},
                    {QStringLiteral("channelAliases"),
                     QJsonObject{{QStringLiteral("1"), QStringLiteral("   ")},
                                 {QStringLiteral("2"), QStringLiteral(" Двор ")}}},
                    {QStringLiteral("channelNames"),
                     QJsonObject{{QStringLiteral("x"), QStringLiteral("Ноль")}}}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("b")},
                    {QStringLiteral("channels"), -3},
                    {QStringLiteral("rtspPort"), 554.5},
                    {QStringLiteral("tcp"), QStringLiteral("false")}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("c")},
                    {QStringLiteral("channels"), 1e9},
                    {QStringLiteral("firstChannel"), -2000000000}},
    };
    const QJsonObject root{
        {QStringLiteral("devices"), devices},
        {QStringLiteral("views"),
         QJsonArray{
             QJsonObject{{QStringLiteral("id"), QStringLiteral("v")},
                         {QStringLiteral("cells"), QJsonArray{QStringLiteral("a/1"), 5}},
                         {QStringLiteral("streams"), QJsonArray{1, 2.5, QStringLiteral("2")}}}}},
        {QStringLiteral("currentView"), QStringLiteral("gone")},
        {QStringLiteral("mainStreamThreshold"), 2.5},
        {QStringLiteral("recordTasks"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("без id")}},
                    QJsonObject{{QStringLiteral("id"), QStringLiteral("t")}}}},
        {QStringLiteral("security"),
         QJsonObject{
             {QStringLiteral("users"),
              QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("old")},
                                     {QStringLiteral("allCams"), false},
                                     {QStringLiteral("cams"), QJsonArray{QStringLiteral("a/1")}}},
                         QJsonObject{{QStringLiteral("name"), QStringLiteral("new")},
                                     {QStringLiteral("allCams"), false},
                                     {QStringLiteral("allArch"), true}}}}}},
    };
    writeJson(m_path, root);

    DeviceStore store;
    QVERIFY(store.load());
    QCOMPARE(store.devices.size(), 3);
    const DeviceInfo &a = store.devices.at(0);
    QCOMPARE(a.user, QString());
    QCOMPARE(a.vendor, QStringLiteral("dahua"));
    QCOMPARE(a.type, QStringLiteral("IPC"));
    QCOMPARE(a.channels, 1);
    QCOMPARE(a.port, 37777);
    QCOMPARE(a.channelAliases, (QMap<int, QString>{{2, QStringLiteral(" Двор ")}}));
    QCOMPARE(a.channelNames, (QMap<int, QString>{{0, QStringLiteral("Ноль")}}));
    const DeviceInfo &b = store.devices.at(1);
    QCOMPARE(b.channels, 1);
    QCOMPARE(b.rtspPort, 554);
    QCOMPARE(b.tcp, true);
    // Absurd counts from a file are brought into the supported range.
    const DeviceInfo &c = store.devices.at(2);
    QCOMPARE(c.channels, 1024);
    QCOMPARE(c.firstChannel, 0);
    QVERIFY(store.channel(QStringLiteral("c/1023")));
    QVERIFY(!store.channel(QStringLiteral("c/1024")));

    QCOMPARE(store.views.size(), 1);
    QCOMPARE(store.views.first().layout, QStringLiteral("4x4"));
    QCOMPARE(store.views.first().cells, (QVector<QString>{QStringLiteral("a/1"), QString()}));
    QCOMPARE(store.views.first().streams, (QVector<int>{1, 0, 0}));
    QCOMPARE(store.currentView, QStringLiteral("v"));
    QCOMPARE(store.mainStreamThreshold, 540);
    QCOMPARE(store.recordTasks.size(), 1);
    QCOMPARE(store.recordTasks.first().id, QStringLiteral("t"));

    const DeviceStore::User *old = store.user(QStringLiteral("old"));
    QCOMPARE(old->role, QStringLiteral("operator"));
    QCOMPARE(old->allArch, false);
    QCOMPARE(old->arch, QStringList{QStringLiteral("a/1")});
    const DeviceStore::User *fresh = store.user(QStringLiteral("new"));
    QCOMPARE(fresh->allCams, false);
    QCOMPARE(fresh->allArch, true);

    // The reseal during load wrote the file anew: the task without id is gone.
    QCOMPARE(readJson(m_path).value(QStringLiteral("recordTasks")).toArray().size(), 1);
}

void tst_RegistryFile::passwordForms()
{
    const QString opened = Crypto::protectLocal(QStringLiteral("neu"));
    const QJsonArray devices{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("both")},
                    {QStringLiteral("passEnc"), opened},
                    {QStringLiteral("pass"), QStringLiteral("AAAA")}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("emptyEnc")},
                    {QStringLiteral("passEnc"), QString()}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("foreign")},
                    {QStringLiteral("passEnc"), QStringLiteral("enc1:AAAAAAAA")}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("legacy")},
                    {QStringLiteral("pass"), QStringLiteral("q0JZ")}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("legacyEmpty")},
                    {QStringLiteral("pass"), QString()}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("none")}},
    };
    writeJson(m_path, QJsonObject{{QStringLiteral("devices"), devices}});

    DeviceStore store;
    QVERIFY(store.load());
    QCOMPARE(store.device(QStringLiteral("both"))->password, QStringLiteral("neu"));
    QVERIFY(store.device(QStringLiteral("emptyEnc"))->password.isEmpty());
    QVERIFY(store.device(QStringLiteral("foreign"))->password.isEmpty());
    QVERIFY(store.device(QStringLiteral("legacy"))->password.isEmpty());
    // "foreign" and "legacy" did not open, each counted by its kind; empty
    // values count as success.
    QCOMPARE(store.undecryptedPasswords, 1);
    QCOMPARE(store.unreadableLegacyPasswords, 1);

    // The values that did not open stay as they were, each under its own key;
    // every other device is written in the protected form only.
    const QJsonArray written = readJson(m_path).value(QStringLiteral("devices")).toArray();
    for (const QJsonValue &value : written) {
        const QJsonObject device = value.toObject();
        const QString id = device.value(QStringLiteral("id")).toString();
        if (id == QLatin1String("legacy")) {
            QCOMPARE(device.value(QStringLiteral("pass")).toString(), QStringLiteral("q0JZ"));
            QVERIFY2(!device.contains(QStringLiteral("passEnc")), qPrintable(id));
            continue;
        }
        QVERIFY2(!device.contains(QStringLiteral("pass")), qPrintable(id));
        QVERIFY2(device.contains(QStringLiteral("passEnc")), qPrintable(id));
    }
    QCOMPARE(written.at(2).toObject().value(QStringLiteral("passEnc")).toString(),
             QStringLiteral("enc1:AAAAAAAA"));
}

void tst_RegistryFile::unopenedPasswordIsKeptUntilEdited_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("protected under another key")
        << "passEnc"
        << QStringLiteral("enc1:") + QString::fromLatin1(QByteArray(64, 'x').toBase64());
    // An older program's form, which this one cannot read.
    QTest::newRow("legacy") << "pass"
                            << "q0JZ";
}

void tst_RegistryFile::unopenedPasswordIsKeptUntilEdited()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    writeJson(
        m_path,
        QJsonObject{
            {QStringLiteral("devices"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("d1")}, {key, value}},
                        QJsonObject{{QStringLiteral("id"), QStringLiteral("d2")}, {key, value}}}}});
    auto stored = [&](int index) {
        return readJson(m_path).value(QStringLiteral("devices")).toArray().at(index).toObject();
    };

    DeviceStore store;
    QVERIFY(store.load());
    QCOMPARE(store.undecryptedPasswords + store.unreadableLegacyPasswords, 2);
    // The reseal during load and later saves keep the value that did not open,
    // under the key it was read from.
    QCOMPARE(stored(0).value(key).toString(), value);
    store.setChannelAlias(QStringLiteral("d1"), 1, QStringLiteral("Вход"));
    QVERIFY(store.save());
    QCOMPARE(stored(0).value(key).toString(), value);
    QCOMPARE(stored(1).value(key).toString(), value);

    // Saved from the dialog with an empty password: the old value goes.
    store.updateDevice(*store.device(QStringLiteral("d1")));
    // Saved with a new password: it replaces the old value.
    DeviceInfo second = *store.device(QStringLiteral("d2"));
    second.password = QStringLiteral("новый");
    store.updateDevice(second);
    QVERIFY(store.save());
    QCOMPARE(stored(0).value(QStringLiteral("passEnc")).toString(), QString());
    QVERIFY(!stored(0).contains(QStringLiteral("pass")));
    bool ok = false;
    QCOMPARE(Crypto::unprotectLocal(stored(1).value(QStringLiteral("passEnc")).toString(), &ok),
             QStringLiteral("новый"));
    QVERIFY(ok);
    QVERIFY(!stored(1).contains(QStringLiteral("pass")));
}

void tst_RegistryFile::failedSaveIsLogged()
{
    startLog();
    const QString blocker = m_dir->path() + QStringLiteral("/plain-file");
    writeBytes(blocker, "x");
    DeviceStore store;
    store.path = blocker + QStringLiteral("/vistora.json");
    QVERIFY(!store.save());
    QVERIFY(logText().contains(QStringLiteral("Реестр не сохранён в ") + store.path));

    // The timed save fails the same way and says so too.
    store.addGroup(QStringLiteral("A"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(logText().count(QStringLiteral("Реестр не сохранён в ")), 2, 10000);
}

// The disk fills during a save: the file stays byte for byte as it was and
// the save says why, for the settings window's warning and the question at
// exit. The seal copy in the settings, written before the file, is then newer
// than the file's own seal; the next start still reads the file as before,
// with no word of a change made outside the program.
void tst_RegistryFile::fullDiskKeepsTheFile()
{
    constexpr int kDevices = 40;
    // Room for the settings file, not for the registry.
    constexpr qint64 kLimit = 8192;
    saveSealedRegistry();
    {
        DeviceStore store;
        QVERIFY(store.load());
        for (int i = 0; i < kDevices; ++i) {
            DeviceInfo d;
            d.name = QStringLiteral("Камера %1").arg(i);
            d.host = QStringLiteral("127.0.0.%1").arg(i + 1);
            d.password = QStringLiteral("secret-%1").arg(i);
            store.addDevice(d);
        }
        QVERIFY(store.save());
    }
    const QByteArray before = readBytes(m_path);
    QVERIFY(before.size() > 2 * kLimit);
    const QString sealBefore = setting(QStringLiteral("security/seal")).toString();

    const FileSizeLimit::Outcome outcome = FileSizeLimit::run(kLimit, [] {
        DeviceStore store;
        if (!store.load())
            return QStringLiteral("not loaded");
        store.addGroup(QStringLiteral("Новая"), QString());
        return store.save() ? QStringLiteral("saved") : store.saveError;
    });
    QVERIFY2(outcome.finished, qPrintable(outcome.failure));
    QCOMPARE(outcome.report, FileSizeLimit::tooLarge());
    QCOMPARE(readBytes(m_path), before);
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("vistora.json*")}, QDir::Files),
             QStringList{QStringLiteral("vistora.json")});
    QVERIFY(setting(QStringLiteral("security/seal")).toString() != sealBefore);

    newRun();
    DeviceStore reread;
    QVERIFY(reread.load());
    QVERIFY(!reread.tampered);
    QVERIFY(!reread.blocked);
    QVERIFY(!reread.damagedFile);
    QCOMPARE(reread.devices.size(), kDevices);
    QCOMPARE(reread.devices.last().password, QStringLiteral("secret-%1").arg(kDevices - 1));
    QVERIFY(reread.groups.isEmpty());
    QCOMPARE(reread.users.size(), 1);
    QVERIFY(reread.securityEnabled);
}

// Password hashes, sealed sections and protected passwords: the file is
// its owner's alone, also when an earlier version left it readable by all,
// and so is the configuration folder the program makes for it.
void tst_RegistryFile::savedForTheOwnerAlone_data()
{
    QTest::addColumn<bool>("newFolder");
    QTest::addColumn<int>("modeBefore"); // -1: no file yet
    QTest::newRow("new configuration folder") << true << -1;
    QTest::newRow("file readable by all") << false << 0644;
    QTest::newRow("file writable by all") << false << 0666;
}

void tst_RegistryFile::savedForTheOwnerAlone()
{
    QFETCH(bool, newFolder);
    QFETCH(int, modeBefore);
    const QString parent = m_dir->path() + QStringLiteral("/fresh");
    const QString folder = newFolder ? parent + QStringLiteral("/config") : m_dir->path();
    if (newFolder)
        useConfigDir(folder);
    if (modeBefore >= 0) {
        saveSealedRegistry();
        QVERIFY(setModeBits(m_path, modeBefore));
    }
    {
        DeviceStore store;
        QCOMPARE(store.load(), !newFolder); // a missing file does not open
        store.users.append(makeUser(QStringLiteral("boss"), QStringLiteral("admin")));
        QVERIFY(store.save());
    }
    QCOMPARE(modeBits(folder + QStringLiteral("/vistora.json")), 0600);
    if (newFolder) {
        QCOMPARE(modeBits(folder), 0700);
        QCOMPARE(modeBits(parent), 0700);
    }
}

QTEST_GUILESS_MAIN(tst_RegistryFile)
#include "tst_RegistryFile.moc"
