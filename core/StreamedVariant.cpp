#include "core/StreamedVariant.h"

#include <QMetaType>
#include <QtEndian>

#include <climits>

namespace {

constexpr quint32 kNull = 0xFFFFFFFF; // a null string or byte array
constexpr int kDeepest = 16;          // lists within lists
constexpr int kSmallestItem = 4;      // a count, a type or a length

// Kinds whose number in the Qt 4.0 format is not their QMetaType: the small
// numbers came after the Qt 4 core kinds (at 128), and the GUI kinds from
// the key sequence on were one higher.
constexpr quint32 kQt4Long = 129;
constexpr quint32 kQt4Short = 130;
constexpr quint32 kQt4Char = 131;
constexpr quint32 kQt4ULong = 132;
constexpr quint32 kQt4UShort = 133;
constexpr quint32 kQt4UChar = 134;
constexpr quint32 kQt4Float = 135;
constexpr quint32 kQt4SChar = 137;
constexpr quint32 kQt4KeySequence = 76;

constexpr int kColorBytes = 11; // a spec, then alpha, red, green, blue and pad of 16 bits
// After a font's family: point size, pixel size, style hint and strategy,
// character set, weight and flags.
constexpr int kFontBytesAfterFamily = 17;

class Scan {
public:
    explicit Scan(const QByteArray &bytes) : bytes(bytes) {}

    bool variant(int depth)
    {
        quint32 type = 0;
        if (depth > kDeepest || !number(&type))
            return false;
        switch (type) {
        case QMetaType::Bool:
        case kQt4Char:
        case kQt4UChar:
        case kQt4SChar:
            return skip(1);
        case QMetaType::QChar:
        case kQt4Short:
        case kQt4UShort:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QDate: // a Julian day of 32 bits in this format
        case QMetaType::QTime:
        case kQt4Float:
            return skip(4);
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QSize:
        case QMetaType::QPoint:
        case kQt4Long: // as 64 bits
        case kQt4ULong:
            return skip(8);
        case QMetaType::QDateTime:
            return skip(9); // date, time, time spec
        case QMetaType::QColor:
            return skip(kColorBytes);
        case QMetaType::QRect:
        case QMetaType::QSizeF:
        case QMetaType::QPointF:
        case QMetaType::QLine:
            return skip(16);
        case QMetaType::QRectF:
        case QMetaType::QLineF:
            return skip(32);
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QUrl: // its encoded form, a byte array
            return sized();
        case QMetaType::QFont:
            return sized() && skip(kFontBytesAfterFamily);
        case kQt4KeySequence:
            return items([this] { return skip(kSmallestItem); });
        case QMetaType::QStringList:
            return items([this] { return sized(); });
        case QMetaType::QVariantList:
            return items([this, depth] { return variant(depth + 1); });
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return items([this, depth] { return sized() && variant(depth + 1); });
        default:
            return false;
        }
    }

private:
    bool number(quint32 *value)
    {
        if (bytes.size() - at < kSmallestItem)
            return false;
        *value = qFromBigEndian<quint32>(bytes.constData() + at);
        at += kSmallestItem;
        return true;
    }

    bool skip(int count)
    {
        if (bytes.size() - at < count)
            return false;
        at += count;
        return true;
    }

    // A string or byte array: its length in bytes, then the bytes.
    bool sized()
    {
        quint32 length = 0;
        return number(&length) && (length == kNull || skip(int(qMin<quint32>(length, INT_MAX))));
    }

    // A count, then so many items, none smaller than a number.
    template <typename Item> bool items(Item item)
    {
        quint32 count = 0;
        if (!number(&count) || count > quint32((bytes.size() - at) / kSmallestItem))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            if (!item())
                return false;
        }
        return true;
    }

    const QByteArray &bytes;
    int at = 0;
};

} // namespace

namespace StreamedVariant {

bool readable(const QByteArray &bytes)
{
    return Scan(bytes).variant(0);
}

bool dateTime(const QByteArray &bytes)
{
    return bytes.size() >= kSmallestItem &&
           qFromBigEndian<quint32>(bytes.constData()) == QMetaType::QDateTime;
}

} // namespace StreamedVariant
