// Files the program keeps: replaced whole, or left as they were with the
// reason, also when the disk fills in the middle of a save.

#include "common/FileBytes.h"
#include "common/FileMode.h"
#include "common/FileSizeLimit.h"
#include "common/OtherUser.h"
#include "core/KeptFile.h"
#include "core/OpenedFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kShared =
    kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr mode_t kUsualUmask = 022;
// Owner, group and other bits of a mode (Qt repeats the owner's as the user's).
constexpr int kModeBits = 0x7077;

int modeOf(const QString &path)
{
    return int(QFileInfo(path).permissions()) & kModeBits;
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// Who may have put a link in the folder of a kept file.
enum class Folder {
    Owners, // the user's own, that nobody else writes
    Others, // another user's
    Shared  // one that everyone writes (/tmp)
};

} // namespace

Q_DECLARE_METATYPE(Folder)

class tst_KeptFile : public QObject {
    Q_OBJECT

private slots:
    void init();

    void replacesWholeFile_data();
    void replacesWholeFile();
    void fullDiskKeepsOldFile_data();
    void fullDiskKeepsOldFile();
    void linkFollowedOnlyInTheOwnersFolder_data();
    void linkFollowedOnlyInTheOwnersFolder();
    void savedInTheHeldFolder_data();
    void savedInTheHeldFolder();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void tst_KeptFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("kept.json"));
    writeBytes(path, "old content, longer than the new one\n");
    QVERIFY(QFile::setPermissions(path, kShared));
}

// Exports, snapshots and recordings are handed on: a usual file keeps the
// old one's mode, or takes the process's default (here with umask 022).
void tst_KeptFile::replacesWholeFile_data()
{
    QTest::addColumn<bool>("ownerOnly");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("mode");
    QTest::newRow("usual: the old file's mode") << false << true << int(kShared);
    QTest::newRow("usual, new file: the default mode") << false << false << int(kShared);
    QTest::newRow("owner only") << true << true << int(kOwnerOnly);
    QTest::newRow("owner only, new file") << true << false << int(kOwnerOnly);
}

void tst_KeptFile::replacesWholeFile()
{
    QFETCH(bool, ownerOnly);
    QFETCH(bool, existing);
    QFETCH(int, mode);
    if (!existing)
        QVERIFY(QFile::remove(path));
    const QByteArray bytes("new\n");
    const mode_t before = ::umask(kUsualUmask);
    const QString why = KeptFile::save(
        path, bytes, ownerOnly ? KeptFile::Access::OwnerOnly : KeptFile::Access::Usual);
    ::umask(before);
    QCOMPARE(why, QString());
    QCOMPARE(readBytes(path), bytes);
    QCOMPARE(modeOf(path), mode);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.json")});
}

// The limit lets only part of the new content reach the disk: inside Qt's
// write buffer (where a plain QSaveFile commit would put the cut file in
// place and report success), past it, and not even the first byte.
void tst_KeptFile::fullDiskKeepsOldFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("ownerOnly");
    QTest::newRow("within the write buffer") << 5000 << 1000 << false;
    QTest::newRow("within the write buffer, owner only") << 5000 << 1000 << true;
    QTest::newRow("past the write buffer") << 100000 << 20000 << false;
    QTest::newRow("no byte written") << 5000 << 0 << false;
}

void tst_KeptFile::fullDiskKeepsOldFile()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    QFETCH(bool, ownerOnly);
    const QByteArray before = readBytes(path);
    const QString target = path;
    const FileSizeLimit::Outcome outcome = FileSizeLimit::run(limit, [&] {
        return KeptFile::save(target, pattern(size),
                              ownerOnly ? KeptFile::Access::OwnerOnly : KeptFile::Access::Usual);
    });
    QVERIFY2(outcome.finished, qPrintable(outcome.failure));
    QCOMPARE(outcome.report, FileSizeLimit::tooLarge());
    QCOMPARE(readBytes(path), before);
    QCOMPARE(modeOf(path), int(kShared));
    // The temporary file went with the failure.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.json")});
}

