// The probe behind every output folder the operator chooses: it asks the
// folder, and changes nothing that was there.

#include "common/FileBytes.h"
#include "video/FolderWriteTest.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class tst_FolderWriteTest : public QObject {
    Q_OBJECT

private slots:
    void linkAtTheProbesNameStaysAsItWas();
};

// A shared recording folder where someone put a link under the probe's
// name, pointing at a file of the operator's: the probe writes a file of
// its own, and the link and that file stay as they were.
void tst_FolderWriteTest::linkAtTheProbesNameStaysAsItWas()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("records"));
    const QString target = root.filePath(QStringLiteral("operator.txt"));
    const QString link = folder + QStringLiteral("/.vistora_write_test");
    QVERIFY(QDir().mkdir(folder));
    writeBytes(target, "the operator's\n");
    QVERIFY(QFile::link(target, link));

    QVERIFY(FolderWriteTest::canWriteTo(folder));
    QCOMPARE(readBytes(target), QByteArray("the operator's\n"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral(".vistora_write_test")});
}

QTEST_GUILESS_MAIN(tst_FolderWriteTest)
#include "tst_FolderWriteTest.moc"
