#include "common/ExfatDisk.h"
#include "common/FileBytes.h"
#include "common/OtherUser.h"
#include "core/CreatedFile.h"
#include "core/OutputFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <vector>

namespace {

// The process's descriptors whose file is path itself.
int descriptorsOf(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : descriptors.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        count += QFile::symLinkTarget(descriptors.filePath(fd)) == real;
    return count;
}

} // namespace

// A file made new in a folder others may write: it never takes a name that
// is there (a file, a link, a link to nothing), and its removal or rename
// leaves alone whatever took its name meanwhile.
class TestCreatedFile : public QObject {
    Q_OBJECT

private slots:
    void takesAFreeName_data();
    void takesAFreeName();
    void actsOnlyOnItsOwnFile_data();
    void actsOnlyOnItsOwnFile();
    void replacesItsOwnFile();
    void linkInTheFoldersPlace_data();
    void linkInTheFoldersPlace();
    void oneDescriptorPerFolder();
    void unnamedUntilPublished();
    void publishedOnADiskWithoutHardLinks();
    void reopensOnlyItsOwnFile();

private:
    QTemporaryDir dir;
};

void TestCreatedFile::takesAFreeName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a link to a file") << QStringLiteral("link");
    QTest::newRow("a link to nothing") << QStringLiteral("dangling");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestCreatedFile::takesAFreeName()
{
    QFETCH(QString, kind);
    const QString folder = dir.filePath(kind);
    QVERIFY(QDir().mkpath(folder));
    const QString taken = QDir(folder).filePath(QStringLiteral("cam.mp4"));
    const QString target = dir.filePath(kind + QStringLiteral(".target"));
    writeBytes(target, "theirs");
    if (kind == QLatin1String("file"))
        writeBytes(taken, "theirs");
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(taken));
    else
        QVERIFY(QFile::link(kind == QLatin1String("link") ? target : target + ".gone", taken));

    CreatedFile file;
    QCOMPARE(file.create(folder, QStringLiteral("cam"), QStringLiteral("mp4")), QString());
    QCOMPARE(file.path(), QDir(folder).filePath(QStringLiteral("cam (2).mp4")));
    QCOMPARE(file.fill("ours"), QString());
    QCOMPARE(readBytes(file.path()), QByteArray("ours"));
    QCOMPARE(readBytes(target), QByteArray("theirs"));
    QVERIFY(!QFile::exists(target + ".gone"));
}

void TestCreatedFile::actsOnlyOnItsOwnFile_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("a file in its place") << false;
    QTest::newRow("a link in its place") << true;
}

// The name given to another file after the creation: a removal, or a rename
// onto that name, leaves the newcomer as it is.
void TestCreatedFile::actsOnlyOnItsOwnFile()
{
    QFETCH(bool, link);
    const QString folder = dir.filePath(link ? QStringLiteral("swapped-link")
                                             : QStringLiteral("swapped-file"));
    QVERIFY(QDir().mkpath(folder));
    CreatedFile file;
    QCOMPARE(file.create(folder, QStringLiteral("cam"), QStringLiteral("mp4")), QString());
    CreatedFile rewrite;
    QCOMPARE(rewrite.createBeside(file, QStringLiteral("cam.mp4.tmp"), QStringLiteral("mp4")),
             QString());
    const QString path = file.path();
    const QString target = dir.filePath(QStringLiteral("operator.txt"));
    writeBytes(target, "theirs");
    QVERIFY(QFile::rename(path, path + QStringLiteral(".moved")));
    if (link)
        QVERIFY(QFile::link(target, path));
    else
        writeBytes(path, "theirs");
    QVERIFY(!file.inPlace());

    QCOMPARE(rewrite.replace(file), CreatedFile::replacedText());
    QVERIFY(rewrite.inPlace());
    file.remove();
    QCOMPARE(readBytes(path), QByteArray("theirs"));
    QCOMPARE(QFileInfo(path).isSymLink(), link);
    QCOMPARE(readBytes(target), QByteArray("theirs"));
    QVERIFY(QFile::exists(path + QStringLiteral(".moved")));
}

