#include "RegistryFixture.h"

#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/SecuritySeal.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

// The registry's security section and its seal: which seal wins, what is
// restored and when the program refuses to start.
class tst_RegistrySeal : public QObject, protected RegistryFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void sealDecision_data();
    void sealDecision();
    void firstStartIsSealedByTimedSave();
    void unsealedFileIsSealedAtOnce();
    void handEditedUsersAreRestored();
    void sealOnlyInSettingsRestores();
    void missingSettingsSealIsRewrittenQuietly();
    void cutSettingsFileNeitherUnlocksNorBlocks_data();
    void cutSettingsFileNeitherUnlocksNorBlocks();
    void removedFileWhileSealedBlocks();
    void sealsThatDoNotOpenBlock();
    void sealsRemovedEverywhereBlock();
    void missingKeyWhileSealedBlocks();
    void keyFileGoneMakesNoNewKey_data();
    void keyFileGoneMakesNoNewKey();
    void missingKeyNeverSealedStoresNoSecrets();
    void twoSavesGiveDifferentSeals();
};

void tst_RegistrySeal::sealDecision_data()
{
    QTest::addColumn<bool>("keyAvailable");
    QTest::addColumn<bool>("everSealed");
    QTest::addColumn<QString>("fileSeal");
    QTest::addColumn<QString>("settingsSeal");
    QTest::addColumn<bool>("sectionFromSeal");
    QTest::addColumn<bool>("tampered");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("needsReseal");

    const QJsonObject file{{QStringLiteral("enabled"), true}};
    const QJsonObject sealed{{QStringLiteral("enabled"), false}};
    const QString same = fakeSeal(file);
    const QString other = fakeSeal(sealed);
    const QString sameOtherText =
        QStringLiteral("S:") + QString::fromUtf8(QJsonDocument(file).toJson());
    const QString broken = QStringLiteral("X:garbage");
    const QString notObject = QStringLiteral("S:[1,2]");

    QTest::newRow("no key, never sealed")
        << false << false << same << same << false << false << false << false;
    QTest::newRow("no key, sealed before")
        << false << true << same << same << false << false << true << false;
    QTest::newRow("file seal matches, settings same")
        << true << true << same << same << false << false << false << false;
    QTest::newRow("file seal matches, settings missing")
        << true << true << same << "" << false << false << false << true;
    QTest::newRow("file seal matches, settings other text")
        << true << true << same << sameOtherText << false << false << false << true;
    QTest::newRow("file seal differs from section")
        << true << true << other << other << true << true << false << true;
    QTest::newRow("file seal missing, settings opens")
        << true << true << "" << other << true << true << false << true;
    QTest::newRow("file seal broken, settings opens")
        << true << true << broken << other << true << true << false << true;
    QTest::newRow("settings seal equal to section but not in file")
        << true << true << "" << same << false << true << false << true;
    QTest::newRow("file seal no object, settings opens")
        << true << true << notObject << other << true << true << false << true;
    QTest::newRow("seals exist, none opens")
        << true << false << broken << broken << false << false << true << false;
    QTest::newRow("only settings seal, broken")
        << true << false << "" << broken << false << false << true << false;
    QTest::newRow("no seal, sealed before") << true << true << ""
                                            << "" << false << false << true << false;
    QTest::newRow("no seal, never sealed") << true << false << ""
                                           << "" << false << false << false << true;
}

void tst_RegistrySeal::sealDecision()
{
    QFETCH(bool, keyAvailable);
    QFETCH(bool, everSealed);
    QFETCH(QString, fileSeal);
    QFETCH(QString, settingsSeal);
    QFETCH(bool, sectionFromSeal);
    QFETCH(bool, tampered);
    QFETCH(bool, blocked);
    QFETCH(bool, needsReseal);

    const QJsonObject file{{QStringLiteral("enabled"), true}};
    const QJsonObject sealed{{QStringLiteral("enabled"), false}};
    const SecuritySeal::Verdict verdict =
        SecuritySeal::verify(file, fileSeal, settingsSeal, everSealed, keyAvailable, fakeOpen);
    QCOMPARE(verdict.section, sectionFromSeal ? sealed : file);
    QCOMPARE(verdict.tampered, tampered);
    QCOMPARE(verdict.blocked, blocked);
    QCOMPARE(verdict.needsReseal, needsReseal);
    QCOMPARE(verdict.reason.isEmpty(), !tampered && !blocked);
}

