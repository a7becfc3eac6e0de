// The program's settings file written as every kept file is: whole, or not
// at all with the old file as it was and the failure in the settings
// object's status.

#include "common/FileBytes.h"
#include "common/FileMode.h"
#include "common/FileSizeLimit.h"
#include "common/OtherUser.h"
#include "core/ErrorText.h"
#include "core/SettingsFile.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

const QString kSealKey = QStringLiteral("security/seal");
const QString kSealedKey = QStringLiteral("security/sealed");
const QString kGeometryKey = QStringLiteral("window/geometry");
// Bigger than the file that is there; a file may not grow past it.
constexpr qint64 kLimit = 2048;
constexpr int kBigValue = 4096;

// A link put in the settings file's place and swapped for a plain file once
// Qt has followed it, as its folder's owner may do while the program saves.
void swapLinkForFile(const QString &fileName)
{
    if (QFileInfo(fileName).isSymLink() && QFile::remove(fileName))
        writeBytes(fileName, "[plain]\nvalue=2\n");
}

// Who else may put a link in the settings folder.
enum class Folder {
    Others, // the folder is another user's
    Shared  // everyone writes there (the sticky bit keeps it as it is)
};

// Where Qt finds the settings that the program's own file falls back on.
enum class Fallback {
    PerUser, // the desktop's ~/.config
    System   // /etc/xdg
};

} // namespace

Q_DECLARE_METATYPE(Fallback)
Q_DECLARE_METATYPE(Folder)

class tst_SettingsFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void writtenWholeWhereQtReadsIt();
    void otherProgramsValuesSurviveASave();
    void writtenForTheOwnerAlone_data();
    void writtenForTheOwnerAlone();
    void readingNarrowsTheFolder();
    void fallbackFoldersKeepTheirMode_data();
    void fallbackFoldersKeepTheirMode();
    void linkOfAnotherUserIsNotWrittenThrough();
    void onlyTheFolderItselfIsWrittenWhereOthersWrite_data();
    void onlyTheFolderItselfIsWrittenWhereOthersWrite();
    void fileSizeLimitKeepsTheOldFile();
    void unwritableFolderIsNamed();

private:
    std::unique_ptr<QTemporaryDir> dir;
    // The desktop's ~/.config, before Qt first looks for it.
    QTemporaryDir configHome;
};

void tst_SettingsFile::initTestCase()
{
    QVERIFY(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
}

void tst_SettingsFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    SettingsFile::install(dir->path());
}

void tst_SettingsFile::writtenWholeWhereQtReadsIt()
{
    {
        QSettings settings;
        QCOMPARE(QDir::cleanPath(settings.fileName()),
                 QDir::cleanPath(dir->filePath(QStringLiteral("Vistora/Vistora.ini"))));
        settings.setValue(kSealKey, QStringLiteral("enc1:печать"));
        settings.setValue(kSealedKey, true);
        QCOMPARE(SettingsFile::unsaved(settings), QString());
    }
    QSettings qtReads(dir->filePath(QStringLiteral("Vistora/Vistora.ini")), QSettings::IniFormat);
    QCOMPARE(qtReads.value(kSealKey).toString(), QStringLiteral("enc1:печать"));
    QCOMPARE(qtReads.value(kSealedKey).toBool(), true);
}