void TestCreatedFile::replacesItsOwnFile()
{
    const QString folder = dir.filePath(QStringLiteral("own"));
    QVERIFY(QDir().mkpath(folder));
    CreatedFile file;
    QCOMPARE(file.create(folder, QStringLiteral("cam"), QStringLiteral("mp4")), QString());
    QCOMPARE(file.fill("old"), QString());
    CreatedFile rewrite;
    QCOMPARE(rewrite.createBeside(file, QStringLiteral("cam.mp4.tmp"), QStringLiteral("mp4")),
             QString());
    QCOMPARE(rewrite.fill("new"), QString());
    const QString path = file.path();
    QCOMPARE(rewrite.replace(file), QString());
    QCOMPARE(rewrite.path(), path);
    QVERIFY(rewrite.inPlace());
    QVERIFY(!file.isOpen());
    QCOMPARE(readBytes(path), QByteArray("new"));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    rewrite.remove();
    QVERIFY(!QFile::exists(path));
}

void TestCreatedFile::linkInTheFoldersPlace_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("in a folder others may write") << true;
    QTest::newRow("in a folder of the user's alone") << false;
}

// The folder asked for is a link: in a folder others may write (another
// user's, shared by all) anyone may have put it there, and nothing is made
// behind it; in the user's own folder the user did, and it is followed.
void TestCreatedFile::linkInTheFoldersPlace()
{
    QFETCH(bool, shared);
    const QString parent =
        dir.filePath(shared ? QStringLiteral("parent-shared") : QStringLiteral("parent-own"));
    QVERIFY(QDir().mkpath(parent));
    const QByteArray parentName = QFile::encodeName(parent);
    QCOMPARE(::chmod(parentName.constData(), shared ? 0777 : 0700), 0);
    if (shared && canGiveToOtherUser())
        QVERIFY(giveToOtherUser(parent));
    const QString target = parent + QStringLiteral(".target");
    QVERIFY(QDir().mkpath(target));
    const QString folder = QDir(parent).filePath(QStringLiteral("cam"));
    QVERIFY(QFile::link(target, folder));

    CreatedFile file;
    const QString why = file.create(folder, QStringLiteral("cam"), QStringLiteral("mp4"));
    if (shared) {
        QCOMPARE(why, OutputFolder::linkRefused(folder));
        QVERIFY(!file.isOpen());
        QVERIFY(QDir(target).isEmpty());
    } else {
        QCOMPARE(why, QString());
        QVERIFY(QFile::exists(QDir(target).filePath(QStringLiteral("cam.mp4"))));
    }
    QString opened;
    QCOMPARE(bool(OutputFolder::open(folder, OpenedFolder::Missing::Made, &opened)), !shared);
    QCOMPARE(opened, shared ? OutputFolder::linkRefused(folder) : QString());
}

// Files made in one folder share one descriptor of it, which goes with the
// last of them.
void TestCreatedFile::oneDescriptorPerFolder()
{
    constexpr int kFiles = 100;
    const QString folder = dir.filePath(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(folder));
    {
        std::vector<CreatedFile> files(kFiles);
        for (CreatedFile &file : files) {
            QCOMPARE(file.create(folder, QStringLiteral("export"), QStringLiteral("mp4")),
                     QString());
            QCOMPARE(file.close(), QString());
        }
        QCOMPARE(descriptorsOf(folder), 1);
        for (CreatedFile &file : files)
            file.release();
        QCOMPARE(descriptorsOf(folder), 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), kFiles);
    }
    QCOMPARE(descriptorsOf(folder), 0);
}

