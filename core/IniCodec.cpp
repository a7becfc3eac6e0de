#include "core/IniCodec.h"

#include "core/StreamedVariant.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QTimeZone>
#include <QVector>

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kHexBase = 16;
constexpr int kOctalBase = 8;
constexpr ushort kFirstControlAbove = 0x1F;
constexpr ushort kFirstNotAscii = 0x7F;
constexpr ushort kLastLatin1 = 0xFF;
constexpr uint kCharBits = 0xFFFF;
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr int kUtf8MarkSize = 3;

const QString kInvalid = QStringLiteral("@Invalid()");
const QString kByteArrayOpen = QStringLiteral("@ByteArray(");
const QString kStringOpen = QStringLiteral("@String(");
const QString kVariantOpen = QStringLiteral("@Variant(");
const QString kDateTimeOpen = QStringLiteral("@DateTime(");
const QString kRectOpen = QStringLiteral("@Rect(");
const QString kSizeOpen = QStringLiteral("@Size(");
const QString kPointOpen = QStringLiteral("@Point(");

// The one-letter escapes of values, both ways.
struct Escape {
    char letter;
    char byte;
};
constexpr Escape kEscapes[] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                               {'r', '\r'}, {'t', '\t'}, {'v', '\v'}};
// Read also, written only with their own backslash.
constexpr char kQuotedAsThemselves[] = "\"?'\\";

bool isHexDigit(ushort c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

bool isKeyChar(ushort c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// ------------------------------------------------------------------ writing

// Keys: letters, digits and "_-." as they are, a sub-key's "/" as "\",
// anything else as %XX or %UXXXX.
void appendKey(const QString &key, QByteArray &out)
{
    for (const QChar c : key) {
        const ushort u = c.unicode();
        if (u == '/') {
            out += '\\';
        } else if (isKeyChar(u)) {
            out += char(u);
        } else if (u <= kLastLatin1) {
            out += '%';
            out += kHexDigits[u >> 4];
            out += kHexDigits[u & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHexDigits[(u >> shift) & 0xF];
        }
    }
}

QString withArguments(const QString &open, std::initializer_list<int> numbers)
{
    QStringList parts;
    for (int number : numbers)
        parts << QString::number(number);
    return open + parts.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// QRect keeps its corners: a width or height from a file that reaches past
// the int range is taken modulo 2^32, as Qt's own reader and writer do in
// effect, without their signed overflow.
int wrapped(qint64 value)
{
    return int(quint32(quint64(value)));
}

QRect rectOf(int x, int y, int width, int height)
{
    return QRect(QPoint(x, y),
                 QPoint(wrapped(qint64(x) + width - 1), wrapped(qint64(y) + height - 1)));
}

QString streamed(const QString &open, const QVariant &value, QDataStream::Version version)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(version);
        stream << value;
    }
    return open + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
}

// A value as the text of one item: plain text and numbers as they read,
// everything else in an "@Type(…)" form.
QString valueText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return kInvalid;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return kByteArrayOpen + QString::fromLatin1(bytes.constData(), bytes.size()) +
               QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            return kStringOpen + text + QLatin1Char(')');
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return withArguments(kRectOpen, {r.x(), r.y(), wrapped(qint64(r.right()) - r.left() + 1),
                                         wrapped(qint64(r.bottom()) - r.top() + 1)});
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return withArguments(kSizeOpen, {s.width(), s.height()});
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return withArguments(kPointOpen, {p.x(), p.y()});
    }
    case QMetaType::QDateTime:
        return streamed(kDateTimeOpen, value, QDataStream::Qt_5_6);
    default:
        return streamed(kVariantOpen, value, QDataStream::Qt_4_0);
    }
}

char escapeLetter(ushort c)
{
    for (const Escape &escape : kEscapes) {
        if (uchar(escape.byte) == c)
            return escape.letter;
    }
    return 0;
}

