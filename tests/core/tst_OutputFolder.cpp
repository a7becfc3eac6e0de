// The folders the operator's files go into, walked from the root one folder
// at a time: a link on the way is followed only where the folder holding it
// is trusted (the user's or the administrator's, and nobody else may write
// it), and the folders an opening made can be taken back.

#include "common/ForkedRun.h"
#include "common/OtherUser.h"
#include "core/CreatedFile.h"
#include "core/MadeFolders.h"
#include "core/OutputFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A second user beside kOtherUser, for a folder that is neither the
// operator's nor the administrator's.
constexpr uid_t kThirdUser = 65533;

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveTo(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

bool makeFolder(const QString &path, mode_t mode, uid_t owner)
{
    return QDir().mkpath(path) && setMode(path, mode) && giveTo(path, owner);
}

// Everything in folder, hidden names included.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

} // namespace

class TestOutputFolder : public QObject {
    Q_OBJECT

private slots:
    void linkInAFolderOf_data();
    void linkInAFolderOf();
    void linksOnTheWay_data();
    void linksOnTheWay();
    void madeFoldersAreTakenBack();

private:
    QTemporaryDir dir;
    int cases = 0;
};

void TestOutputFolder::linkInAFolderOf_data()
{
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("followed");
    QTest::newRow("the administrator's, nobody else may write") << 0u << 0755u << true;
    QTest::newRow("the operator's own, nobody else may write") << uint(kOtherUser) << 0755u << true;
    QTest::newRow("another user's") << uint(kThirdUser) << 0755u << false;
    QTest::newRow("the administrator's, others may write") << 0u << 0777u << false;
    QTest::newRow("the administrator's, its group may write") << 0u << 0775u << false;
}

// A recordings folder an administrator set up, holding a camera's folder as
// a link to another disk: the operator (another user than root here, in a
// child process) records through the link. Where someone other than the
// operator or the administrator could have put it, nothing goes behind it.
void TestOutputFolder::linkInAFolderOf()
{
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(bool, followed);
    if (!canGiveToOtherUser())
        QSKIP("folders of other users need root");
    const QString base = dir.filePath(QStringLiteral("owners-%1").arg(++cases));
    const QString holder = QDir(base).filePath(QStringLiteral("rec"));
    const QString disk = QDir(holder).filePath(QStringLiteral("disk2/camdir"));
    const QString camera = QDir(holder).filePath(QStringLiteral("cam"));
    QVERIFY(setMode(dir.path(), 0755));
    QVERIFY(makeFolder(base, 0755, 0));
    QVERIFY(makeFolder(disk, 0777, 0));
    QVERIFY(QFile::link(QStringLiteral("disk2/camdir"), camera));
    QVERIFY(giveTo(camera, owner));
    QVERIFY(setMode(holder, mode) && giveTo(holder, owner));

    const ForkedRun::Outcome outcome = ForkedRun::run(
        [] { return ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0; },
        [&camera] {
            CreatedFile file;
            return file.create(camera, QStringLiteral("shot"), QStringLiteral("jpg"));
        });
    QVERIFY2(outcome.finished, qPrintable(outcome.failure));
    if (followed) {
        QCOMPARE(outcome.report, QString());
        QCOMPARE(entries(disk), QStringList{QStringLiteral("shot.jpg")});
    } else {
        QCOMPARE(outcome.report, OutputFolder::linkRefused(camera));
        QCOMPARE(entries(disk), QStringList());
    }
}

void TestOutputFolder::linksOnTheWay_data()
{
    QTest::addColumn<QString>("link");    // made in the case's folder
    QTest::addColumn<QString>("target");  // what it points at
    QTest::addColumn<QString>("asked");   // the folder asked for
    QTest::addColumn<QString>("refused"); // the link refused, else empty
    QTest::addColumn<QString>("made");    // where the folder asked for is then
    QTest::newRow("a link in the operator's own folder") << "own/Videos"
                                                         << "../disk2/Videos"
                                                         << "own/Videos/Cam"
                                                         << ""
                                                         << "disk2/Videos/Cam";
    QTest::newRow("the configured folder a link in a shared folder") << "shared/rec"
                                                                     << "../theirs"
                                                                     << "shared/rec/Cam"
                                                                     << "shared/rec"
                                                                     << "";
    QTest::newRow("the folder asked for a link in a shared folder") << "shared/rec"
                                                                    << "../theirs"
                                                                    << "shared/rec"
                                                                    << "shared/rec"
                                                                    << "";
    QTest::newRow("a link to a folder shared with the sticky bit") << "own/Videos"
                                                                   << "../sticky"
                                                                   << "own/Videos/Cam"
                                                                   << ""
                                                                   << "sticky/Cam";
    QTest::newRow("a link in a folder shared with the sticky bit") << "sticky/rec"
                                                                   << "../theirs"
                                                                   << "sticky/rec/Cam"
                                                                   << "sticky/rec"
                                                                   << "";
    QTest::newRow("a trusted link whose target passes a shared one") << "own/Videos"
                                                                     << "../shared/rec"
                                                                     << "own/Videos/Cam"
                                                                     << "shared/rec"
                                                                     << "";
}