void tst_RegistrySeal::firstStartIsSealedByTimedSave()
{
    DeviceStore store;
    QVERIFY(!store.load());
    QVERIFY(!store.blocked);
    QCOMPARE(store.views.size(), 1);
    QCOMPARE(store.views.first().name, QStringLiteral("Основной"));
    QCOMPARE(store.views.first().layout, QStringLiteral("4x4"));
    QCOMPARE(store.currentView, store.views.first().id);
    QVERIFY(!QFile::exists(m_path));

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_path), 10000);
    const QJsonObject root = readJson(m_path);
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), 2);
    const QString seal = sealOf(root);
    QVERIFY(seal.startsWith(QStringLiteral("enc1:")));
    QCOMPARE(setting(QStringLiteral("security/seal")).toString(), seal);
    QCOMPARE(setting(QStringLiteral("security/sealed")).toBool(), true);

    // The seal holds exactly the section as written, without itself.
    bool ok = false;
    const QString opened = Crypto::unprotectLocal(seal, &ok);
    QVERIFY(ok);
    QJsonObject section = securityOf(root);
    section.remove(QStringLiteral("seal"));
    QCOMPARE(section.size(), 6);
    QCOMPARE(QJsonDocument::fromJson(opened.toUtf8()).object(), section);
    QVERIFY(!opened.contains(QLatin1Char(' ')));
}

void tst_RegistrySeal::unsealedFileIsSealedAtOnce()
{
    writeJson(m_path, QJsonObject{{QStringLiteral("security"),
                                   QJsonObject{{QStringLiteral("enabled"), true}}}});
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(!store.tampered);
    QVERIFY(!store.blocked);
    QVERIFY(!store.needsReseal);
    QVERIFY(store.securityEnabled);
    // Written during load, not by the timer.
    const QString seal = sealOf(readJson(m_path));
    QVERIFY(!seal.isEmpty());
    QCOMPARE(setting(QStringLiteral("security/seal")).toString(), seal);
}

void tst_RegistrySeal::handEditedUsersAreRestored()
{
    saveSealedRegistry();
    QJsonObject root = readJson(m_path);
    QJsonObject security = securityOf(root);
    QJsonArray users = security.value(QStringLiteral("users")).toArray();
    QJsonObject boss = users.at(0).toObject();
    boss.insert(QStringLiteral("role"), QStringLiteral("operator"));
    users.replace(0, boss);
    users.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("intruder")},
                             {QStringLiteral("role"), QStringLiteral("admin")}});
    security.insert(QStringLiteral("users"), users);
    root.insert(QStringLiteral("security"), security);
    writeJson(m_path, root);

    newRun();
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(store.tampered);
    QVERIFY(!store.blocked);
    QVERIFY(!store.needsReseal);
    QCOMPARE(store.users.size(), 1);
    QCOMPARE(store.users.first().role, QStringLiteral("admin"));

    // Written back at once: the file holds the restored section again.
    const QJsonObject written = readJson(m_path);
    const QJsonArray writtenUsers = securityOf(written).value(QStringLiteral("users")).toArray();
    QCOMPARE(writtenUsers.size(), 1);
    QCOMPARE(writtenUsers.at(0).toObject().value(QStringLiteral("role")).toString(),
             QStringLiteral("admin"));
    QCOMPARE(setting(QStringLiteral("security/seal")).toString(), sealOf(written));

    newRun();
    DeviceStore next;
    QVERIFY(next.load());
    QVERIFY(!next.tampered);
}

void tst_RegistrySeal::sealOnlyInSettingsRestores()
{
    saveSealedRegistry();
    QJsonObject root = readJson(m_path);
    QJsonObject security = securityOf(root);
    security.remove(QStringLiteral("seal"));
    security.insert(QStringLiteral("enabled"), false);
    root.insert(QStringLiteral("security"), security);
    writeJson(m_path, root);

    newRun();
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(store.tampered);
    QVERIFY(!store.blocked);
    QCOMPARE(store.securityEnabled, true);
    const QJsonObject written = readJson(m_path);
    QVERIFY(!sealOf(written).isEmpty());
    QCOMPARE(securityOf(written).value(QStringLiteral("enabled")).toBool(), true);
}

void tst_RegistrySeal::missingSettingsSealIsRewrittenQuietly()
{
    saveSealedRegistry();
    const QString before = sealOf(readJson(m_path));
    QSettings().remove(QStringLiteral("security/seal"));

    newRun();
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(!store.tampered);
    QVERIFY(!store.blocked);
    const QString after = sealOf(readJson(m_path));
    QVERIFY(!after.isEmpty());
    QVERIFY(after != before);
    QCOMPARE(setting(QStringLiteral("security/seal")).toString(), after);
}