// Text in ASCII: control and non-ASCII characters as \x escapes (a hex
// digit right after one escaped too, so that it does not join it), quotes
// and backslashes escaped; in quotes when it holds ";,=" or begins or ends
// with a space.
void appendText(const QString &text, QByteArray &out)
{
    const int start = out.size();
    bool quoted = false;
    bool afterHex = false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == ';' || u == ',' || u == '=')
            quoted = true;
        if (afterHex && isHexDigit(u)) {
            out += "\\x" + QByteArray::number(u, kHexBase);
            continue;
        }
        afterHex = false;
        if (u == 0) {
            out += "\\0";
            afterHex = true;
        } else if (const char letter = escapeLetter(u)) {
            out += '\\';
            out += letter;
        } else if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u <= kFirstControlAbove || u >= kFirstNotAscii) {
            out += "\\x" + QByteArray::number(u, kHexBase);
            afterHex = true;
        } else {
            out += char(u);
        }
    }
    const bool edgeSpace =
        out.size() > start && (out.at(start) == ' ' || out.at(out.size() - 1) == ' ');
    if (quoted || edgeSpace) {
        out.insert(start, '"');
        out += '"';
    }
}

// The text of each item a value is written as: a string list, or a list of
// other than one value, as its items; anything else as one.
QStringList writtenItems(const QVariant &value)
{
    const bool list = value.userType() == QMetaType::QStringList ||
                      (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!list)
        return {valueText(value)};
    QStringList items;
    for (const QVariant &item : value.toList())
        items << valueText(item);
    return items;
}

// Items after ", "; no item at all as an invalid value.
void appendItems(const QStringList &items, QByteArray &out)
{
    if (items.isEmpty()) {
        out += kInvalid.toLatin1();
        return;
    }
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendText(items.at(i), out);
    }
}

// A kept text while its key still holds what it was read as, of the same
// kind; else the value's own text.
void appendValue(const QString &key, const QVariant &value, const IniCodec::KeptTexts &kept,
                 QByteArray &out)
{
    const auto found = kept.constFind(key);
    const bool unchanged = found != kept.constEnd() &&
                           found->value.userType() == value.userType() && found->value == value;
    appendItems(unchanged ? found->items : writtenItems(value), out);
}

QByteArray sectionHeader(const QString &section)
{
    QByteArray name;
    appendKey(section, name);
    if (name.isEmpty())
        return "[General]";
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return "[%General]";
    return '[' + name + ']';
}

// ------------------------------------------------------------------ reading

struct Line {
    int start = 0;
    int end = 0;
    int equals = -1; // the first "=" outside quotes
};

// The next line that is not blank or a comment: a line end inside quotes or
// after a backslash belongs to it, a ";" outside quotes ends it.
bool nextLine(const QByteArray &text, int &at, Line *line)
{
    const int size = text.size();
    for (;;) {
        while (at < size && (isBlank(text.at(at)) || isLineEnd(text.at(at))))
            ++at;
        if (at >= size)
            return false;
        if (text.at(at) != ';')
            break;
        while (at < size && !isLineEnd(text.at(at)))
            ++at;
    }
    line->start = at;
    line->equals = -1;
    bool quoted = false;
    while (at < size) {
        const char c = text.at(at);
        if (isLineEnd(c) && !quoted)
            break;
        if (c == ';' && !quoted)
            break;
        if (c == '\\') {
            // The backslash, what it escapes, and the other half of an
            // escaped two-byte line end.
            at += 2;
            if (at < size && isLineEnd(text.at(at - 1)) && isLineEnd(text.at(at)) &&
                text.at(at) != text.at(at - 1))
                ++at;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == '=' && !quoted && line->equals < 0)
            line->equals = at;
        ++at;
    }
    at = qMin(at, size);
    line->end = at;
    return true;
}