// The folders of a case: the operator's own, one of another user that all
// may write (shared), one all may write with the sticky bit, the other
// user's own folder (theirs) and a second disk. shared/rec is the other
// user's link to theirs where a case does not make it itself.
void TestOutputFolder::linksOnTheWay()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, asked);
    QFETCH(QString, refused);
    QFETCH(QString, made);
    const QDir base(dir.filePath(QStringLiteral("walk-%1").arg(++cases)));
    const uid_t other = canGiveToOtherUser() ? kOtherUser : ::geteuid();
    QVERIFY(makeFolder(base.filePath(QStringLiteral("own")), 0700, ::geteuid()));
    QVERIFY(makeFolder(base.filePath(QStringLiteral("shared")), 0777, other));
    QVERIFY(makeFolder(base.filePath(QStringLiteral("sticky")), 01777, ::geteuid()));
    QVERIFY(makeFolder(base.filePath(QStringLiteral("theirs")), 0777, other));
    QVERIFY(makeFolder(base.filePath(QStringLiteral("disk2/Videos")), 0755, ::geteuid()));
    if (link != QLatin1String("shared/rec")) {
        QVERIFY(
            QFile::link(QStringLiteral("../theirs"), base.filePath(QStringLiteral("shared/rec"))));
        QVERIFY(giveTo(base.filePath(QStringLiteral("shared/rec")), other));
    }
    QVERIFY(QFile::link(target, base.filePath(link)));

    QString why;
    MadeFolders madeFolders;
    const std::shared_ptr<const OpenedFolder> folder =
        OutputFolder::open(base.filePath(asked), OpenedFolder::Missing::Made, &why, &madeFolders);
    if (!refused.isEmpty()) {
        QVERIFY(!folder);
        QCOMPARE(why, OutputFolder::linkRefused(base.filePath(refused)));
        QCOMPARE(entries(base.filePath(QStringLiteral("theirs"))), QStringList());
        return;
    }
    QVERIFY2(folder, qPrintable(why));
    QCOMPARE(why, QString());
    QCOMPARE(folder->pathNow(), base.filePath(made));
}

// A recording that never began takes back the folders made for it, deepest
// first, up to one that holds anything or is no longer the folder made.
void TestOutputFolder::madeFoldersAreTakenBack()
{
    const QDir base(dir.filePath(QStringLiteral("made")));
    QVERIFY(QDir().mkpath(base.path()));
    const auto open = [&base](MadeFolders *made) {
        QString why;
        return bool(OutputFolder::open(base.filePath(QStringLiteral("a/b/c")),
                                       OpenedFolder::Missing::Made, &why, made));
    };

    MadeFolders all;
    QVERIFY(open(&all));
    QVERIFY(!all.isEmpty());
    all.removeEmpty();
    QCOMPARE(entries(base.path()), QStringList());

    MadeFolders holding;
    QVERIFY(open(&holding));
    QFile kept(base.filePath(QStringLiteral("a/b/kept.txt")));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    holding.removeEmpty();
    QCOMPARE(entries(base.filePath(QStringLiteral("a/b"))),
             QStringList{QStringLiteral("kept.txt")});

    MadeFolders replaced;
    const QString other = base.filePath(QStringLiteral("x/y"));
    QString why;
    QVERIFY(OutputFolder::open(other, OpenedFolder::Missing::Made, &why, &replaced));
    // Moved aside, so that the folder in its place cannot have its inode.
    QVERIFY(QDir().rename(other, other + QStringLiteral(".moved")));
    QVERIFY(QDir().mkdir(other));
    replaced.removeEmpty();
    QVERIFY(QFileInfo(other).isDir());
    QVERIFY(QFileInfo(other + QStringLiteral(".moved")).isDir());
}

QTEST_GUILESS_MAIN(TestOutputFolder)
#include "tst_OutputFolder.moc"
