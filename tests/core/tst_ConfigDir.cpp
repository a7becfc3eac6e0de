#include "common/FileMode.h"
#include "core/ConfigDir.h"

#include <QtTest>

#include <sys/stat.h>

class TestConfigDir : public QObject {
    Q_OBJECT
private slots:
    void environmentVerbatim_data();
    void environmentVerbatim();
    void fallbackCreatesNothing();
    void foldersMadeForTheOwnerAlone_data();
    void foldersMadeForTheOwnerAlone();
    void folderUnderAFileIsRefused();
};

void TestConfigDir::environmentVerbatim_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("absolute") << "/tmp/vistora-config-test";
    QTest::newRow("relative, not made absolute") << "conf/here";
    QTest::newRow("blanks kept") << " spaced dir ";
}

void TestConfigDir::environmentVerbatim()
{
    QFETCH(QString, value);
    qputenv("VISTORA_CONFIG_DIR", value.toUtf8());
    QCOMPARE(configDir(), value);
}

void TestConfigDir::fallbackCreatesNothing()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("VISTORA_CONFIG_DIR", QByteArray());
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    const QString dir = configDir();
    QCOMPARE(dir, home.path() + QStringLiteral("/.config/Vistora/Vistora"));
    QVERIFY(!QFileInfo::exists(dir));
}

// Every folder made on the way is the owner's alone, whatever the umask
// lets through; one that was there keeps its mode.
void TestConfigDir::foldersMadeForTheOwnerAlone_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existingMode");
    QTest::newRow("usual umask") << 022 << 0755;
    QTest::newRow("open umask") << 0 << 0777;
    QTest::newRow("umask taking the owner's bits") << 0300 << 0750;
}

void TestConfigDir::foldersMadeForTheOwnerAlone()
{
    QFETCH(int, umask);
    QFETCH(int, existingMode);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString existing = root.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(existing));
    QVERIFY(setModeBits(existing, existingMode));
    const QString made = existing + QStringLiteral("/.config/Vistora/Vistora");

    const mode_t before = ::umask(mode_t(umask));
    const QString why = makeOwnerOnlyFolder(made);
    ::umask(before);
    QCOMPARE(why, QString());
    QVERIFY(QFileInfo(made).isDir());
    QCOMPARE(modeBits(made), 0700);
    QCOMPARE(modeBits(existing + QStringLiteral("/.config/Vistora")), 0700);
    QCOMPARE(modeBits(existing + QStringLiteral("/.config")), 0700);
    QCOMPARE(modeBits(existing), existingMode);
    QCOMPARE(makeOwnerOnlyFolder(made), QString());
}

void TestConfigDir::folderUnderAFileIsRefused()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString plain = root.filePath(QStringLiteral("plain"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!makeOwnerOnlyFolder(plain + QStringLiteral("/config")).isEmpty());
    QVERIFY(!makeOwnerOnlyFolder(plain).isEmpty());
}

QTEST_GUILESS_MAIN(TestConfigDir)
#include "tst_ConfigDir.moc"