// A key: "\" as "/", %XX and %UXXXX as their character, other bytes as Latin-1.
QString unescapedKey(const QByteArray &text, int from, int to)
{
    QString key;
    int i = from;
    while (i < to) {
        const char c = text.at(i);
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != '%' || i == to - 1) {
            key += QLatin1Char(c);
            ++i;
            continue;
        }
        const bool wide = text.at(i + 1) == 'U';
        const int first = i + (wide ? 2 : 1);
        const int digits = wide ? 4 : 2;
        bool ok = false;
        const int code = first + digits <= to ? text.mid(first, digits).toInt(&ok, kHexBase) : 0;
        if (!ok) {
            key += QLatin1Char('%');
            ++i;
            continue;
        }
        key += QChar(code);
        i = first + digits;
    }
    return key;
}

// As QSettings looks keys up: no slash at either end, none doubled (a
// section "[\a]" would otherwise give keys nobody can ask for).
QString normalizedKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

void chopTrailingBlanks(QString &text, int keep)
{
    while (text.size() > keep && isBlank(char(text.at(text.size() - 1).unicode())))
        text.chop(1);
}

// One value's text between from and to: escapes, quoted parts, and items of
// a list separated by commas outside quotes. Blanks around unquoted parts
// go, except where an escape ends.
class ValueReader {
public:
    ValueReader(const QByteArray &text, int from, int to, bool utf8)
        : text(text), at(from), to(to), utf8(utf8)
    {
    }

    QVariant read()
    {
        skipBlanks();
        bool endedInEscape = false;
        while (at < to && !endedInEscape) {
            const char c = text.at(at);
            if (c == '\\')
                endedInEscape = !readEscape();
            else if (c == '"')
                toggleQuotes();
            else if (c == ',' && !inQuotes)
                endItem();
            else
                readPlain();
        }
        if (!endedInEscape && !currentQuoted)
            chopTrailingBlanks(current, keep);
        items.append(current);
        return list ? fromItems(items) : fromText(current);
    }

    // After read(): the text of the value, or of each item of a list.
    const QStringList &texts() const { return items; }

private:
    void skipBlanks()
    {
        while (at < to && isBlank(text.at(at)))
            ++at;
        keep = current.size();
    }

    // False when the value ends inside the escape.
    bool readEscape()
    {
        ++at;
        if (at >= to)
            return false;
        const char c = text.at(at++);
        if (const char byte = escapeByte(c)) {
            current += QLatin1Char(byte);
        } else if (c == 'x') {
            if (at >= to)
                return false;
            if (isHexDigit(uchar(text.at(at))))
                current += QChar(number(kHexBase));
        } else if (isOctalDigit(c)) {
            --at;
            current += QChar(number(kOctalBase));
        } else if (isLineEnd(c) && at < to && isLineEnd(text.at(at)) && text.at(at) != c) {
            ++at; // a continued line, whatever its ending
        }
        keep = current.size();
        return true;
    }

    // As many digits as follow; a character keeps the low 16 bits of a
    // longer number, as in Qt's reader.
    int number(int base)
    {
        uint value = 0;
        while (at < to) {
            const char c = text.at(at);
            const bool digit = base == kHexBase ? isHexDigit(uchar(c)) : isOctalDigit(c);
            if (!digit)
                break;
            value = (value * uint(base) + uint(base == kHexBase ? hexValue(c) : c - '0')) &
                    kCharBits;
            ++at;
        }
        return int(value);
    }

    static char escapeByte(char letter)
    {
        for (const Escape &escape : kEscapes) {
            if (escape.letter == letter)
                return escape.byte;
        }
        return std::strchr(kQuotedAsThemselves, letter) && letter != 0 ? letter : 0;
    }

    void toggleQuotes()
    {
        ++at;
        currentQuoted = true;
        inQuotes = !inQuotes;
        if (!inQuotes)
            skipBlanks();
    }

