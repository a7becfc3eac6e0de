// The settings file as the program reads it at start (IniCodec::decode),
// however it was cut or edited by hand: every key reads to what Qt's own INI
// reader reads from the same bytes, and the text reads whole where Qt's does
// (for every file whose values Qt can be given: see qtMayRead). What reads is
// written again (IniCodec::encode, with the texts a write would not give
// back) as a text that reads back whole and to the same text, and that Qt's
// reader reads to the same keys and values again.

#include "core/IniCodec.h"
#include "fuzz/Fuzz.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

const QString kVariantOpen = QStringLiteral("@Variant(");
const QString kDateTimeOpen = QStringLiteral("@DateTime(");
const QByteArray kUtf8Mark = "\xEF\xBB\xBF";

// What a program reading the file through Qt gets: the value of every key
// it can ask for, and the name of every key as QSettings asks for it. Qt
// keeps a key read with a slash at an end or doubled as it stands, and then
// finds it under no name; the codec reads it under its normal name, unless
// the file has that name too.
struct QtRead {
    QSettings::SettingsMap map;
    QStringList names;
    bool whole = true;
};

QString normalName(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Qt's reader, as a program of this family that opens the file would read it.
// A new name each time: Qt keeps what it read of a file by its name and
// reads it again only when its size or time changed.
QtRead readByQt(const QByteArray &text)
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
    QtRead read;
    {
        QSettings qt(path, QSettings::IniFormat);
        for (const QString &key : qt.allKeys()) {
            const QString name = normalName(key);
            if (name.isEmpty())
                continue;
            read.names.append(name);
            if (name == key)
                read.map.insert(key, qt.value(key));
        }
        read.names.sort();
        read.names.removeDuplicates();
        read.whole = qt.status() != QSettings::FormatError;
    }
    QFile::remove(path);
    return read;
}

// Whether Qt's reader may be given a value and its read compared: the codec
// builds every "@Variant(…)" and "@DateTime(…)" that Qt reads with bounded
// memory to a value its own writer can write, and keeps the text of any
// other, which Qt could take for gigabytes or for a value it crashes on.
bool builtWhereQtBuilds(const IniCodec::Kept &kept)
{
    const QVariantList values =
        kept.items.size() == 1 ? QVariantList{kept.value} : kept.value.toList();
    for (int i = 0; i < kept.items.size(); ++i) {
        const QString &item = kept.items.at(i);
        const bool form = item.endsWith(QLatin1Char(')')) &&
                          (item.startsWith(kVariantOpen) || item.startsWith(kDateTimeOpen));
        if (form && !values.value(i).isValid())
            return false;
    }
    return true;
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || isLineEnd(c);
}

// The end of the line that begins at *start (moved past blanks and
// comments), as Qt's reader ends it: at a line end or ";" outside quotes,
// not at one a backslash escapes. *equals gets the first "=" outside quotes.
int lineEnd(const QByteArray &text, int *start, int *equals)
{
    const int size = text.size();
    while (*start < size && isBlank(text.at(*start)))
        ++*start;
    *equals = -1;
    bool quoted = false;
    int at = *start;
    while (at < size) {
        const char c = text.at(at++);
        if (c == '=' && !quoted && *equals < 0) {
            *equals = at - 1;
        } else if (isLineEnd(c)) {
            if (at == *start + 1)
                ++*start;
            else if (!quoted)
                return at - 1;
        } else if (c == '\\' && at < size) {
            // What it escapes, and the other half of a two-byte line end.
            const char escaped = text.at(at++);
            if (at < size && isLineEnd(escaped) && isLineEnd(text.at(at)) &&
                text.at(at) != escaped)
                ++at;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';') {
            if (at == *start + 1) {
                while (at < size && !isLineEnd(text.at(at)))
                    ++at;
                *start = at;
            } else if (!quoted) {
                return at - 1;
            }
        }
    }
    return at;
}

