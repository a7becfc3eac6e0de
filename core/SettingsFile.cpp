#include "core/SettingsFile.h"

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

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The texts of each settings file's last read that a write would not give
// back (values of other programs sharing the file), by the file's name:
// Qt hands the read and the write functions nothing but the file, and
// settings objects may live on any thread.
struct KeptByFile {
    QMutex mutex;
    QHash<QString, IniCodec::KeptTexts> byFile;
};

KeptByFile &keptTexts()
{
    static KeptByFile kept;
    return kept;
}

QString fileName(QIODevice &device)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    return file ? file->fileName() : QString();
}

bool readSettings(QIODevice &device, QSettings::SettingsMap &map)
{
    IniCodec::KeptTexts texts;
    const bool whole = IniCodec::decode(device.readAll(), &map, &texts);
    KeptByFile &kept = keptTexts();
    const QMutexLocker lock(&kept.mutex);
    kept.byFile.insert(fileName(device), texts);
    return whole;
}

QByteArray settingsText(QIODevice &device, const QSettings::SettingsMap &map)
{
    KeptByFile &kept = keptTexts();
    const QMutexLocker lock(&kept.mutex);
    return IniCodec::encode(map, kept.byFile.value(fileName(device)));
}

// Qt makes the folder of a settings file it is about to create with the
// process's default mode (readable by all), just before it writes.
void narrowNewFolder(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    const QString folder = QFileInfo(path).path();
    if (!QFile::setPermissions(folder, kOwnerOnlyFolder))
        StreamLog::write(QStringLiteral("Папка настроек %1 доступна не только владельцу")
                             .arg(QDir::toNativeSeparators(folder)));
}

bool writeSettings(QIODevice &device, const QSettings::SettingsMap &map)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file)
        return false;
    narrowNewFolder(file->fileName());
    // The file holds the seal's copy and protected values.
    const QString why =
        KeptFile::fill(*file, settingsText(device, map), KeptFile::Access::OwnerOnly);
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
    return QCoreApplication::translate("SettingsFile", "файл %1 не записан")
        .arg(QDir::toNativeSeparators(settings.fileName()));
}

} // namespace SettingsFile
