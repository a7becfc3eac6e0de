#include "core/ConfigDir.h"

#include <QtTest>

class TestConfigDir : public QObject {
    Q_OBJECT
private slots:
    void environmentVerbatim_data();
    void environmentVerbatim();
    void fallbackCreatesNothing();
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

QTEST_GUILESS_MAIN(TestConfigDir)
#include "tst_ConfigDir.moc"