// Whether Qt's reader may be given the text: it reads every line's value,
// also of a key that a later line repeats (the kept texts show the last).
// Each value is read here alone, as the codec reads it.
bool qtMayRead(const QByteArray &text)
{
    const bool utf8 = text.startsWith(kUtf8Mark);
    int at = utf8 ? kUtf8Mark.size() : 0;
    for (;;) {
        int start = at;
        int equals = -1;
        const int end = lineEnd(text, &start, &equals);
        if (end <= start)
            return true;
        at = end;
        if (text.at(start) == '[' || equals < 0)
            continue;
        const QByteArray alone = (utf8 ? kUtf8Mark : QByteArray()) + "[s]\nk=" +
                                 text.mid(equals + 1, end - equals - 1);
        QSettings::SettingsMap map;
        IniCodec::KeptTexts kept;
        IniCodec::decode(alone, &map, &kept);
        for (const IniCodec::Kept &value : kept) {
            if (!builtWhereQtBuilds(value))
                return false;
        }
    }
}

QString shown(const QByteArray &text)
{
    return QString::fromLatin1(text.toPercentEncoding(" =[]\n\\@(),;\"'"));
}

QString shown(const QVariant &value)
{
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(value.typeName()),
                                       shown(IniCodec::encode({{QStringLiteral("k"), value}})));
}

// The same kind and the same text when written: QVariant's == converts
// between kinds and finds no NaN equal to itself.
bool sameValue(const QVariant &ours, const QVariant &qt)
{
    return ours.userType() == qt.userType() &&
           IniCodec::encode({{QStringLiteral("k"), ours}}) ==
               IniCodec::encode({{QStringLiteral("k"), qt}});
}

void expectAsQt(const QSettings::SettingsMap &ours, bool whole, const QByteArray &text)
{
    const QtRead qt = readByQt(text);
    FUZZ_ASSERT(whole == qt.whole, QStringLiteral("read whole: %1, by Qt: %2, of:\n%3")
                                       .arg(whole)
                                       .arg(qt.whole)
                                       .arg(shown(text)));
    FUZZ_ASSERT(ours.keys() == qt.names,
                QStringLiteral("keys [%1], by Qt [%2], of:\n%3")
                    .arg(ours.keys().join(QLatin1Char(' ')), qt.names.join(QLatin1Char(' ')),
                         shown(text)));
    for (auto it = qt.map.constBegin(); it != qt.map.constEnd(); ++it) {
        const QVariant value = ours.value(it.key());
        FUZZ_ASSERT(sameValue(value, it.value()),
                    QStringLiteral("%1 reads as %2, by Qt as %3, of:\n%4")
                        .arg(it.key(), shown(value), shown(it.value()), shown(text)));
    }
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
    const QByteArray input = Fuzz::bytes(data, size);
    QSettings::SettingsMap first;
    IniCodec::KeptTexts kept;
    const bool whole = IniCodec::decode(input, &first, &kept);
    const bool comparable = qtMayRead(input);
    if (comparable)
        expectAsQt(first, whole, input);

    const QByteArray written = IniCodec::encode(first, kept);
    QSettings::SettingsMap again;
    IniCodec::KeptTexts keptAgain;
    FUZZ_ASSERT(IniCodec::decode(written, &again, &keptAgain),
                QStringLiteral("a written line does not read:\n%1").arg(shown(written)));
    FUZZ_ASSERT(again.keys() == writtenKeys(first),
                QStringLiteral("keys [%1] read back as [%2]")
                    .arg(first.keys().join(QLatin1Char(' ')), again.keys().join(QLatin1Char(' '))));
    const QByteArray rewritten = IniCodec::encode(again, keptAgain);
    FUZZ_ASSERT(rewritten == written, QStringLiteral("written:\n%1\nwritten again:\n%2")
                                          .arg(shown(written), shown(rewritten)));
    if (comparable)
        expectAsQt(again, true, written);

    // Without the kept texts, every value as this program writes it, which
    // reads here as in Qt (Qt's own stream need not read a date and time of
    // an odd time spec back to what it wrote).
    const QByteArray own = IniCodec::encode(first);
    QSettings::SettingsMap ownRead;
    const bool ownWhole = IniCodec::decode(own, &ownRead);
    expectAsQt(ownRead, ownWhole, own);
    return 0;
}