// A file written without a name: nothing in the folder shows it until it
// is published, under a free name beside a link, as create would choose.
void TestCreatedFile::unnamedUntilPublished()
{
    const QString folder = dir.filePath(QStringLiteral("unnamed"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = dir.filePath(QStringLiteral("unnamed.target"));
    writeBytes(target, "theirs");
    QVERIFY(QFile::link(target, QDir(folder).filePath(QStringLiteral("shot.jpg"))));
    const auto names = [&folder] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                      QDir::System);
    };
    CreatedFile file;
    QCOMPARE(file.createUnnamed(folder, QStringLiteral("shot"), QStringLiteral("jpg")), QString());
    QCOMPARE(file.fill("picture"), QString());
    QCOMPARE(names(), QStringList{QStringLiteral("shot.jpg")});
    QCOMPARE(file.publish(QStringLiteral("shot"), QStringLiteral("jpg")), QString());
    QCOMPARE(file.path(), QDir(folder).filePath(QStringLiteral("shot (2).jpg")));
    QVERIFY(file.inPlace());
    QCOMPARE(file.close(), QString());
    QCOMPARE(readBytes(file.path()), QByteArray("picture"));
    QCOMPARE(readBytes(target), QByteArray("theirs"));
    QCOMPARE(names(), (QStringList{QStringLiteral("shot (2).jpg"), QStringLiteral("shot.jpg")}));
}

// A USB stick's exFAT has no unnamed files and no hard links: the file is
// written under a hidden name of its own and renamed to its name, which
// still never replaces a name that is taken.
void TestCreatedFile::publishedOnADiskWithoutHardLinks()
{
    ExfatDisk disk;
    const QString why = disk.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString folder = disk.mountPoint();
    const auto names = [&folder] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                      QDir::System);
    };
    for (const QString &expected : {QStringLiteral("shot.jpg"), QStringLiteral("shot (2).jpg")}) {
        CreatedFile file;
        QCOMPARE(file.createUnnamed(folder, QStringLiteral("shot"), QStringLiteral("jpg")),
                 QString());
        QCOMPARE(file.fill(expected.toUtf8()), QString());
        QCOMPARE(file.publish(QStringLiteral("shot"), QStringLiteral("jpg")), QString());
        QCOMPARE(file.path(), QDir(folder).filePath(expected));
        QVERIFY(file.inPlace());
        QCOMPARE(file.close(), QString());
    }
    QCOMPARE(names(), (QStringList{QStringLiteral("shot (2).jpg"), QStringLiteral("shot.jpg")}));
    QCOMPARE(readBytes(QDir(folder).filePath(QStringLiteral("shot.jpg"))), QByteArray("shot.jpg"));
    QCOMPARE(readBytes(QDir(folder).filePath(QStringLiteral("shot (2).jpg"))),
             QByteArray("shot (2).jpg"));
}

// A closed file opened again is the one made; a file or link put at its
// name since is not opened.
void TestCreatedFile::reopensOnlyItsOwnFile()
{
    const QString folder = dir.filePath(QStringLiteral("reopened"));
    QVERIFY(QDir().mkpath(folder));
    CreatedFile file;
    QCOMPARE(file.create(folder, QStringLiteral("export"), QStringLiteral("mp4")), QString());
    QCOMPARE(file.close(), QString());
    QCOMPARE(file.reopen(), QString());
    QCOMPARE(file.fill("ours"), QString());
    QCOMPARE(file.close(), QString());
    const QString target = dir.filePath(QStringLiteral("reopened.target"));
    writeBytes(target, "theirs");
    QVERIFY(QFile::rename(file.path(), file.path() + QStringLiteral(".moved")));
    QVERIFY(QFile::link(target, file.path()));
    QCOMPARE(file.reopen(), CreatedFile::replacedText());
    QVERIFY(!file.isOpen());
    QVERIFY(QFile::remove(file.path()));
    writeBytes(file.path(), "theirs");
    QCOMPARE(file.reopen(), CreatedFile::replacedText());
    QCOMPARE(readBytes(target), QByteArray("theirs"));
    QCOMPARE(readBytes(file.path() + QStringLiteral(".moved")), QByteArray("ours"));
}

QTEST_GUILESS_MAIN(TestCreatedFile)
#include "tst_CreatedFile.moc"
