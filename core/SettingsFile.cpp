#include "core/SettingsFile.h"

#include "core/IniCodec.h"
#include "core/KeptFile.h"
#include "core/StreamLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QSettings>

namespace {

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
