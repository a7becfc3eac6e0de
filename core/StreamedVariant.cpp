#include "core/StreamedVariant.h"

#include <QMetaType>
#include <QtEndian>

#include <climits>

namespace {

constexpr quint32 kNull = 0xFFFFFFFF; // a null string or byte array
constexpr int kDeepest = 16;          // lists within lists
constexpr int kSmallestItem = 4;      // a count, a type or a length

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
            return skip(1);
        case QMetaType::QChar:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QDate: // a Julian day of 32 bits in this format
        case QMetaType::QTime:
            return skip(4);
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QSize:
        case QMetaType::QPoint:
            return skip(8);
        case QMetaType::QDateTime:
            return skip(9); // date, time, time spec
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
