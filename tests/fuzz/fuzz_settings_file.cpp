// The settings file as the program reads it at start (IniCodec::decode),
// however it was cut or edited by hand: what reads is written again
// (IniCodec::encode) as a text that reads back whole and to the same text,
// and that Qt's own INI reader reads to the same keys and values.

#include "core/IniCodec.h"
#include "fuzz/Fuzz.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

// Qt's reader, as a program of this family that opens the file would read it.
// A new name each time: Qt keeps what it read of a file by its name and
// reads it again only when its size or time changed.
QSettings::SettingsMap readByQt(const QByteArray &text)
{
    static int files = 0;
    const QString path =
        QDir(Fuzz::scratchDir()).filePath(QStringLiteral("settings-%1.ini").arg(++files));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text) != text.size())
            Fuzz::fail(__FILE__, __LINE__, "write", file.errorString());
    }
    QSettings qt(path, QSettings::IniFormat);
    QSettings::SettingsMap map;
    for (const QString &key : qt.allKeys())
        map.insert(key, qt.value(key));
    QFile::remove(path);
    return map;
}

// The keys as they read after a write: Qt's INI format writes every section
// named "general" in any case as "[%General]", which reads as "General".
QStringList writtenKeys(const QSettings::SettingsMap &map)
{
    QStringList keys;
    for (const QString &key : map.keys()) {
        const int slash = key.indexOf(QLatin1Char('/'));
        const bool general = slash > 0 && key.leftRef(slash).compare(QLatin1String("general"),
                                                                     Qt::CaseInsensitive) == 0;
        keys.append(general ? QStringLiteral("General") + key.mid(slash) : key);
    }
    keys.sort();
    keys.removeDuplicates();
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    QSettings::SettingsMap first;
    IniCodec::decode(Fuzz::bytes(data, size), &first);

    const QByteArray written = IniCodec::encode(first);
    QSettings::SettingsMap again;
    FUZZ_ASSERT(
        IniCodec::decode(written, &again),
        QStringLiteral("a written line does not read:\n%1").arg(QString::fromUtf8(written)));
    FUZZ_ASSERT(again.keys() == writtenKeys(first),
                QStringLiteral("keys [%1] read back as [%2]")
                    .arg(first.keys().join(QLatin1Char(' ')), again.keys().join(QLatin1Char(' '))));
    const QByteArray rewritten = IniCodec::encode(again);
    FUZZ_ASSERT(rewritten == written,
                QStringLiteral("written:\n%1\nwritten again:\n%2")
                    .arg(QString::fromUtf8(written), QString::fromUtf8(rewritten)));

    const QByteArray byQt = IniCodec::encode(readByQt(written));
    FUZZ_ASSERT(byQt == written, QStringLiteral("written:\n%1\nas Qt reads it:\n%2")
                                     .arg(QString::fromUtf8(written), QString::fromUtf8(byQt)));
    return 0;
}