// A link the user put in a folder of theirs (a file kept on another disk) is
// written through. In a folder of another user, or one that all may write,
// whoever put the link there may have pointed it at any file: the save is
// refused, and the link and what it points at stay as they were.
void tst_KeptFile::linkFollowedOnlyInTheOwnersFolder_data()
{
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<bool>("followed");
    QTest::newRow("the owner's folder") << Folder::Owners << true;
    QTest::newRow("a folder of another user") << Folder::Others << false;
    QTest::newRow("a folder all may write") << Folder::Shared << false;
}

void tst_KeptFile::linkFollowedOnlyInTheOwnersFolder()
{
    QFETCH(Folder, folder);
    QFETCH(bool, followed);
    if (folder == Folder::Others && !canGiveToOtherUser())
        QSKIP("only root can give a folder to another user");
    const QString linked = dir->filePath(QStringLiteral("linked"));
    const QString link = linked + QStringLiteral("/kept.json");
    QVERIFY(QDir().mkdir(linked));
    QVERIFY(QFile::link(path, link));
    if (folder == Folder::Others) {
        QVERIFY(giveToOtherUser(link));
        QVERIFY(giveToOtherUser(linked));
    }
    QVERIFY(setModeBits(linked, folder == Folder::Shared ? 01777 : 0755));
    const QByteArray before = readBytes(path);

    const QString why = KeptFile::save(link, "new\n");
    if (followed) {
        QCOMPARE(why, QString());
        QCOMPARE(readBytes(path), QByteArray("new\n"));
    } else {
        QCOMPARE(why, QStringLiteral("символическая ссылка в чужой или общей папке, запись через "
                                     "неё не выполняется"));
        QCOMPARE(readBytes(path), before);
    }
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QDir(linked).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("kept.json")});
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.json")});
}

// A file saved into a folder held open goes there whatever happens at the
// folder's path afterwards, and whatever stands in the name's place (a link
// too) is replaced, never written through.
void tst_KeptFile::savedInTheHeldFolder_data()
{
    QTest::addColumn<bool>("linked");      // the name is a link to the old file
    QTest::addColumn<bool>("folderMoved"); // another folder is at the path by the save
    QTest::newRow("a file in its place") << false << false;
    QTest::newRow("a link in its place") << true << false;
    QTest::newRow("the folder moved after it was opened") << false << true;
}

void tst_KeptFile::savedInTheHeldFolder()
{
    QFETCH(bool, linked);
    QFETCH(bool, folderMoved);
    const QString held = dir->filePath(QStringLiteral("held"));
    const QString moved = dir->filePath(QStringLiteral("moved"));
    QVERIFY(QDir().mkdir(held));
    const QString name = QStringLiteral("kept.json");
    if (linked)
        QVERIFY(QFile::link(path, held + QLatin1Char('/') + name));
    else
        writeBytes(held + QLatin1Char('/') + name, "held\n");
    const QByteArray before = readBytes(path);
    const OpenedFolder folder(held);
    QVERIFY(folder.fd() >= 0);
    if (folderMoved) {
        QVERIFY(QDir().rename(held, moved));
        QVERIFY(QDir().mkdir(held));
    }

    QCOMPARE(KeptFile::save(folder, name, "new\n", KeptFile::Access::OwnerOnly), QString());
    const QString saved = (folderMoved ? moved : held) + QLatin1Char('/') + name;
    QVERIFY(!QFileInfo(saved).isSymLink());
    QCOMPARE(readBytes(saved), QByteArray("new\n"));
    QCOMPARE(modeOf(saved), int(kOwnerOnly));
    QCOMPARE(readBytes(path), before);
    QCOMPARE(QDir(held).entryList(QDir::Files | QDir::Hidden | QDir::System),
             folderMoved ? QStringList() : QStringList{name});
    if (folderMoved)
        QCOMPARE(QDir(moved).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{name});
}

QTEST_GUILESS_MAIN(tst_KeptFile)
#include "tst_KeptFile.moc"