// Another program of this family keeps a colour, a float and a font in the
// same file, and a person wrote a size followed by text: the program reads
// them as Qt does, and its next save writes every one of them back as it was.
void tst_SettingsFile::otherProgramsValuesSurviveASave()
{
    const QString elsewhere = dir->filePath(QStringLiteral("other.ini"));
    {
        QSettings other(elsewhere, QSettings::IniFormat);
        other.setValue(QStringLiteral("colour"), QColor(10, 20, 30));
        other.setValue(QStringLiteral("ratio"), 1.5f);
        other.setValue(QStringLiteral("font"), QFont(QStringLiteral("DejaVu Sans"), 11));
    }
    const QByteArray before = readBytes(elsewhere) + "\n[hand]\nsize=@Size(10 20)valid()\n";
    const QString path = dir->filePath(QStringLiteral("Vistora/Vistora.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(before), qint64(before.size()));
    file.close();

    {
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("colour")).value<QColor>(), QColor(10, 20, 30));
        QCOMPARE(settings.value(QStringLiteral("ratio")).toFloat(), 1.5f);
        QCOMPARE(settings.value(QStringLiteral("font")).value<QFont>().family(),
                 QStringLiteral("DejaVu Sans"));
        QCOMPARE(settings.value(QStringLiteral("hand/size")),
                 QVariant(QStringLiteral("@Size(10 20)valid()")));
        settings.setValue(kSealedKey, true);
        QCOMPARE(SettingsFile::unsaved(settings), QString());
    }
    QCOMPARE(readBytes(path), before + "\n[security]\nsealed=true\n");
}

// The seal's copy is in the file: only its owner reads it, also when an
// earlier version left it readable by all, and only the owner can swap or
// delete it: the folder is the owner's alone, whether the first save made it
// or it was there open to others.
void tst_SettingsFile::writtenForTheOwnerAlone_data()
{
    QTest::addColumn<int>("modeBefore"); // -1: no file yet
    QTest::addColumn<int>("folderModeBefore");
    QTest::newRow("new file in a new folder") << -1 << -1;
    QTest::newRow("file readable by all") << 0644 << 0755;
    QTest::newRow("file writable by all") << 0666 << 0777;
}

void tst_SettingsFile::writtenForTheOwnerAlone()
{
    QFETCH(int, modeBefore);
    QFETCH(int, folderModeBefore);
    const QString folder = dir->filePath(QStringLiteral("Vistora"));
    const QString path = folder + QStringLiteral("/Vistora.ini");
    if (modeBefore >= 0) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setModeBits(folder, folderModeBefore));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("[security]\nsealed=false\n") > 0);
        file.close();
        QVERIFY(setModeBits(path, modeBefore));
    }
    {
        QSettings settings;
        settings.setValue(kSealKey, QStringLiteral("enc1:печать"));
        QCOMPARE(SettingsFile::unsaved(settings), QString());
    }
    QCOMPARE(modeBits(path), 0600);
    QCOMPARE(modeBits(folder), 0700);
    QCOMPARE(QSettings().value(kSealKey).toString(), QStringLiteral("enc1:печать"));
}

// A program that only reads its settings (and writes nothing) still closes
// a settings folder an earlier version left open.
void tst_SettingsFile::readingNarrowsTheFolder()
{
    const QString folder = dir->filePath(QStringLiteral("Vistora"));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/Vistora.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("[security]\nsealed=true\n") > 0);
    file.close();
    QVERIFY(setModeBits(folder, 0777));

    QCOMPARE(QSettings().value(kSealedKey).toBool(), true);
    QCOMPARE(modeBits(folder), 0700);
}

// Qt reads the settings of the whole organisation and of the system beside
// the program's own file: the folders they lie in are the desktop's and the
// system's, not the program's, and keep their mode, while the program's own
// folder is narrowed.
void tst_SettingsFile::fallbackFoldersKeepTheirMode_data()
{
    QTest::addColumn<bool>("inDirectory"); // VISTORA_CONFIG_DIR's file, else the per-user one
    QTest::addColumn<Fallback>("place");
    QTest::addColumn<QString>("file");
    QTest::newRow("the organisation's file in ~/.config")
        << false << Fallback::PerUser << QStringLiteral("Vistora.conf");
    QTest::newRow("the system's file in /etc/xdg/Vistora")
        << true << Fallback::System << QStringLiteral("Vistora/Vistora.ini");
    QTest::newRow("the system's organisation file in /etc/xdg")
        << false << Fallback::System << QStringLiteral("Vistora.conf");
}