    void endItem()
    {
        if (!currentQuoted)
            chopTrailingBlanks(current, keep);
        list = true;
        items.append(current);
        current.clear();
        currentQuoted = false;
        ++at;
        skipBlanks();
    }

    // Bytes up to the next backslash, quote or comma, as they are.
    void readPlain()
    {
        int end = at + 1;
        while (end < to && text.at(end) != '\\' && text.at(end) != '"' && text.at(end) != ',')
            ++end;
        const char *run = text.constData() + at;
        current += utf8 ? QString::fromUtf8(run, end - at) : QString::fromLatin1(run, end - at);
        at = end;
    }

    static QVariant fromText(const QString &text);
    static QVariant fromItems(const QStringList &items);

    const QByteArray &text;
    int at;
    const int to;
    const bool utf8;
    QString current;
    int keep = 0; // blanks before this index of current stay
    QStringList items;
    bool list = false;
    bool inQuotes = false;
    bool currentQuoted = false;
};

// The arguments of "@Rect(…)", "@Size(…)" and "@Point(…)" as Qt splits
// them: at every space, and at every ")", after which the argument goes on,
// whatever text follows. Only a count that fits makes the value.
QStringList arguments(const QString &text, int open)
{
    QStringList parts;
    QString part;
    for (int i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(')')) {
            parts.append(part);
        } else if (c == QLatin1Char(' ')) {
            parts.append(part);
            part.clear();
        } else {
            part.append(c);
        }
    }
    return parts;
}

// Qt 5.15 reads a time spec it does not know, or a zone it does not know,
// as a time in a zone that its writer then crashes on.
bool writable(const QVariant &value)
{
    if (value.userType() != QMetaType::QDateTime)
        return true;
    const QDateTime time = value.toDateTime();
    return time.timeSpec() != Qt::TimeZone || time.timeZone().isValid();
}

QVariant unstreamed(const QString &text, int open, QDataStream::Version version)
{
    QByteArray bytes = text.midRef(open).toLatin1();
    // Qt would reserve whatever count a cut or edited file declares.
    const bool bounded = version == QDataStream::Qt_4_0 ? StreamedVariant::readable(bytes)
                                                        : StreamedVariant::dateTime(bytes);
    if (!bounded)
        return QVariant();
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant value;
    stream >> value;
    return writable(value) ? value : QVariant();
}

QVariant ValueReader::fromText(const QString &text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(kByteArrayOpen))
            return text.midRef(kByteArrayOpen.size(), text.size() - kByteArrayOpen.size() - 1)
                .toLatin1();
        if (text.startsWith(kStringOpen))
            return text.mid(kStringOpen.size(), text.size() - kStringOpen.size() - 1);
        if (text.startsWith(kVariantOpen))
            return unstreamed(text, kVariantOpen.size(), QDataStream::Qt_4_0);
        if (text.startsWith(kDateTimeOpen))
            return unstreamed(text, kDateTimeOpen.size(), QDataStream::Qt_5_6);
        if (text.startsWith(kRectOpen)) {
            const QStringList n = arguments(text, kRectOpen.size() - 1);
            if (n.size() == 4)
                return rectOf(n.at(0).toInt(), n.at(1).toInt(), n.at(2).toInt(), n.at(3).toInt());
        } else if (text.startsWith(kSizeOpen)) {
            const QStringList n = arguments(text, kSizeOpen.size() - 1);
            if (n.size() == 2)
                return QSize(n.at(0).toInt(), n.at(1).toInt());
        } else if (text.startsWith(kPointOpen)) {
            const QStringList n = arguments(text, kPointOpen.size() - 1);
            if (n.size() == 2)
                return QPoint(n.at(0).toInt(), n.at(1).toInt());
        } else if (text == kInvalid) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

