// The recording volumes' table texts, hint and pool entries.

#include "settings/VolumePool.h"

#include "core/NumberText.h"

#include <QDir>
#include <QObject>

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kTeraThreshold = 1000;
constexpr double kWholeThreshold = 10;
constexpr int kSmartHealthy = 0;
constexpr int kSmartFailure = 1;
constexpr int kSmartUnknown = -1;

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

double number(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toDouble();
}

QString stateText(const QString &state, const QString &error)
{
    if (state == QLatin1String("ok"))
        return QObject::tr("работает");
    if (state == QLatin1String("disabled"))
        return QObject::tr("выключен");
    if (state == QLatin1String("missing"))
        return QObject::tr("НЕ ПОДКЛЮЧЁН");
    if (state == QLatin1String("readonly"))
        return QObject::tr("только чтение");
    return QObject::tr("ОШИБКА: %1").arg(error);
}

QString smartText(int smart)
{
    if (smart == kSmartHealthy)
        return QObject::tr("норма");
    if (smart == kSmartFailure)
        return QObject::tr("ОТКАЗ!");
    return QObject::tr("нет данных");
}

QString cleaned(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

} // namespace

QString VolumePool::sizeText(double bytes)
{
    if (bytes <= 0)
        return QStringLiteral("—");
    const double gb = bytes / kGiB;
    if (gb >= kTeraThreshold)
        return QObject::tr("%1 ТБ").arg(NumberText::fixed(gb / 1024, 2));
    if (gb >= kWholeThreshold)
        return QObject::tr("%1 ГБ").arg(NumberText::fixed(gb, 0));
    return QObject::tr("%1 ГБ").arg(NumberText::fixed(gb, 1));
}

VolumePool::Row VolumePool::row(const QJsonObject &status, bool emptyPool)
{
    Row row;
    const QString path = text(status, "path");
    row.texts[Folder] = emptyPool ? QObject::tr("%1 (по умолчанию)").arg(path) : path;
    row.tips[Folder] = path;

    const QString state = text(status, "state");
    row.texts[State] = stateText(state, text(status, "error"));
    row.tips[State] = text(status, "error");
    row.danger[State] = state != QLatin1String("ok");

    row.texts[Total] = sizeText(number(status, "total"));
    row.texts[Free] = sizeText(number(status, "free"));
    row.texts[Records] = sizeText(number(status, "records"));
    const QString oldest = text(status, "oldest");
    if (!oldest.isEmpty())
        row.tips[Records] = QObject::tr("Самая старая запись: %1").arg(oldest);
    row.texts[Reserve] =
        QObject::tr("%1 ГБ").arg(QString::number(number(status, "reserveGb"), 'f', 0));

    // Without a value the service has no data: never shown as healthy.
    const int smart = status.value(QLatin1String("smart")).toInt(kSmartUnknown);
    row.texts[Smart] = smartText(smart);
    row.tips[Smart] = text(status, "smartText");
    row.danger[Smart] = smart == kSmartFailure;
    return row;
}

QString VolumePool::hintText(const QJsonObject &status, bool emptyPool, bool running)
{
    QString hint;
    const double perDay = number(status, "bytesPerDay");
    if (perDay > 0) {
        const double days = number(status, "daysCapacity");
        const QString daysText = NumberText::fixed(days, days >= kWholeThreshold ? 0 : 1);
        hint = QObject::tr("Пишется примерно %1 в сутки; места хватает примерно на %2 суток "
                           "архива.")
                   .arg(sizeText(perDay), daysText);
    }
    if (emptyPool && running) {
        if (!hint.isEmpty())
            hint += QLatin1Char(' ');
        hint += QObject::tr("Диски не выбраны — запись идёт в папку по умолчанию на системном "
                            "диске. Добавьте диск для записи.");
    }
    return hint;
}

QJsonObject VolumePool::entry(const QString &path)
{
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("enabled"), true},
                       {QStringLiteral("reserveGb"), kDefaultReserveGb}};
}

QJsonArray VolumePool::withDefault(const QJsonArray &volumes, const QJsonObject &config)
{
    if (!volumes.isEmpty())
        return volumes;
    return QJsonArray{entry(
        QDir::fromNativeSeparators(config.value(QLatin1String("defaultRecords")).toString()))};
}

int VolumePool::indexOf(const QJsonArray &volumes, const QString &path)
{
    const QString wanted = cleaned(path);
    for (int i = 0; i < volumes.size(); ++i) {
        if (cleaned(volumes.at(i).toObject().value(QLatin1String("path")).toString()) == wanted)
            return i;
    }
    return -1;
}