void tst_SettingsFile::fallbackFoldersKeepTheirMode()
{
    QFETCH(bool, inDirectory);
    QFETCH(Fallback, place);
    QFETCH(QString, file);
    QTemporaryDir system;
    QVERIFY(system.isValid());
    SettingsFile::install(inDirectory ? dir->path() : QString());
    QSettings::setPath(QSettings::defaultFormat(), QSettings::SystemScope, system.path());
    const QString own = inDirectory ? dir->filePath(QStringLiteral("Vistora/Vistora.ini"))
                                    : configHome.filePath(QStringLiteral("Vistora/Vistora.conf"));
    const QString root = place == Fallback::System ? system.path() : configHome.path();
    const QString fallback = root + QLatin1Char('/') + file;
    for (const QString &path : {own, fallback}) {
        const QString folder = QFileInfo(path).path();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setModeBits(folder, 0755));
    }
    // Of its own length in every row, so that Qt never takes it for the one
    // it read before.
    const QByteArray mine(int(qstrlen(QTest::currentDataTag())), 'x');
    writeBytes(own, "[own]\nkey=" + mine + '\n');
    writeBytes(fallback, "[fallback]\nkey=value\n");

    QSettings settings;
    QCOMPARE(settings.fileName(), own);
    QCOMPARE(settings.value(QStringLiteral("own/key")).toString(), QString::fromLatin1(mine));
    QCOMPARE(settings.value(QStringLiteral("fallback/key")).toString(), QStringLiteral("value"));
    QCOMPARE(modeBits(QFileInfo(own).path()), 0700);
    QCOMPARE(modeBits(QFileInfo(fallback).path()), 0755);
    QVERIFY(QFile::remove(own));
    QVERIFY(QFile::remove(fallback));
}

// A settings folder of another user (the program pointed at a configuration
// folder of theirs): a link they put in the file's place is not written
// through, and the save names why it failed.
void tst_SettingsFile::linkOfAnotherUserIsNotWrittenThrough()
{
    if (!canGiveToOtherUser())
        QSKIP("only root can give a folder to another user");
    const QString folder = dir->filePath(QStringLiteral("Vistora"));
    const QString path = folder + QStringLiteral("/Vistora.ini");
    const QString victim = dir->filePath(QStringLiteral("theirs.txt"));
    QVERIFY(QDir().mkpath(folder));
    writeBytes(victim, "[theirs]\nvalue=1\n");
    QVERIFY(QFile::link(victim, path));
    QVERIFY(giveToOtherUser(path));
    QVERIFY(giveToOtherUser(folder));

    QSettings settings;
    settings.setValue(kSealKey, QStringLiteral("enc1:печать"));
    QCOMPARE(SettingsFile::unsaved(settings),
             QStringLiteral("файл %1 не записан: символическая ссылка в чужой или общей папке, "
                            "запись через неё не выполняется")
                 .arg(QDir::toNativeSeparators(path)));
    QCOMPARE(readBytes(victim), QByteArray("[theirs]\nvalue=1\n"));
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("theirs.txt")});
}

// In a folder where others may put links: a link that was in the file's
// place when Qt opened its new file beside the file the link pointed to, and
// that is a plain file by the time the program looks, still refuses the
// save, and the file it pointed to, outside the folder, stays as it was. A
// plain file all along is saved there.
void tst_SettingsFile::onlyTheFolderItselfIsWrittenWhereOthersWrite_data()
{
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<bool>("linked");
    QTest::newRow("another user's folder, a link swapped") << Folder::Others << true;
    QTest::newRow("a folder all may write, a link swapped") << Folder::Shared << true;
    QTest::newRow("another user's folder, a plain file") << Folder::Others << false;
    QTest::newRow("a folder all may write, a plain file") << Folder::Shared << false;
}

