#include "common/FileBytes.h"
#include "core/CreatedFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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

QTEST_GUILESS_MAIN(TestCreatedFile)
#include "tst_CreatedFile.moc"