// A settings file cut in the middle of the seal's copy, its "sealed" mark
// lost, as a failed write of an earlier version left it: the seal in the
// registry file still decides, for a section as it was sealed and for one
// edited outside the program.
void tst_RegistrySeal::cutSettingsFileNeitherUnlocksNorBlocks_data()
{
    QTest::addColumn<bool>("edited");
    QTest::newRow("section as sealed") << false;
    QTest::newRow("section edited outside") << true;
}

void tst_RegistrySeal::cutSettingsFileNeitherUnlocksNorBlocks()
{
    QFETCH(bool, edited);
    saveSealedRegistry();
    const QString settingsPath = QSettings().fileName();
    const QByteArray settings = readBytes(settingsPath);
    const int seal = settings.indexOf("seal=");
    QVERIFY(seal > 0 && settings.indexOf("sealed=") > seal);
    writeBytes(settingsPath, settings.left(seal + 20));
    if (edited) {
        QJsonObject root = readJson(m_path);
        QJsonObject security = securityOf(root);
        security.insert(QStringLiteral("enabled"), false);
        root.insert(QStringLiteral("security"), security);
        writeJson(m_path, root);
    }

    newRun();
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(!store.blocked);
    QCOMPARE(store.tampered, edited);
    QVERIFY(store.securityEnabled);
    QCOMPARE(store.users.size(), 1);
    // The copy is whole again, and the mark is back.
    QCOMPARE(setting(QStringLiteral("security/seal")).toString(), sealOf(readJson(m_path)));
    QVERIFY(setting(QStringLiteral("security/sealed")).toBool());
}

void tst_RegistrySeal::removedFileWhileSealedBlocks()
{
    saveSealedRegistry();
    const QString sealBefore = setting(QStringLiteral("security/seal")).toString();
    QVERIFY(QFile::remove(m_path));

    newRun();
    DeviceStore store;
    QVERIFY(!store.load());
    QVERIFY(store.blocked);
    QCOMPARE(store.views.size(), 1);
    QTest::qWait(700); // the timed save of the new default view must not write
    QVERIFY(!QFile::exists(m_path));
    QVERIFY(!store.save());
    QVERIFY(!QFile::exists(m_path));
    QCOMPARE(setting(QStringLiteral("security/seal")).toString(), sealBefore);
}

void tst_RegistrySeal::sealsThatDoNotOpenBlock()
{
    {
        DeviceStore store;
        DeviceInfo d;
        d.host = QStringLiteral("127.0.0.2");
        d.password = QStringLiteral("pw");
        store.addDevice(d);
        store.users.append(makeUser(QStringLiteral("boss"), QStringLiteral("admin")));
        QVERIFY(store.save());
    }
    // Another key, as after a key file of another installation was copied in.
    QVERIFY(QFile::remove(m_dir->path() + QStringLiteral("/secret.key")));
    newRun();
    QVERIFY(Crypto::localKeyAvailable());
    const QByteArray fileBefore = readBytes(m_path);
    const QDateTime modifiedBefore = QFileInfo(m_path).lastModified();
    const QString settingsBefore = setting(QStringLiteral("security/seal")).toString();

    newRun();
    startLog();
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(store.blocked);
    // A key was there, but not the one that made the seals.
    QVERIFY(!store.blockedWithoutKey);
    QVERIFY(store.blockedByOtherKey);
    QVERIFY(!store.tampered);
    QCOMPARE(store.undecryptedPasswords, 1);
    QVERIFY(!store.save());
    QCOMPARE(readBytes(m_path), fileBefore);
    QCOMPARE(QFileInfo(m_path).lastModified(), modifiedBefore);
    QCOMPARE(setting(QStringLiteral("security/seal")).toString(), settingsBefore);
    QVERIFY(logText().contains(QStringLiteral("Ни одна печать раздела доступа не открывается")));
    QVERIFY(logText().contains(QStringLiteral("Реестр не сохранён")));
}

void tst_RegistrySeal::sealsRemovedEverywhereBlock()
{
    saveSealedRegistry();
    QJsonObject root = readJson(m_path);
    QJsonObject security = securityOf(root);
    security.remove(QStringLiteral("seal"));
    root.insert(QStringLiteral("security"), security);
    writeJson(m_path, root);
    QSettings().remove(QStringLiteral("security/seal"));

    newRun();
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(store.blocked);
    // No seal left to try the key on: removed outside the program.
    QVERIFY(!store.blockedByOtherKey);
    QCOMPARE(setting(QStringLiteral("security/sealed")).toBool(), true);
}

