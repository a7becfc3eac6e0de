// The Dahua HTTP API storage query of DetailsCollector: every disk of
// getDeviceAllInfo with its partitions, and the bare disk list of
// factory.getCollect for devices that give no disk state.

#include "details/DetailsCollector.h"
#include "details/DetailsReply.h"

#include <QMap>
#include <QRegularExpression>

#include <limits>

using namespace DetailsReply;

namespace {

constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kOk = 200;
constexpr int kMaxPartitions = 64;
constexpr qint64 kBytesPerMB = 1048576;

using Values = QMap<QString, QString>;

// Key and word patterns, compiled once per process.
const QRegularExpression &diskKeyPattern()
{
    static const QRegularExpression pattern(QStringLiteral("info\\[(\\d+)\\]\\.(.+)$"));
    return pattern;
}

const QRegularExpression &emptySlotPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("nodisk|notexist|not exist|absent|empty|none"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &listKeyPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^list\\[(\\d+)\\]$"));
    return pattern;
}

// a + b, held at the largest value instead of wrapping; b is never negative.
qint64 addBytes(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// A byte count of the reply, which firmware writes as a decimal number
// ("1000201043968.000000") as often as a whole one: 0 when not a number or
// negative, held at the largest value beyond qint64.
qint64 bytes(const QString &text)
{
    // 2^63: the first double past qint64.
    constexpr double kBeyond = 9223372036854775808.0;
    const double value = toDouble(text);
    if (!(value > 0))
        return 0;
    return value >= kBeyond ? std::numeric_limits<qint64>::max() : qint64(value);
}

} // namespace

void DetailsCollector::dahuaDisks()
{
    step(QStringLiteral("/cgi-bin/storageDevice.cgi?action=getDeviceAllInfo"),
         [this](int status, const QByteArray &body) {
             details.disksStatus = status;
             if (status == kUnauthorized || status == kForbidden) {
                 noteFail(tr("Диски"), status);
                 return;
             }
             details.disksQueried = true;
             // Disk index -> the disk's own keys; indices past qint64 are
             // not disks of any real device and are left out.
             QMap<qint64, Values> groups;
             const Values values = kvAll(body);
             for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
                 const QRegularExpressionMatch match = diskKeyPattern().match(it.key());
                 if (!match.hasMatch())
                     continue;
                 bool ok = false;
                 const qint64 index = match.captured(1).toLongLong(&ok);
                 if (ok && index < std::numeric_limits<qint64>::max() &&
                     (groups.size() < kMaxDisks || groups.contains(index)))
                     groups[index].insert(match.captured(2), it.value());
             }
             for (auto group = groups.constBegin(); group != groups.constEnd(); ++group) {
                 const Values &g = group.value();
                 DiskDetail disk;
                 disk.name = g.value(QStringLiteral("Name"));
                 if (disk.name.isEmpty())
                     disk.name = tr("HDD %1").arg(group.key() + 1);
                 qint64 total = 0;
                 qint64 used = 0;
                 bool error = false;
                 QStringList types;
                 for (int i = 0; i < kMaxPartitions; ++i) {
                     const QString prefix = QStringLiteral("Detail[%1].").arg(i);
                     const auto totalKey = g.constFind(prefix + QStringLiteral("TotalBytes"));
                     if (totalKey == g.constEnd())
                         break;
                     total = addBytes(total, bytes(totalKey.value()));
                     used = addBytes(used, bytes(g.value(prefix + QStringLiteral("UsedBytes"))));
                     error = error || isTrue(g.value(prefix + QStringLiteral("IsError")));
                     const QString type = g.value(prefix + QStringLiteral("Type"));
                     if (!type.isEmpty() && !types.contains(type))
                         types << type;
                 }
                 disk.type = types.join(QStringLiteral(", "));
                 if (total > 0) {
                     disk.totalMB = total / kBytesPerMB;
                     disk.freeMB = qMax<qint64>(0, total - used) / kBytesPerMB;
                 }
                 const QString state = g.value(QStringLiteral("State"));
                 const bool healthy = state.isEmpty() || state == QLatin1String("Success") ||
                                      state == QLatin1String("Normal");
                 disk.fault = error || !healthy;
                 disk.status = error ? tr("ОШИБКА") : healthy ? tr("Норма") : state;
                 if (!error && state.contains(emptySlotPattern())) {
                     disk.fault = false;
                     disk.installed = false;
                     disk.status = tr("Не установлен");
                 }
                 details.disks << disk;
             }
             if (!details.disks.isEmpty())
                 return;
             details.disksQueried = false;
             step(QStringLiteral("/cgi-bin/storageDevice.cgi?action=factory.getCollect"),
                  [this](int listStatus, const QByteArray &listBody) {
                      if (listStatus != kOk)
                          return;
                      // kvAll keeps the keys in text order: list[10] before list[1].
                      const Values list = kvAll(listBody);
                      for (auto it = list.constBegin();
                           it != list.constEnd() && details.disks.size() < kMaxDisks; ++it) {
                          if (it.value().isEmpty() || !listKeyPattern().match(it.key()).hasMatch())
                              continue;
                          DiskDetail disk;
                          disk.name = it.value();
                          disk.status = tr("Установлен (состояние устройство не сообщает)");
                          details.disks << disk;
                      }
                      if (details.disks.isEmpty())
                          details.notes
                              << tr("Диски: устройство не сообщает сведений о дисках");
                      else
                          details.disksQueried = true;
                  });
         });
}
