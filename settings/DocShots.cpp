#include "settings/DocShots.h"

#include "core/StreamLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

namespace DocShots {

void run(QMainWindow *window, DeviceStore *store, const QString &directory)
{
    Q_UNUSED(window)
    Q_UNUSED(store)
    QDir().mkpath(directory);
    StreamLog::write(QStringLiteral("Снимки для документации (%1): ещё не входят в эту сборку, "
                                    "снимков нет")
                         .arg(QDir::toNativeSeparators(directory)));
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

} // namespace DocShots
