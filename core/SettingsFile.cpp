#include "core/SettingsFile.h"

#include "core/ErrorText.h"
#include "core/IniCodec.h"
#include "core/KeptFile.h"
#include "core/StreamLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>

#include <cerrno>
#include <unistd.h>

namespace {

// Why the last write of each settings file failed, by its path, until one
// goes through. Written by whichever thread syncs a settings object.
QMutex failuresMutex;
QHash<QString, QString> failures; // under failuresMutex

void noteWrite(const QString &fileName, const QString &why)
{
    const QMutexLocker lock(&failuresMutex);
    if (why.isEmpty())
        failures.remove(QDir::cleanPath(fileName));
    else
        failures.insert(QDir::cleanPath(fileName), why);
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
        const QMutexLocker lock(&failuresMutex);
        const auto noted = failures.constFind(QDir::cleanPath(fileName));
        if (noted != failures.constEnd())
            return *noted;
    }
    return folderProblem(fileName);
}

bool readSettings(QIODevice &device, QSettings::SettingsMap &map)
{
    return IniCodec::decode(device.readAll(), &map);
}

bool writeSettings(QIODevice &device, const QSettings::SettingsMap &map)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file)
        return false;
    const QString why = KeptFile::fill(*file, IniCodec::encode(map));
    noteWrite(file->fileName(), why);
    if (why.isEmpty())
        return true;
    StreamLog::write(QStringLiteral("Настройки не сохранены в %1: %2")
                         .arg(QDir::toNativeSeparators(file->fileName()), why));
    return false;
}

QSettings::Format format(const char *extension)
{
    return QSettings::registerFormat(QString::fromLatin1(extension), readSettings,
                                     writeSettings);
}

} // namespace

namespace SettingsFile {

void install(const QString &dir)
{
    static const QSettings::Format inDirectory = format("ini");
    static const QSettings::Format perUser = format("conf");
    if (dir.isEmpty()) {
        QSettings::setDefaultFormat(perUser);
        return;
    }
    QSettings::setDefaultFormat(inDirectory);
    QSettings::setPath(inDirectory, QSettings::UserScope, dir);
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

} // namespace SettingsFile
