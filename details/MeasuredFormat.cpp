#include "details/MeasuredFormat.h"

#include "core/NumberText.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr int kFpsDigits = 3;
// Frame rates a probe rounds to whole frames: a claim of 12.5 is 12 or 13.
constexpr double kFpsTolerance = 1.0;

QString tr(const char *text)
{
    return QCoreApplication::translate("MeasuredFormat", text);
}

// Devices name a codec in their own ways ("H.264", "H264", "H.264H",
// "HEVC", "MJPG"): compared by family.
QString codecFamily(const QString &codec)
{
    const QString plain = codec.toUpper().remove(QRegularExpression(QStringLiteral("[^A-Z0-9]")));
    if (plain.contains(QLatin1String("265")) || plain.contains(QLatin1String("HEVC")))
        return QStringLiteral("H265");
    if (plain.contains(QLatin1String("264")) || plain.contains(QLatin1String("AVC")))
        return QStringLiteral("H264");
    if (plain.startsWith(QLatin1String("MJP")))
        return QStringLiteral("MJPEG");
    return plain;
}

bool codecDiffers(const StreamFormat &measured, const StreamFormat &claimed)
{
    return !measured.codec.isEmpty() && !claimed.codec.isEmpty() &&
           codecFamily(measured.codec) != codecFamily(claimed.codec);
}

bool hasSize(const StreamFormat &format)
{
    return format.width > 0 && format.height > 0;
}

bool sizeDiffers(const StreamFormat &measured, const StreamFormat &claimed)
{
    return hasSize(measured) && hasSize(claimed) &&
           (measured.width != claimed.width || measured.height != claimed.height);
}

bool fpsDiffers(const StreamFormat &measured, const StreamFormat &claimed)
{
    return measured.fps > 0 && claimed.fps > 0 && qAbs(measured.fps - claimed.fps) >= kFpsTolerance;
}

QString sizeText(const StreamFormat &format)
{
    return QStringLiteral("%1\u00d7%2").arg(format.width).arg(format.height);
}

QString fpsText(const StreamFormat &format)
{
    return tr("%1 к/с").arg(NumberText::significant(format.fps, kFpsDigits));
}

// A measured part, with the claim beside it when the two differ.
QString part(const QString &measured, bool differs, const QString &claimed)
{
    return differs ? tr("%1 (не %2)").arg(measured, claimed) : measured;
}

} // namespace

namespace MeasuredFormat {

StreamFormat parse(const QString &answer)
{
    static const QRegularExpression picture(QStringLiteral("^\\s*(\\S+)\\s+(\\d+)x(\\d+)"));
    static const QRegularExpression rate(QStringLiteral("(\\d+(?:[.,]\\d+)?) к/с"));
    static const QRegularExpression sound(QStringLiteral("звук (\\S+?)(?:,|;|$)"));
    StreamFormat format;
    const QRegularExpressionMatch named = picture.match(answer);
    if (named.hasMatch()) {
        format.codec = named.captured(1);
        format.width = named.captured(2).toInt();
        format.height = named.captured(3).toInt();
    }
    const QRegularExpressionMatch fps = rate.match(answer);
    if (fps.hasMatch())
        format.fps = fps.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    const QRegularExpressionMatch audio = sound.match(answer);
    if (audio.hasMatch())
        format.audio = audio.captured(1);
    return format;
}

QString cellText(const StreamFormat &measured, const StreamFormat &claimed)
{
    QStringList parts;
    if (!measured.codec.isEmpty())
        parts << part(measured.codec, codecDiffers(measured, claimed), claimed.codec);
    if (hasSize(measured))
        parts << part(sizeText(measured), sizeDiffers(measured, claimed), sizeText(claimed));
    if (measured.fps > 0)
        parts << part(fpsText(measured), fpsDiffers(measured, claimed),
                      NumberText::significant(claimed.fps, kFpsDigits));
    if (!parts.isEmpty())
        parts << (measured.audio.isEmpty() ? tr("без звука") : tr("звук %1").arg(measured.audio));
    return parts.join(QStringLiteral(" \u00b7 "));
}

bool differs(const StreamFormat &measured, const StreamFormat &claimed)
{
    return codecDiffers(measured, claimed) || sizeDiffers(measured, claimed) ||
           fpsDiffers(measured, claimed);
}

} // namespace MeasuredFormat