// Items of plain text stay a string list; one in an "@Type(…)" form makes
// the whole a list of values.
QVariant ValueReader::fromItems(const QStringList &items)
{
    QStringList strings = items;
    for (QString &item : strings) {
        if (!item.startsWith(QLatin1Char('@')))
            continue;
        if (item.startsWith(QLatin1String("@@"))) {
            item.remove(0, 1);
            continue;
        }
        QVariantList values;
        for (const QString &each : items)
            values.append(fromText(each));
        return values;
    }
    return strings;
}

// "general" in any case is the keys without a section; "%general" in any
// case is the section of that name as it stands, which Qt writes (as every
// section named "general" in any case) as "[%General]".
QString sectionPrefix(const QByteArray &text, const Line &line, bool *ok)
{
    const int close = text.indexOf(']', line.start);
    QByteArray name;
    if (close < 0 || close >= line.end) {
        *ok = false;
        name = text.mid(line.start + 1, line.end - line.start - 1);
    } else {
        name = text.mid(line.start + 1, close - line.start - 1);
    }
    // The whole name, as Qt compares it: a null after "general" makes another.
    name = name.trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
    return unescapedKey(name, 0, name.size()) + QLatin1Char('/');
}

// Qt's reader finds the sections after a UTF-8 mark, but takes the text
// before the first one from the file's first byte: the mark is a line
// without "=" before a section, and else the start of the first line (a
// key's name). Where to read from.
int markBeforeSection(const QByteArray &text, bool *ok)
{
    int after = kUtf8MarkSize;
    Line first;
    if (!nextLine(text, after, &first) || text.at(first.start) != '[')
        return 0;
    *ok = false;
    return first.start;
}

} // namespace

namespace IniCodec {

QByteArray encode(const QSettings::SettingsMap &map, const KeptTexts &kept)
{
    // Section, then key within it, to the whole key.
    QMap<QString, QMap<QString, QString>> sections;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        QString section = slash < 0 ? QString() : it.key().left(slash);
        // Every "general" in any case is written as "[%General]": one section.
        if (section.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            section = QStringLiteral("General");
        sections[section].insert(it.key().mid(slash + 1), it.key());
    }
    QByteArray out;
    for (auto section = sections.constBegin(); section != sections.constEnd(); ++section) {
        if (!out.isEmpty())
            out += '\n';
        out += sectionHeader(section.key()) + '\n';
        for (auto entry = section->constBegin(); entry != section->constEnd(); ++entry) {
            appendKey(entry.key(), out);
            out += '=';
            appendValue(entry.value(), map.value(entry.value()), kept, out);
            out += '\n';
        }
    }
    return out;
}

bool decode(const QByteArray &text, QSettings::SettingsMap *map, KeptTexts *kept)
{
    const bool utf8 = text.startsWith(kUtf8Mark);
    bool ok = true;
    int at = utf8 ? markBeforeSection(text, &ok) : 0;
    QString prefix;
    QSet<QString> givenByName; // keys that a line gives in their normal form
    Line line;
    while (nextLine(text, at, &line)) {
        if (text.at(line.start) == '[') {
            prefix = sectionPrefix(text, line, &ok);
            continue;
        }
        if (line.equals < 0) {
            ok = false;
            continue;
        }
        int keyEnd = line.equals;
        while (keyEnd > line.start && isBlank(text.at(keyEnd - 1)))
            --keyEnd;
        const QString written = prefix + unescapedKey(text, line.start, keyEnd);
        const QString key = normalizedKey(written);
        if (key.isEmpty())
            continue;
        // Qt finds a key only under the name it was written with.
        if (key == written)
            givenByName.insert(key);
        else if (givenByName.contains(key))
            continue;
        ValueReader reader(text, line.equals + 1, line.end, utf8);
        const QVariant value = reader.read();
        map->insert(key, value);
        if (!kept)
            continue;
        if (writtenItems(value) == reader.texts())
            kept->remove(key);
        else
            kept->insert(key, Kept{value, reader.texts()});
    }
    return ok;
}

} // namespace IniCodec
