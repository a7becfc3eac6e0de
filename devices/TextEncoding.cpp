#include "devices/TextEncoding.h"

#include <QCoreApplication>
#include <QTextCodec>

namespace TextEncoding {
namespace {

const QByteArray kUtf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray kUtf16LeMark = QByteArrayLiteral("\xFF\xFE");
const QByteArray kUtf16BeMark = QByteArrayLiteral("\xFE\xFF");
constexpr QChar kMarkChar = QChar(0xFEFF);
// Enough of a file to tell UTF-16 without a mark by its zero bytes.
constexpr int kSampleBytes = 4096;
// The one byte that Windows-1251 leaves undefined.
constexpr unsigned char kUndefined1251 = 0x98;
// DOS end-of-file mark, which old exporters still append.
constexpr char kEndOfFile = 0x1A;

QTextCodec *codec(const char *name)
{
    return QTextCodec::codecForName(name);
}

// Text saved as UTF-16 without a mark: the high bytes of Latin letters,
// digits and separators are zero, on odd positions for little-endian and on
// even ones for big-endian, and seldom on the other side.
QTextCodec *utf16WithoutMark(const QByteArray &bytes)
{
    const int size = qMin(int(bytes.size()), kSampleBytes) & ~1;
    if (size == 0)
        return nullptr;
    int evenZeros = 0;
    int oddZeros = 0;
    for (int i = 0; i < size; i += 2) {
        evenZeros += bytes.at(i) == '\0';
        oddZeros += bytes.at(i + 1) == '\0';
    }
    const int units = size / 2;
    constexpr int kShare = 4;  // at least a quarter of the units carry a zero byte
    constexpr int kRarer = 16; // and the other side sixteen times less often
    if (oddZeros * kShare >= units && evenZeros * kRarer <= oddZeros)
        return codec("UTF-16LE");
    if (evenZeros * kShare >= units && oddZeros * kRarer <= evenZeros)
        return codec("UTF-16BE");
    return nullptr;
}

// Trailing zero bytes are padding that some tools write; zero bytes or
// other control characters inside the text mean it is no text table.
bool singleByteText(const QByteArray &bytes)
{
    int end = bytes.size();
    while (end > 0 && bytes.at(end - 1) == '\0')
        --end;
    for (int i = 0; i < end; ++i) {
        const char c = bytes.at(i);
        if (uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' &&
            c != kEndOfFile)
            return false;
    }
    return true;
}

bool validUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    codec("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0;
}

// The text without its mark and padding, and without halves of surrogate
// pairs: a broken UTF-16 file must not give strings that no other encoding
// can hold (the registry's own file is UTF-8).
QString cleaned(QString text)
{
    if (text.startsWith(kMarkChar))
        text.remove(0, 1);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    int end = text.size();
    while (end > 0 && (text.at(end - 1) == QChar(0) || text.at(end - 1) == QChar(kEndOfFile)))
        --end;
    text.truncate(end);
    return text;
}

} // namespace

QTextCodec *detect(const QByteArray &bytes)
{
    if (bytes.startsWith(kUtf8Mark))
        return codec("UTF-8");
    if (bytes.startsWith(kUtf16LeMark))
        return codec("UTF-16LE");
    if (bytes.startsWith(kUtf16BeMark))
        return codec("UTF-16BE");
    if (QTextCodec *utf16 = utf16WithoutMark(bytes))
        return utf16;
    if (!singleByteText(bytes))
        return nullptr;
    if (validUtf8(bytes))
        return codec("UTF-8");
    if (bytes.contains(char(kUndefined1251)))
        return nullptr;
    return codec("Windows-1251");
}

bool decode(const QByteArray &bytes, QString *text)
{
    QTextCodec *found = detect(bytes);
    if (!found)
        return false;
    *text = cleaned(found->toUnicode(bytes));
    return true;
}

QString refusal()
{
    return QCoreApplication::translate(
        "TextEncoding", "Файл не удалось прочитать: это не текст в кодировке UTF-8, UTF-16 или "
                        "Windows-1251. Сохраните таблицу как CSV или «Текст Юникод» и повторите "
                        "импорт.");
}

} // namespace TextEncoding