void tst_RegistrySeal::missingKeyWhileSealedBlocks()
{
    saveSealedRegistry();
    const QByteArray fileBefore = readBytes(m_path);

    newRun(std::make_unique<AbsentProtector>());
    startLog();
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(store.blocked);
    QVERIFY(store.blockedWithoutKey);
    QVERIFY(!store.blockedByOtherKey);
    QVERIFY(!store.tampered);
    QVERIFY(!store.save());
    QCOMPARE(readBytes(m_path), fileBefore);
    QVERIFY(logText().contains(QStringLiteral("нет локального ключа")));
}

// The key file gone from a configuration whose access section is sealed and
// whose device passwords are protected: no key is made in its place, so that
// the old one can be brought back, and the start stays refused.
void tst_RegistrySeal::keyFileGoneMakesNoNewKey_data()
{
    QTest::addColumn<bool>("sealed");
    QTest::newRow("sealed section") << true;
    QTest::newRow("only a protected password") << false;
}

void tst_RegistrySeal::keyFileGoneMakesNoNewKey()
{
    QFETCH(bool, sealed);
    {
        DeviceStore store;
        DeviceInfo d;
        d.host = QStringLiteral("127.0.0.2");
        d.password = QStringLiteral("pw");
        store.addDevice(d);
        QVERIFY(store.save());
    }
    const QString keyPath = m_dir->path() + QStringLiteral("/secret.key");
    QVERIFY(QFile::remove(keyPath));
    if (!sealed) {
        QJsonObject root = readJson(m_path);
        root.remove(QStringLiteral("security"));
        writeJson(m_path, root);
        QSettings().remove(QStringLiteral("security"));
    }
    const QByteArray fileBefore = readBytes(m_path);

    newRun();
    DeviceStore store;
    QVERIFY(store.load());
    QCOMPARE(store.blocked, sealed);
    QCOMPARE(store.undecryptedPasswords, 1);
    QVERIFY(!Crypto::localKeyAvailable());
    QVERIFY(!QFile::exists(keyPath));
    QCOMPARE(readBytes(m_path), fileBefore);
}

void tst_RegistrySeal::missingKeyNeverSealedStoresNoSecrets()
{
    newRun(std::make_unique<AbsentProtector>());
    {
        DeviceStore store;
        QVERIFY(!store.load());
        DeviceInfo d;
        d.host = QStringLiteral("127.0.0.2");
        d.password = QStringLiteral("s3cret");
        store.addDevice(d);
        store.users.append(makeUser(QStringLiteral("boss"), QStringLiteral("admin")));
        QVERIFY(store.save());
        QVERIFY(!store.blocked);
    }
    const QJsonObject root = readJson(m_path);
    const QJsonObject device = root.value(QStringLiteral("devices")).toArray().at(0).toObject();
    QCOMPARE(device.size(), 22);
    QVERIFY(!securityOf(root).contains(QStringLiteral("seal")));
    QVERIFY(!setting(QStringLiteral("security/sealed")).toBool());
    QVERIFY(!readBytes(m_path).contains("s3cret"));

    newRun(std::make_unique<AbsentProtector>());
    DeviceStore fresh;
    QVERIFY(fresh.load());
    QVERIFY(!fresh.blocked);
    QCOMPARE(fresh.users.size(), 1);
    QVERIFY(fresh.devices.first().password.isEmpty());
    QCOMPARE(fresh.undecryptedPasswords, 0);
}

void tst_RegistrySeal::twoSavesGiveDifferentSeals()
{
    DeviceStore store;
    store.users.append(makeUser(QStringLiteral("boss"), QStringLiteral("admin")));
    QVERIFY(store.save());
    const QString first = sealOf(readJson(m_path));
    QVERIFY(store.save());
    const QString second = sealOf(readJson(m_path));
    QVERIFY(first != second);
    bool ok1 = false;
    bool ok2 = false;
    QCOMPARE(Crypto::unprotectLocal(first, &ok1), Crypto::unprotectLocal(second, &ok2));
    QVERIFY(ok1 && ok2);
}

QTEST_GUILESS_MAIN(tst_RegistrySeal)
#include "tst_RegistrySeal.moc"
