#include "details/DeviceDetails.h"

#include "core/NumberText.h"

#include <QCoreApplication>

namespace {

constexpr int kFpsDigits = 3;
constexpr qint64 kMbPerGb = 1024;
constexpr qint64 kMbPerTb = 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("DeviceDetails", text);
}

} // namespace

QString StreamFormat::text() const
{
    QStringList parts;
    if (!codec.isEmpty())
        parts << codec;
    if (width > 0 && height > 0)
        parts << QStringLiteral("%1\u00d7%2").arg(width).arg(height);
    if (fps > 0)
        parts << tr("%1 к/с").arg(NumberText::significant(fps, kFpsDigits));
    if (kbps > 0) {
        QString rate = tr("%1 кбит/с").arg(kbps);
        if (!rateControl.isEmpty())
            rate += QLatin1Char(' ') + rateControl;
        parts << rate;
    }
    // Sound is worth a word only beside something about the picture.
    if (!parts.isEmpty())
        parts << (audio.isEmpty() ? tr("без звука") : tr("звук %1").arg(audio));
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString formatSizeMB(qint64 mb)
{
    if (mb < 0)
        return QString();
    if (mb < kMbPerGb)
        return tr("%1 МБ").arg(mb);
    if (mb < kMbPerTb)
        return tr("%1 ГБ").arg(NumberText::fixed(double(mb) / kMbPerGb, 1));
    return tr("%1 ТБ").arg(NumberText::fixed(double(mb) / kMbPerTb, 2));
}
