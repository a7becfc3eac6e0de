// The probe behind every output folder the operator chooses: it asks the
// folder, and changes nothing that was there.

#include "common/ExfatDisk.h"
#include "common/FileBytes.h"
#include "video/FolderWriteTest.h"
#include "video/SnapshotWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class tst_FolderWriteTest : public QObject {
    Q_OBJECT

private slots:
    void linkAtTheProbesNameStaysAsItWas();
    void folderMadeLaterIsLeftAsItWas();
    void snapshotsOnADiskWithoutHardLinks();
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

// A recording's folder is probed before its first frame makes it: the
// folders the probe made go again, those that were there stay.
void tst_FolderWriteTest::folderMadeLaterIsLeftAsItWas()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString there = root.filePath(QStringLiteral("Снимки"));
    QVERIFY(QDir().mkdir(there));
    QString why;
    QVERIFY(FolderWriteTest::couldWriteTo(there + QStringLiteral("/Камера 1/2026"), &why));
    QCOMPARE(why, QString());
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("Снимки")});
    QVERIFY(QDir(there).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A USB stick (exFAT, through FUSE): the folder check saves its probe the
// way a snapshot is saved, and a snapshot is saved there.
void tst_FolderWriteTest::snapshotsOnADiskWithoutHardLinks()
{
    ExfatDisk disk;
    const QString why = disk.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString folder = disk.mountPoint() + QStringLiteral("/Камера 1");
    QString refused;
    QVERIFY2(FolderWriteTest::canWriteTo(folder, &refused), qPrintable(refused));
    QImage image(64, 36, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    QString path;
    QCOMPARE(SnapshotWriter::save(image, 90, folder, QStringLiteral("cam_shot"), &path), QString());
    QCOMPARE(path, folder + QStringLiteral("/cam_shot.jpg"));
    QCOMPARE(QImage(path).size(), image.size());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("cam_shot.jpg")});
}

QTEST_GUILESS_MAIN(tst_FolderWriteTest)
#include "tst_FolderWriteTest.moc"
