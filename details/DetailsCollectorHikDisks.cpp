// The Hikvision ISAPI storage query of DetailsCollector: hard disks and
// network storages with their states, then the SMART state of each
// installed hard disk.

#include "details/DetailsCollector.h"
#include "details/DetailsReply.h"
#include "protocols/XmlText.h"

#include <QHash>
#include <QSet>
#include <QUrl>

using namespace DetailsReply;

namespace {

constexpr int kOk = 200;

// The display text of a disk's status word; *fault is set for every word
// that is not known to be healthy, unknown words included.
QString hikDiskStatus(const QString &word, bool *fault)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("ok"), DetailsCollector::tr("Норма")},
        {QStringLiteral("normal"), DetailsCollector::tr("Норма")},
        {QStringLiteral("idle"), DetailsCollector::tr("Норма (простой)")},
        {QStringLiteral("sleep"), DetailsCollector::tr("Норма (сон)")},
        {QStringLiteral("hibernate"), DetailsCollector::tr("Норма (сон)")},
        {QStringLiteral("formating"), DetailsCollector::tr("Форматируется")},
        {QStringLiteral("formatting"), DetailsCollector::tr("Форматируется")},
        {QStringLiteral("unformatted"),
         DetailsCollector::tr("Не отформатирован — запись не ведётся")},
        {QStringLiteral("error"), DetailsCollector::tr("ОШИБКА")},
        {QStringLiteral("abnormal"), DetailsCollector::tr("НЕИСПРАВЕН")},
        {QStringLiteral("smartfailed"), DetailsCollector::tr("SMART: диск неисправен")},
        {QStringLiteral("mismatch"), DetailsCollector::tr("Не соответствует устройству")},
        {QStringLiteral("offline"), DetailsCollector::tr("Нет связи с диском")},
        {QStringLiteral("notexist"), DetailsCollector::tr("Диск отсутствует")},
        {QStringLiteral("reparing"), DetailsCollector::tr("Восстановление")},
        {QStringLiteral("repairing"), DetailsCollector::tr("Восстановление")},
        {QStringLiteral("unrecordhostformatted"),
         DetailsCollector::tr("Отформатирован другим устройством")},
        {QStringLiteral("exception"), DetailsCollector::tr("ОШИБКА")}};
    static const QSet<QString> fine{QStringLiteral("ok"),        QStringLiteral("normal"),
                                    QStringLiteral("idle"),      QStringLiteral("sleep"),
                                    QStringLiteral("hibernate"), QStringLiteral("formating"),
                                    QStringLiteral("formatting")};
    const QString lower = word.toLower();
    *fault = !lower.isEmpty() && !fine.contains(lower);
    return names.value(lower, word);
}

// A size key: -1 when the element is missing or empty, 0 when not a number.
qint64 sizeMB(const Record &record, const QString &key)
{
    return record.contains(key) ? toInt64(record.value(key)) : -1;
}

bool goodVerdict(const QString &value)
{
    static const QSet<QString> good{QStringLiteral("ok"), QStringLiteral("functional"),
                                    QStringLiteral("pass"), QStringLiteral("passed"),
                                    QStringLiteral("normal")};
    const QString word = value.trimmed().toLower();
    return word.isEmpty() || good.contains(word);
}

// The SMART summary of one disk; sets *fault when the verdict is bad.
QString smartDetail(const Record &r, bool *fault)
{
    QStringList parts;
    QString temperature = r.value(QStringLiteral("temprature"));
    if (temperature.isEmpty())
        temperature = r.value(QStringLiteral("temperature"));
    if (!temperature.isEmpty())
        parts << DetailsCollector::tr("%1 °C").arg(temperature);
    const QString days = r.value(QStringLiteral("powerOnDay"));
    if (!days.isEmpty())
        parts << DetailsCollector::tr("наработка %1 дн.").arg(days);
    const QString self = r.value(QStringLiteral("selfEvaluaingStatus"));
    const QString all = r.value(QStringLiteral("allEvaluaingStatus"));
    if (goodVerdict(self) && goodVerdict(all)) {
        if (!self.isEmpty())
            parts << DetailsCollector::tr("SMART: норма");
    } else {
        parts << DetailsCollector::tr("SMART: %1").arg(
            nonBlankJoined({self, all}, QStringLiteral(" / ")));
        *fault = true;
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

} // namespace

void DetailsCollector::hikDisks()
{
    step(QStringLiteral("/ISAPI/ContentMgmt/Storage"), [this](int status, const QByteArray &body) {
        details.disksStatus = status;
        if (status != kOk) {
            noteFail(tr("Диски"), status);
            return;
        }
        // Only a whole list says which disks there are: a broken one would
        // read as a recorder without disks.
        if (!isXmlDocument(body)) {
            noteUnreadable(tr("Диски"));
            return;
        }
        details.disksQueried = true;
        for (const Record &r : xmlRecords(body, QStringLiteral("hdd"), kMaxDisks)) {
            DiskDetail disk;
            const QString id = r.value(QStringLiteral("id"));
            disk.name = r.value(QStringLiteral("hddName"));
            if (disk.name.isEmpty())
                disk.name = tr("HDD %1").arg(id);
            const QString hddType = r.value(QStringLiteral("hddType"));
            disk.type =
                nonBlankJoined({hddType, r.value(QStringLiteral("property"))}, QStringLiteral(", "));
            disk.totalMB = sizeMB(r, QStringLiteral("capacity"));
            disk.freeMB = sizeMB(r, QStringLiteral("freeSpace"));
            const QString word = r.value(QStringLiteral("status"));
            disk.status = hikDiskStatus(word, &disk.fault);
            const QString lower = word.toLower();
            if (lower == QLatin1String("notexist") ||
                (lower == QLatin1String("offline") && disk.totalMB <= 0)) {
                disk.fault = false;
                disk.installed = false;
                disk.status = tr("Не установлен");
            }
            const int position = details.disks.size();
            details.disks << disk;
            if (!disk.installed || hddType.contains(QLatin1String("SD"), Qt::CaseInsensitive))
                continue;
            // The id is the device's own text; encoded so that it stays one
            // path segment whatever it holds.
            const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(id));
            step(QStringLiteral("/ISAPI/ContentMgmt/Storage/hdd/%1/SMARTTest/status").arg(segment),
                 [this, position](int smartStatus, const QByteArray &smartBody) {
                     if (smartStatus != kOk || position >= details.disks.size() ||
                         !isXmlDocument(smartBody))
                         return;
                     const QVector<Record> roots = xmlRecords(smartBody, QString());
                     if (roots.isEmpty())
                         return;
                     DiskDetail &entry = details.disks[position];
                     entry.detail = smartDetail(roots.first(), &entry.fault);
                 });
        }
        for (const Record &r :
             xmlRecords(body, QStringLiteral("nas"), kMaxDisks - details.disks.size())) {
            DiskDetail disk;
            disk.name = tr("NAS %1").arg(r.value(QStringLiteral("ipAddress")) + QLatin1Char(':') +
                                         r.value(QStringLiteral("path")));
            disk.type = r.value(QStringLiteral("nasType"));
            if (disk.type.isEmpty())
                disk.type = QStringLiteral("NAS");
            disk.totalMB = sizeMB(r, QStringLiteral("capacity"));
            disk.freeMB = sizeMB(r, QStringLiteral("freeSpace"));
            disk.status = hikDiskStatus(r.value(QStringLiteral("status")), &disk.fault);
            details.disks << disk;
        }
    });
}
