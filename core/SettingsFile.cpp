#include "core/SettingsFile.h"

#include "core/ConfigDir.h"
#include "core/ErrorText.h"
#include "core/IniCodec.h"
#include "core/KeptFile.h"
#include "core/OpenedFolder.h"
#include "core/StreamLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

// What the program knows of each settings file between Qt's calls, which
// hand the read and the write functions nothing but the file; settings
// objects may live on any thread.
struct FileNotes {
    // The texts of the last read that a write would not give back (values of
    // other programs sharing the file).
    IniCodec::KeptTexts kept;
    // Why the last write failed, until one goes through.
    QString failure;
};

QMutex notesMutex;
QHash<QString, FileNotes> notes; // by the file's clean path, under notesMutex
// The clean path of the program's own file, where Qt writes; the others Qt
// reads are fallbacks of the organisation and of the system. Under
// notesMutex.
QString ownFile;

std::atomic<void (*)(const QString &)> writeStartForTest{nullptr};

QString notesKey(const QString &fileName)
{
    return QDir::cleanPath(fileName);
}

QString fileName(QIODevice &device)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    return file ? file->fileName() : QString();
}

void noteWrite(const QString &fileName, const QString &why)
{
    const QMutexLocker lock(&notesMutex);
    notes[notesKey(fileName)].failure = why;
}

// Qt tries to open the file only where it can make its folder and lock file,
// and says nothing of why not: the folder tells ("/." also fails for a
// folder that is a file).
QString folderProblem(const QString &fileName)
{
    const QByteArray inFolder =
        QFile::encodeName(QFileInfo(fileName).absolutePath() + QStringLiteral("/."));
    return ::access(inFolder.constData(), W_OK) == 0 ? QString() : ErrorText::system(errno);
}

QString whyUnwritten(const QString &fileName)
{
    {
        const QMutexLocker lock(&notesMutex);
        const QString noted = notes.value(notesKey(fileName)).failure;
        if (!noted.isEmpty())
            return noted;
    }
    return folderProblem(fileName);
}

bool isOwnFile(const QString &fileName)
{
    const QMutexLocker lock(&notesMutex);
    return !fileName.isEmpty() && notesKey(fileName) == ownFile;
}

// The settings folder is the program's own: the file in it holds the seal's
// copy. Qt makes it with the process's default mode just before the first
// write, and an earlier version may have left it open to others. The
// folders of the fallbacks Qt reads too (the desktop's ~/.config, /etc/xdg)
// are not the program's.
void narrowFolderOf(const QString &fileName)
{
    if (isOwnFile(fileName))
        makeOwnerOnlyFolder(QFileInfo(fileName).path());
}

// Qt's save file has already followed a link in the file's place, and
// commits beside what the link pointed to when it opened. In a folder where
// someone else may have put the link, nothing is written through it: not
// while it is there, nor when Qt's new file lies outside the folder (a link
// that Qt followed and that was swapped for a plain file since).
QString linkInTheWay(const QFileDevice &file)
{
    const QFileInfo info(file.fileName());
    const OpenedFolder folder(info.absolutePath());
    if (folder.fd() < 0)
        return ErrorText::system(folder.error());
    if (folder.followsLinks())
        return QString();
    const bool through =
        folder.refusesLink(QFile::encodeName(info.fileName())) || !folder.holds(file.handle());
    return through ? OpenedFolder::linkRefused() : QString();
}

bool readSettings(QIODevice &device, QSettings::SettingsMap &map)
{
    narrowFolderOf(fileName(device));
    IniCodec::KeptTexts kept;
    const bool whole = IniCodec::decode(device.readAll(), &map, &kept);
    const QMutexLocker lock(&notesMutex);
    notes[notesKey(fileName(device))].kept = kept;
    return whole;
}

QByteArray settingsText(QIODevice &device, const QSettings::SettingsMap &map)
{
    const QMutexLocker lock(&notesMutex);
    return IniCodec::encode(map, notes.value(notesKey(fileName(device))).kept);
}

bool writeSettings(QIODevice &device, const QSettings::SettingsMap &map)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file)
        return false;
    if (const auto hook = writeStartForTest.load())
        hook(file->fileName());
    narrowFolderOf(file->fileName());
    QString why = linkInTheWay(*file);
    // The file holds the seal's copy and protected values.
    if (why.isEmpty())
        why = KeptFile::fill(*file, settingsText(device, map), KeptFile::Access::OwnerOnly);
    noteWrite(file->fileName(), why);
    if (why.isEmpty())
        return true;
    StreamLog::write(QStringLiteral("Настройки не сохранены в %1: %2")
                         .arg(QDir::toNativeSeparators(file->fileName()), why));
    return false;
}

constexpr char kInDirectory[] = "ini";
constexpr char kPerUser[] = "conf";

QSettings::Format format(const char *extension)
{
    return QSettings::registerFormat(QString::fromLatin1(extension), readSettings, writeSettings);
}

// The file Qt writes in the user's folder of the format, named as Qt names
// it: known before any settings object reads it (making one to ask would
// open the file, which may block, before the program has started).
QString ownFileIn(const QString &userFolder, const char *extension)
{
    const QString name = QCoreApplication::organizationName() + QLatin1Char('/') +
                         QCoreApplication::applicationName() + QLatin1Char('.') +
                         QLatin1String(extension);
    return notesKey(QFileInfo(userFolder + QLatin1Char('/') + name).absoluteFilePath());
}

} // namespace

namespace SettingsFile {

void install(const QString &dir)
{
    static const QSettings::Format inDirectory = format(kInDirectory);
    static const QSettings::Format perUser = format(kPerUser);
    // Qt's own per-user folder of this platform, taken once as Qt takes it,
    // and set here only so that the file in it is known.
    static const QString perUserFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString userFolder = dir.isEmpty() ? perUserFolder : dir;
    const QSettings::Format chosen = dir.isEmpty() ? perUser : inDirectory;
    QSettings::setDefaultFormat(chosen);
    QSettings::setPath(chosen, QSettings::UserScope, userFolder);
    const QMutexLocker lock(&notesMutex);
    ownFile = ownFileIn(userFolder, dir.isEmpty() ? kPerUser : kInDirectory);
}

QString unsaved(QSettings &settings)
{
    settings.sync();
    if (settings.status() != QSettings::AccessError)
        return QString();
    const QString file = QDir::toNativeSeparators(settings.fileName());
    const QString why = whyUnwritten(settings.fileName());
    if (why.isEmpty())
        return QCoreApplication::translate("SettingsFile", "файл %1 не записан").arg(file);
    return QCoreApplication::translate("SettingsFile", "файл %1 не записан: %2").arg(file, why);
}

void setWriteStartForTest(void (*hook)(const QString &fileName))
{
    writeStartForTest.store(hook);
}

} // namespace SettingsFile
