#include "common/FileBytes.h"
#include "common/OtherUser.h"
#include "core/CreatedFile.h"
#include "core/FilePlace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr int kBytes = 1000;
// What another file at the file's name or in its folder's place holds: a
// size of its own, so that a measure of it shows.
const QByteArray kOtherBytes = "other";

// What is done to the file, or to its folder, after it was made.
enum Change {
    Nothing,
    Renamed,
    RenamedLinkAtName,
    ReplacedByAnother, // removed, another file made at its name
    Removed,
    MovedOut,
    FolderMoved,
    FolderMovedLinkToIt,
    FolderMovedLinkElsewhere,
    FolderMovedAnotherFolder,
    FolderRemoved,
    FolderMovedAndRemoved
};

// Another folder, with a file at the name the file was made under.
bool makeOtherFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    QFile other(QDir(path).filePath(QStringLiteral("file.bin")));
    return other.open(QIODevice::WriteOnly) && other.write(kOtherBytes) == kOtherBytes.size();
}

bool apply(Change change, const QString &base)
{
    const QString made = QDir(base).filePath(QStringLiteral("made"));
    const QString file = QDir(made).filePath(QStringLiteral("file.bin"));
    const QString renamed = QDir(made).filePath(QStringLiteral("renamed.bin"));
    const QString moved = QDir(base).filePath(QStringLiteral("moved"));
    const QString elsewhere = QDir(base).filePath(QStringLiteral("elsewhere"));
    switch (change) {
    case Nothing:
        return true;
    case Renamed:
        return QFile::rename(file, renamed);
    case RenamedLinkAtName:
        return QFile::rename(file, renamed) && makeOtherFolder(elsewhere) &&
               QFile::link(QDir(elsewhere).filePath(QStringLiteral("file.bin")), file);
    case ReplacedByAnother: {
        QFile other(file);
        return QFile::remove(file) && other.open(QIODevice::WriteOnly) &&
               other.write(kOtherBytes) == kOtherBytes.size();
    }
    case Removed:
        return QFile::remove(file);
    case MovedOut:
        return QFile::rename(file, QDir(base).filePath(QStringLiteral("out.bin")));
    case FolderMoved:
        return QFile::rename(made, moved);
    case FolderMovedLinkToIt:
        return QFile::rename(made, moved) && QFile::link(moved, made);
    case FolderMovedLinkElsewhere:
        return QFile::rename(made, moved) && makeOtherFolder(elsewhere) &&
               QFile::link(elsewhere, made);
    case FolderMovedAnotherFolder:
        return QFile::rename(made, moved) && makeOtherFolder(made);
    case FolderRemoved:
        return QDir(made).removeRecursively();
    case FolderMovedAndRemoved:
        return QFile::rename(made, moved) && QDir(moved).removeRecursively();
    }
    return false;
}

} // namespace

// A file found again after others renamed, removed or swapped it or its
// folder: where it is, its size and what became of its folder, told by the
// folder's descriptor and the file's inode, never by what holds its name.
class TestFilePlace : public QObject {
    Q_OBJECT

private slots:
    void findsTheFileItMade_data();
    void findsTheFileItMade();
};

