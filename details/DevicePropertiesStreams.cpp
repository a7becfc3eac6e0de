// DevicePropertiesDialog: the stream check of every channel on the shared
// pool, and the channel name prompt.

#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/SmallDialogs.h"
#include "core/StreamUrl.h"
#include "core/Theme.h"
#include "core/WorkerThreads.h"
#include "details/DevicePropertiesDialog.h"
#include "details/MeasuredFormat.h"
#include "details/PropertiesTables.h"
#include "video/StreamDecoder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRunnable>
#include <QTableWidget>
#include <QThreadPool>

using namespace PropertiesTables;

namespace {

constexpr int kPoolThreads = 4;
constexpr int kProbeTimeoutMs = 6000;

// One process-wide pool for the checks of every window; never destroyed.
QThreadPool *rtspPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(kPoolThreads);
        return p;
    }();
    return pool;
}

DevicePropertiesDialog::StreamProbe &installedProbe()
{
    static DevicePropertiesDialog::StreamProbe probe;
    return probe;
}

// One stream check: copies only, and a guarded pointer to the window.
class StreamCheck : public QRunnable {
public:
    QPointer<DevicePropertiesDialog> window;
    int generation = 0;
    int row = 0;
    int column = 0;
    QString url; // with credentials; never logged or shown
    bool tcp = true;
    QString reported;
    DevicePropertiesDialog::StreamProbe probe;
    std::function<void(DevicePropertiesDialog *, const QString &)> deliver;

    void run() override
    {
        // Counted with the program's workers; a check still queued at exit
        // does nothing.
        if (!WorkerThreads::enter())
            return;
        const QString result = probe ? probe(url, tcp, kProbeTimeoutMs)
                                     : StreamDecoder::probe(url, tcp, kProbeTimeoutMs);
        const auto handOver = deliver;
        WorkerThreads::handBack(window, [handOver, result](DevicePropertiesDialog *dialog) {
            handOver(dialog, result);
        });
        WorkerThreads::leave();
    }
};

bool askWithInputDialog(QWidget *parent, const QString &title, const QString &label,
                        const QString &text, QString *out)
{
    return SmallDialogs::askText(parent, title, label, text, false, out);
}

} // namespace

void DevicePropertiesDialog::setStreamProbe(StreamProbe probe)
{
    installedProbe() = std::move(probe);
}

void DevicePropertiesDialog::probeStreams()
{
    const DeviceInfo *device = store ? store->device(deviceId) : nullptr;
    if (!device || channelsTable->rowCount() == 0)
        return;
    const int run = ++generation;
    remaining = 0;
    const QPointer<DevicePropertiesDialog> self(this);
    for (int row = 0; row < channelsTable->rowCount(); ++row) {
        const QTableWidgetItem *numberItem = channelsTable->item(row, 0);
        if (!numberItem)
            continue;
        const int number = numberItem->text().toInt();
        const QString mainUrl = buildStreamUrl(*device, number, true);
        for (int column : {kMainColumn, kSubColumn}) {
            const QString url =
                column == kMainColumn ? mainUrl : buildStreamUrl(*device, number, false);
            // A sub stream that is the main stream is not probed twice.
            if (url.isEmpty() || (column == kSubColumn && url == mainUrl))
                continue;
            QString reported;
            StreamFormat claimed;
            if (QTableWidgetItem *item = channelsTable->item(row, column)) {
                reported = item->data(kReportedRole).toString();
                claimed = item->data(kClaimedRole).value<StreamFormat>();
                item->setText(reported.isEmpty() ? tr("проверка…")
                                                 : reported + tr("  · проверка…"));
            }
            ++remaining;
            auto *check = new StreamCheck;
            check->window = self;
            check->generation = run;
            check->row = row;
            check->column = column;
            check->url = url;
            check->tcp = device->tcp;
            check->reported = reported;
            check->probe = installedProbe();
            check->deliver = [run, row, column, reported, claimed](DevicePropertiesDialog *dialog,
                                                                   const QString &result) {
                dialog->streamChecked(run, row, column, reported, claimed, result);
            };
            rtspPool()->start(check);
        }
    }
    statusLabel->setText(tr("Проверка потоков: осталось %1").arg(remaining));
}

void DevicePropertiesDialog::streamChecked(int runGeneration, int row, int column,
                                           const QString &reported, const StreamFormat &claimed,
                                           const QString &result)
{
    if (runGeneration != generation)
        return;
    if (QTableWidgetItem *item = channelsTable->item(row, column)) {
        const bool ok = result.startsWith(QLatin1String("OK"));
        const QString shown = ok ? result.mid(3).trimmed() : result;
        // A stream that opened shows what it carries, the device's claim
        // beside each part that differs; one that did not keeps the claim,
        // in the danger colour, with the error in the tooltip.
        const StreamFormat measured = ok ? MeasuredFormat::parse(shown) : StreamFormat();
        const QString measuredText = MeasuredFormat::cellText(measured, claimed);
        if (reported.isEmpty())
            item->setText(tr("RTSP: %1").arg(shown));
        else
            item->setText(ok && !measuredText.isEmpty() ? measuredText : reported);
        item->setToolTip(tr("Настройки устройства: %1\nФактически по RTSP: %2")
                             .arg(reported.isEmpty() ? tr("нет данных") : reported, shown));
        const bool differs = !reported.isEmpty() && MeasuredFormat::differs(measured, claimed);
        item->setForeground(!ok ? Theme::kDanger : differs ? Theme::kWarning : Theme::kText);
    }
    --remaining;
    statusLabel->setText(remaining == 0 ? tr("Проверка потоков завершена")
                                        : tr("Проверка потоков: осталось %1").arg(remaining));
}

void DevicePropertiesDialog::renameChannel(DeviceStore *store, const QString &cameraId,
                                           QWidget *parent)
{
    renameChannel(store, cameraId, parent, askWithInputDialog);
}

void DevicePropertiesDialog::renameChannel(DeviceStore *store, const QString &cameraId,
                                           QWidget *parent, const TextPrompt &prompt)
{
    QString id;
    int number = 0;
    if (!store || !parseChannelId(cameraId, &id, &number))
        return;
    const DeviceInfo *device = store->device(id);
    if (!device)
        return;

    const QString reportedName = device->channelNames.value(number);
    const QString prefilled = device->channelAliases.value(number, reportedName);
    const QString title = tr("Имя канала %1").arg(number);
    const QString label =
        tr("Своё имя канала «%1», канал %2.\nХранится только на этом компьютере — на "
           "регистраторе имя не меняется.\nИмя на регистраторе: %3\nПустое поле — снова "
           "показывать имя с регистратора.")
            .arg(device->name, QString::number(number),
                 reportedName.isEmpty() ? tr("(не задано)") : reportedName);

    QString entered;
    if (!prompt(parent, title, label, prefilled, &entered))
        return;
    // The device pointer may be stale after the modal prompt: use the id.
    store->setChannelAlias(id, number, aliasFor(entered, reportedName));
}