void tst_SettingsFile::onlyTheFolderItselfIsWrittenWhereOthersWrite()
{
    QFETCH(Folder, folder);
    QFETCH(bool, linked);
    if (folder == Folder::Others && !canGiveToOtherUser())
        QSKIP("only root can give a folder to another user");
    const QString settingsFolder = dir->filePath(QStringLiteral("Vistora"));
    const QString path = settingsFolder + QStringLiteral("/Vistora.ini");
    const QString victim = dir->filePath(QStringLiteral("theirs.txt"));
    QVERIFY(QDir().mkpath(settingsFolder));
    writeBytes(victim, "[theirs]\nvalue=1\n");
    if (linked)
        QVERIFY(QFile::link(victim, path));
    else
        writeBytes(path, "[plain]\nvalue=2\n");
    if (folder == Folder::Others) {
        QVERIFY(giveToOtherUser(path));
        QVERIFY(giveToOtherUser(settingsFolder));
    }
    QVERIFY(setModeBits(settingsFolder, folder == Folder::Shared ? 01777 : 0777));

    SettingsFile::setWriteStartForTest(swapLinkForFile);
    QSettings settings;
    settings.setValue(kSealKey, QStringLiteral("enc1:печать"));
    const QString why = SettingsFile::unsaved(settings);
    SettingsFile::setWriteStartForTest(nullptr);
    QCOMPARE(readBytes(victim), QByteArray("[theirs]\nvalue=1\n"));
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("theirs.txt")});
    if (linked) {
        QCOMPARE(why, QStringLiteral("файл %1 не записан: символическая ссылка в чужой или общей "
                                     "папке, запись через неё не выполняется")
                          .arg(QDir::toNativeSeparators(path)));
        QCOMPARE(readBytes(path), QByteArray("[plain]\nvalue=2\n"));
    } else {
        QCOMPARE(why, QString());
        QVERIFY(readBytes(path).contains("[security]\nseal="));
    }
    QCOMPARE(QDir(settingsFolder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("Vistora.ini")});
}

// As a full disk would: the new text does not fit, and the file keeps the
// seal's copy and every other line it had, byte for byte.
void tst_SettingsFile::fileSizeLimitKeepsTheOldFile()
{
    const QString path = dir->filePath(QStringLiteral("Vistora/Vistora.ini"));
    {
        QSettings settings;
        settings.setValue(kSealKey, QStringLiteral("enc1:") + QString(600, QLatin1Char('A')));
        settings.setValue(kSealedKey, true);
        QCOMPARE(SettingsFile::unsaved(settings), QString());
    }
    const QByteArray before = readBytes(path);
    QVERIFY(before.size() > 600 && before.size() < kLimit);

    const FileSizeLimit::Outcome outcome = FileSizeLimit::run(kLimit, [] {
        QSettings settings;
        settings.setValue(kGeometryKey, QByteArray(kBigValue, 'g'));
        const QString why = SettingsFile::unsaved(settings);
        return QStringLiteral("%1|%2").arg(int(settings.status())).arg(why);
    });
    QVERIFY2(outcome.finished, qPrintable(outcome.failure));
    QCOMPARE(outcome.report, QStringLiteral("%1|файл %2 не записан: %3")
                                 .arg(int(QSettings::AccessError))
                                 .arg(QDir::toNativeSeparators(path), FileSizeLimit::tooLarge()));
    QCOMPARE(readBytes(path), before);
    QCOMPARE(QDir(dir->filePath(QStringLiteral("Vistora"))).entryList(QDir::Files),
             QStringList{QStringLiteral("Vistora.ini")});
}

void tst_SettingsFile::unwritableFolderIsNamed()
{
    QFile blocker(dir->filePath(QStringLiteral("Vistora")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings settings;
    settings.setValue(kSealedKey, true);
    QCOMPARE(
        SettingsFile::unsaved(settings),
        QStringLiteral("файл %1 не записан: %2")
            .arg(QDir::toNativeSeparators(dir->filePath(QStringLiteral("Vistora/Vistora.ini"))),
                 ErrorText::system(ENOTDIR)));
}

QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_SettingsFile.moc"
