// Start at logon through an XDG autostart entry.

#include "settings/Autostart.h"

#include "core/KeptFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace Autostart {

namespace {

const QString kEntryName = QStringLiteral("orv-cam-viewer.desktop");
const QString kAutostartFolder = QStringLiteral("autostart");
const QString kGroupHeader = QStringLiteral("[Desktop Entry]");
const QString kEntryTitle = QStringLiteral("ORV.CAM Viewer");

QString configHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty())
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

// Keys of the [Desktop Entry] group, values as written.
QHash<QString, QString> readEntryKeys(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == kGroupHeader;
            continue;
        }
        const int eq = int(line.indexOf(QLatin1Char('=')));
        if (!inGroup || line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

} // namespace

QString entryPath()
{
    return configHome() + QLatin1Char('/') + kAutostartFolder + QLatin1Char('/') + kEntryName;
}

QString execLine(const QString &program)
{
    // Inside the double quotes these four take a backslash; the file's string
    // escaping then doubles every backslash again, and "%" is a field code.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QStringLiteral("\"%1\" %2").arg(quoted, QLatin1String(kTrayArg));
}

bool enabled()
{
    if (!QFileInfo::exists(entryPath()))
        return false;
    const QHash<QString, QString> keys = readEntryKeys(entryPath());
    return keys.value(QStringLiteral("Hidden")) != QLatin1String("true") &&
           keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

bool enableFor(const QString &program)
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QString text = kGroupHeader + QStringLiteral("\nType=Application\nName=") + kEntryTitle +
                         QStringLiteral("\nExec=") + execLine(program) + QLatin1Char('\n');
    return KeptFile::save(path, text.toUtf8()).isEmpty();
}

bool setEnabled(bool on)
{
    if (on)
        return enableFor(QCoreApplication::applicationFilePath());
    QFile file(entryPath());
    return !file.exists() || file.remove();
}

} // namespace Autostart