void TestFilePlace::findsTheFileItMade_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("shared");     // the folder above is shared by all, else the user's own
    QTest::addColumn<bool>("madeByLink"); // made through a link the user keeps to the folder
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("pathNow"); // below the folder above; empty: found nowhere
    QTest::addColumn<bool>("nameTaken");
    using F = FilePlace::Folder;
    const QString made = QStringLiteral("made/file.bin");
    const QString renamed = QStringLiteral("made/renamed.bin");
    const QString moved = QStringLiteral("moved/file.bin");
    for (const bool shared : {false, true}) {
        const QString tag = shared ? QStringLiteral("shared: ") : QStringLiteral("own: ");
        // The name is copied by newRow, within the statement that makes it.
        auto row = [&tag](const char *name) { return (tag + QLatin1String(name)).toUtf8(); };
        QTest::newRow(row("as made").constData())
            << int(Nothing) << shared << false << int(F::InPlace) << made << false;
        QTest::newRow(row("renamed").constData())
            << int(Renamed) << shared << false << int(F::InPlace) << renamed << false;
        QTest::newRow(row("renamed, a link at its name").constData())
            << int(RenamedLinkAtName) << shared << false << int(F::InPlace) << renamed << true;
        QTest::newRow(row("removed, another file at its name").constData())
            << int(ReplacedByAnother) << shared << false << int(F::InPlace) << QString() << true;
        QTest::newRow(row("removed").constData())
            << int(Removed) << shared << false << int(F::InPlace) << QString() << false;
        QTest::newRow(row("moved out of its folder").constData())
            << int(MovedOut) << shared << false << int(F::InPlace) << QString() << false;
        QTest::newRow(row("folder moved").constData())
            << int(FolderMoved) << shared << false << int(F::Moved) << moved << false;
        // The user's own link is theirs to keep; in a folder shared by all,
        // anyone may have put it, and anyone may point it elsewhere.
        QTest::newRow(row("folder moved, a link to it in its place").constData())
            << int(FolderMovedLinkToIt) << shared << false << int(shared ? F::Replaced : F::InPlace)
            << (shared ? moved : made) << false;
        QTest::newRow(row("folder moved, a link elsewhere in its place").constData())
            << int(FolderMovedLinkElsewhere) << shared << false << int(F::Replaced) << moved
            << false;
        QTest::newRow(row("folder moved, another folder in its place").constData())
            << int(FolderMovedAnotherFolder) << shared << false << int(F::Replaced) << moved
            << false;
        QTest::newRow(row("folder removed").constData())
            << int(FolderRemoved) << shared << false << int(F::Removed) << QString() << false;
        QTest::newRow(row("folder moved and removed").constData())
            << int(FolderMovedAndRemoved) << shared << false << int(F::Removed) << QString()
            << false;
    }
    QTest::newRow("own: made through the user's link")
        << int(Nothing) << false << true << int(F::InPlace) << made << false;
    QTest::newRow("own: made through the user's link, file renamed")
        << int(Renamed) << false << true << int(F::InPlace) << renamed << false;
}

void TestFilePlace::findsTheFileItMade()
{
    QFETCH(int, change);
    QFETCH(bool, shared);
    QFETCH(bool, madeByLink);
    QFETCH(int, folder);
    QFETCH(QString, pathNow);
    QFETCH(bool, nameTaken);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The paths the place gives are the system's own spelling of them.
    const QString base =
        QDir(QFileInfo(root.path()).canonicalFilePath()).filePath(QStringLiteral("base"));
    const QString made = QDir(base).filePath(QStringLiteral("made"));
    QVERIFY(QDir().mkpath(base));
    if (madeByLink) {
        const QString real = QDir(base).filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkpath(real) && QFile::link(real, made));
    } else {
        QVERIFY(QDir().mkpath(made));
    }
    QVERIFY(::chmod(QFile::encodeName(base).constData(), shared ? 0777 : 0700) == 0);
    QVERIFY(!shared || !canGiveToOtherUser() || giveToOtherUser(base));

    FilePlace place;
    {
        CreatedFile file;
        QCOMPARE(file.create(made, QStringLiteral("file"), QStringLiteral("bin")), QString());
        QCOMPARE(file.fill(QByteArray(kBytes, 'x')), QString());
        QCOMPARE(file.close(), QString());
        place = file.place();
        file.release(); // the place alone finds it again
    }
    QCOMPARE(place.madePath(), QDir(made).filePath(QStringLiteral("file.bin")));
    QVERIFY(apply(Change(change), base));

    const QString expected = pathNow.isEmpty() ? QString() : QDir(base).filePath(pathNow);
    QCOMPARE(int(place.folder()), folder);
    QCOMPARE(place.folderInPlace(), folder == int(FilePlace::Folder::InPlace));
    QCOMPARE(place.pathNow(), expected);
    QCOMPARE(place.sizeNow(), expected.isEmpty() ? qint64(-1) : qint64(kBytes));
    QCOMPARE(place.nameTaken(), nameTaken);
    // Its own name in its own folder, wherever that folder went.
    QCOMPARE(place.atItsName(),
             !expected.isEmpty() && QFileInfo(expected).fileName() == QStringLiteral("file.bin"));
    if (!expected.isEmpty()) {
        QCOMPARE(place.folderNow(), QFileInfo(expected).path());
        QCOMPARE(readBytes(place.pathNow()), QByteArray(kBytes, 'x'));
    } else if (folder == int(FilePlace::Folder::Removed)) {
        QCOMPARE(place.folderNow(), QString());
    }
}

QTEST_GUILESS_MAIN(TestFilePlace)
#include "tst_FilePlace.moc"
